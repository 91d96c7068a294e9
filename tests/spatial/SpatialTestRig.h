#pragma once

// The synth engine set up for one output, driven block by block, and the SN3D harmonics of an orbit position (from
// Sn3dReference.h, never from the encoder).
#include "engine/ParameterStore.h"
#include "engine/Patches.h"
#include "engine/SynthEngine.h"

#include "Sn3dReference.h"

#include <cmath>
#include <functional>
#include <vector>

namespace spatial_test
{
    constexpr double sampleRate = 48000.0;
    constexpr int midiChannel = 1;

    inline void setPlainValue (ParameterStore& patch, const juce::String& id, float plainValue)
    {
        const auto p = ParameterStore::find (id);
        ASSERT_TRUE (p.has_value()) << id;
        patch.set (*p, plainValue);
    }

    /** The engine on one output, rendering into a recording of every channel. */
    struct Rig
    {
        Rig (const juce::AudioChannelSet& outputToUse, int maxBlockSize)
            : output (outputToUse),
              blockSize (maxBlockSize)
        {
        }

        void prepare()
        {
            engine.prepare (sampleRate, blockSize, output, output.size());
            engine.seedVoiceNoise (7);
        }

        void applyFactoryPreset (int index)
        {
            Patches::applyFactoryPreset (index, [this] (Parameter p, float value) { patch.set (p, value); });
        }

        /** Renders numSamples with the MIDI (positions from the block's start) and appends them. */
        void render (int numSamples, const juce::MidiBuffer& midi = {})
        {
            juce::AudioBuffer<float> block (output.size(), numSamples);

            // Whatever the buffer held, the engine clears it.
            for (int c = 0; c < block.getNumChannels(); ++c)
                juce::FloatVectorOperations::fill (block.getWritePointer (c), 0.25f, numSamples);

            engine.render (block, midi);

            if (recording.empty())
                recording.resize ((size_t) block.getNumChannels());

            for (int c = 0; c < block.getNumChannels(); ++c)
                recording[(size_t) c].insert (recording[(size_t) c].end(), block.getReadPointer (c),
                                              block.getReadPointer (c) + numSamples);
        }

        const juce::AudioChannelSet output;
        ParameterStore patch;
        SynthEngine engine { patch.getLiveParameters() };
        std::vector<std::vector<float>> recording;
        int blockSize = 512;
    };

    inline juce::MidiBuffer notesOn (std::initializer_list<int> notes, int position = 0)
    {
        juce::MidiBuffer midi;

        for (auto note : notes)
            midi.addEvent (juce::MidiMessage::noteOn (midiChannel, note, (juce::uint8) 100), position);

        return midi;
    }

    inline int voicePlaying (const SynthEngine& engine, int note)
    {
        for (const auto& snapshot : engine.getVoiceSnapshots())
            if (snapshot.active && snapshot.noteNumber == note)
                return snapshot.voiceIndex;

        return -1;
    }

    /** The orbit's position as AmbiX sees it from the centre, facing into the screen: front = -z, left = -x,
        up = +y.
    */
    inline auto sn3dHarmonicsOfOrbitPosition (float x, float y, float z)
    {
        return sn3d_reference::ofDirection (-(double) z, -(double) x, (double) y);
    }
}
