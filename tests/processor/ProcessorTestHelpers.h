#pragma once

// Small tools shared by the processor tests: playing notes into a processor, finding the voice that plays a
// note, and looking at what came out. They use only the processor's public operations.
#include "processor/OskelSynthAudioProcessor.h"

#include <cmath>
#include <vector>

namespace processor_test
{
    constexpr double defaultSampleRate = 44100.0;
    constexpr int defaultBlockSize = 512;
    constexpr int midiChannel = 1;

    inline juce::MidiMessage fullVelocityNoteOn (int note)
    {
        // Velocity byte 127 is exactly 1.0f, so levels are the bare envelope values.
        return juce::MidiMessage::noteOn (midiChannel, note, (juce::uint8) 127);
    }

    inline juce::MidiMessage noteOff (int note)
    {
        return juce::MidiMessage::noteOff (midiChannel, note);
    }

    /** Sets a parameter the way the editor and the presets do: through its normalised value. */
    inline void setPlainValue (OskelSynthAudioProcessor& processor, const juce::String& id, float plainValue)
    {
        auto* parameter = processor.parameters.getParameter (id);

        if (parameter != nullptr)
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    inline float rawValue (OskelSynthAudioProcessor& processor, const juce::String& id)
    {
        return processor.parameters.getRawParameterValue (id)->load();
    }

    /** Renders one block with the given MIDI into a buffer sized for the processor's outputs. */
    inline void renderBlock (OskelSynthAudioProcessor& processor, juce::AudioBuffer<float>& buffer,
                             juce::MidiBuffer midi = {})
    {
        processor.processBlock (buffer, midi);
    }

    inline void renderBlocks (OskelSynthAudioProcessor& processor, juce::AudioBuffer<float>& buffer, int numBlocks)
    {
        for (int i = 0; i < numBlocks; ++i)
            renderBlock (processor, buffer);
    }

    inline juce::MidiBuffer midiWith (std::initializer_list<juce::MidiMessage> messages, int samplePosition = 0)
    {
        juce::MidiBuffer midi;

        for (const auto& message : messages)
            midi.addEvent (message, samplePosition);

        return midi;
    }

    /** The index of the sounding voice that plays `note`, or -1. */
    inline int findVoicePlaying (const std::vector<VoiceSnapshot>& snapshots, int note)
    {
        for (const auto& snapshot : snapshots)
            if (snapshot.active && snapshot.noteNumber == note)
                return snapshot.voiceIndex;

        return -1;
    }

    inline int countActive (const std::vector<VoiceSnapshot>& snapshots)
    {
        int count = 0;

        for (const auto& snapshot : snapshots)
            count += snapshot.active ? 1 : 0;

        return count;
    }

    inline bool allFinite (const juce::AudioBuffer<float>& buffer)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (channel, i)))
                    return false;

        return true;
    }

    inline float peakOf (const juce::AudioBuffer<float>& buffer)
    {
        float peak = 0.0f;

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                peak = std::max (peak, std::abs (buffer.getSample (channel, i)));

        return peak;
    }

    /** A snapshot by voice index (the vector is in voice order, but this does not rely on it). */
    inline VoiceSnapshot snapshotOf (const OskelSynthAudioProcessor& processor, int voiceIndex)
    {
        for (const auto& snapshot : processor.getVoiceSnapshots())
            if (snapshot.voiceIndex == voiceIndex)
                return snapshot;

        return {};
    }
}
