#pragma once

// The synth engine set up for voice tests: its patch is the one the voices read, its synthesiser picks the
// voices and hands them notes exactly as it does when the app plays.

#include <gtest/gtest.h>

#include "engine/ParameterStore.h"
#include "engine/SynthEngine.h"
#include "voice/SynthVoice.h"
#include "voice/ReferenceVoice.h"

class VoiceTestRig
{
public:
    VoiceTestRig (double rate = 48000.0, int channels = 2, int blockSize = 512)
        : sampleRate (rate), numChannels (channels)
    {
        prepare (sampleRate, blockSize);
    }

    /** Prepares the engine for a rate, on the rig's mono or stereo output. */
    void prepare (double rate, int blockSize)
    {
        engine.prepare (rate, blockSize,
                        numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo(),
                        numChannels);
    }

    /** Sets one parameter as the editor would (through its normalised value) and returns the plain value
        it now holds, which is what the voices will read.
    */
    float set (const char* id, float plainValue)
    {
        const auto p = ParameterStore::find (id);
        EXPECT_TRUE (p.has_value()) << id;
        parameters.set (*p, plainValue);
        return parameters.get (*p);
    }

    /** Sets all 17 parameters and returns the patch as stored, snapped to each parameter's steps. */
    reference::Patch apply (const reference::Patch& patch)
    {
        reference::Patch stored;
        stored.waveform = juce::roundToInt (set ("waveform", (float) patch.waveform));
        stored.waveform2 = juce::roundToInt (set ("waveform2", (float) patch.waveform2));
        stored.oscMix = set ("oscMix", patch.oscMix);
        stored.detune = set ("detune", patch.detune);
        stored.noise = set ("noise", patch.noise);
        stored.attack = set ("attack", patch.attack);
        stored.decay = set ("decay", patch.decay);
        stored.sustain = set ("sustain", patch.sustain);
        stored.release = set ("release", patch.release);
        stored.cutoff = set ("cutoff", patch.cutoff);
        stored.resonance = set ("resonance", patch.resonance);
        stored.filterEnv = set ("filterEnv", patch.filterEnv);
        stored.drive = set ("drive", patch.drive);
        stored.spread = set ("spread", patch.spread);
        stored.depth = set ("depth", patch.depth);
        stored.motion = set ("motion", patch.motion);
        stored.gain = set ("gain", patch.gain);
        return stored;
    }

    SynthVoice& voice (int index) { return *dynamic_cast<SynthVoice*> (engine.synth.getVoice (index)); }

    /** A note straight into the synthesiser (the first one on a fresh rig lands on voice 0). */
    void noteOn (int note, float velocity = 1.0f) { engine.synth.noteOn (1, note, velocity); }

    /** One device block through the engine's render call, with the given MIDI at its first sample. */
    void processBlock (juce::AudioBuffer<float>& block, const std::vector<juce::MidiMessage>& events = {})
    {
        juce::MidiBuffer midi;

        for (const auto& event : events)
            midi.addEvent (event, 0);

        engine.render (block, midi);
    }

    const double sampleRate;
    const int numChannels;
    ParameterStore parameters;
    SynthEngine engine { parameters.getLiveParameters() };
};

/** Renders a voice directly for numSamples into a fresh stereo buffer and returns it. */
inline juce::AudioBuffer<float> renderVoice (SynthVoice& voice, int numSamples, int numChannels = 2)
{
    juce::AudioBuffer<float> buffer (numChannels, juce::jmax (1, numSamples));
    buffer.clear();
    voice.renderNextBlock (buffer, 0, numSamples);
    return buffer;
}

/** The same voice rendered in calls of blockSize until totalSamples are done; returns the rendered count. */
inline int renderVoiceInCalls (SynthVoice& voice, int totalSamples, int blockSize)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    int done = 0;

    while (done < totalSamples)
    {
        const auto n = juce::jmin (blockSize, totalSamples - done);
        buffer.clear();
        voice.renderNextBlock (buffer, 0, n);
        done += n;
    }

    return done;
}
