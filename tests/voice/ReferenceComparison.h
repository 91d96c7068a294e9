#pragma once

// Plays the same notes through the engine (its render call, MIDI at the start of a block) and through the
// reference model, and measures how far the two outputs lie apart.

#include "voice/VoiceTestRig.h"

#include <functional>
#include <vector>

struct Performance
{
    double sampleRate = 48000.0;
    int numChannels = 2;
    int blockSize = 256;
    int pitchWheel = 8192;
    std::vector<int> notes { 60 };  // all at the first sample; on a fresh engine note k lands on voice k
    juce::uint8 velocity = 100;     // MIDI velocity byte
    int noteOffBlock = 40;          // the notes are released at the start of this block
    int numBlocks = 80;
    reference::Patch patch;

    /** If above 0: oscillator 1's phase step in cycles per sample, given to the model directly instead of
        the one it would derive from note and wheel.
    */
    double phaseStep = 0.0;

    /** The wheel moves to wheelMoveTo at the start of block wheelMoveBlock (none if -1). */
    int wheelMoveBlock = -1;
    int wheelMoveTo = 8192;

    /** The orbit view takes hold of voice holdVoice at the start of block holdBlock, drags it to
        holdPosition and lets go at the start of block dropBlock (nothing is held if holdVoice is -1).
    */
    int holdVoice = -1;
    int holdBlock = 0;
    int dropBlock = 0;
    reference::OrbitPosition holdPosition;

    /** If not 0, the noise of voice k on both sides starts from the seed noiseSeed + k, so that a patch with
        noise in it can be compared too.
    */
    juce::int64 noiseSeed = 0;

    /** Called before each block from the second on; may change the patch (applied to both sides). */
    std::function<bool (int block, reference::Patch&)> changeBeforeBlock;
};

struct Comparison
{
    double maxError = 0.0;
    int worstChannel = -1;
    int worstSample = -1;
    float peak = 0.0f; // the engine's largest output magnitude
};

/** The highest cutoff the filter may be given: 20 kHz, and below half the rate where that would not be. */
inline float cutoffCeilingFor (double sampleRate)
{
    return sampleRate > 40000.0 ? 20000.0f : (float) (0.49 * sampleRate);
}

inline Comparison playAndCompare (const Performance& performance)
{
    VoiceTestRig rig (performance.sampleRate, performance.numChannels, performance.blockSize);
    auto patch = performance.patch;
    auto stored = rig.apply (patch);

    std::vector<reference::Voice> model;
    const float velocity = (float) performance.velocity * (1.0f / 127.0f);

    for (size_t k = 0; k < performance.notes.size(); ++k)
    {
        model.emplace_back ((int) k, performance.sampleRate, cutoffCeilingFor (performance.sampleRate));

        if (performance.phaseStep > 0.0)
            model.back().startNoteWithPhaseStep (performance.phaseStep, velocity);
        else
            model.back().startNote (performance.notes[k], velocity, performance.pitchWheel);
    }

    if (performance.noiseSeed != 0)
    {
        for (size_t k = 0; k < model.size(); ++k)
        {
            rig.voice ((int) k).setNoiseSeed (performance.noiseSeed + (juce::int64) k);
            model[k].setNoiseSeed (performance.noiseSeed + (juce::int64) k);
        }
    }

    const auto n = performance.blockSize;
    juce::AudioBuffer<float> block (performance.numChannels, n);
    juce::AudioBuffer<float> expected (performance.numChannels, n);
    Comparison result;

    for (int b = 0; b < performance.numBlocks; ++b)
    {
        std::vector<juce::MidiMessage> events;

        if (b == 0)
        {
            events.push_back (juce::MidiMessage::pitchWheel (1, performance.pitchWheel));

            for (auto note : performance.notes)
                events.push_back (juce::MidiMessage::noteOn (1, note, performance.velocity));
        }
        else if (performance.changeBeforeBlock && performance.changeBeforeBlock (b, patch))
        {
            stored = rig.apply (patch);
        }

        if (performance.holdVoice >= 0 && b == performance.holdBlock)
        {
            const auto& p = performance.holdPosition;
            rig.voice (performance.holdVoice).setHeld (true);
            rig.voice (performance.holdVoice).setOrbitPosition (p.x, p.y, p.z);
            model[(size_t) performance.holdVoice].holdAt (p);
        }

        if (performance.holdVoice >= 0 && b == performance.dropBlock)
        {
            rig.voice (performance.holdVoice).setHeld (false);
            model[(size_t) performance.holdVoice].letGo();
        }

        if (b == performance.wheelMoveBlock)
        {
            events.push_back (juce::MidiMessage::pitchWheel (1, performance.wheelMoveTo));

            for (auto& voice : model)
                voice.pitchWheelMoved (performance.wheelMoveTo);
        }

        if (b == performance.noteOffBlock)
        {
            for (auto note : performance.notes)
                events.push_back (juce::MidiMessage::noteOff (1, note));

            for (auto& voice : model)
                voice.noteOff();
        }

        // Anything left in the buffer must be cleared by the engine.
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.5f, n);

        rig.processBlock (block, events);

        expected.clear();
        for (auto& voice : model)
            voice.render (expected.getWritePointer (0),
                          performance.numChannels > 1 ? expected.getWritePointer (1) : nullptr, n, stored);

        for (int ch = 0; ch < performance.numChannels; ++ch)
        {
            for (int i = 0; i < n; ++i)
            {
                const auto actual = block.getSample (ch, i);
                const auto error = std::abs ((double) actual - (double) expected.getSample (ch, i));
                result.peak = juce::jmax (result.peak, std::abs (actual));

                // NaN counts as the worst possible error.
                if (! (error <= result.maxError))
                {
                    result.maxError = std::isnan (error) ? std::numeric_limits<double>::infinity() : error;
                    result.worstChannel = ch;
                    result.worstSample = b * n + i;
                }
            }
        }
    }

    return result;
}
