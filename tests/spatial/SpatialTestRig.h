#pragma once

// A processor set up for one output bus, driven block by block, and the SN3D harmonics of an orbit position (from
// Sn3dReference.h, never from the encoder).
#include "processor/OskelSynthAudioProcessor.h"

#include "Sn3dReference.h"

#include <cmath>
#include <functional>
#include <vector>

namespace spatial_test
{
    constexpr double sampleRate = 48000.0;
    constexpr int midiChannel = 1;

    inline void setPlainValue (OskelSynthAudioProcessor& processor, const juce::String& id, float plainValue)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    /** One processor on one output bus, rendering into a recording of every channel. */
    struct Rig
    {
        Rig (const juce::AudioChannelSet& output, int maxBlockSize)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.outputBuses.add (output);
            setUpOK = processor.setBusesLayout (layout);
            processor.setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
            blockSize = maxBlockSize;
        }

        void prepare()
        {
            processor.prepareToPlay (sampleRate, blockSize);
            processor.seedVoiceNoise (7);
        }

        /** Renders numSamples with the MIDI (positions from the block's start) and appends them. */
        void render (int numSamples, const juce::MidiBuffer& midi = {})
        {
            juce::AudioBuffer<float> block (processor.getTotalNumOutputChannels(), numSamples);

            // Whatever the buffer held, the processor clears it.
            for (int c = 0; c < block.getNumChannels(); ++c)
                juce::FloatVectorOperations::fill (block.getWritePointer (c), 0.25f, numSamples);

            auto midiCopy = midi;
            processor.processBlock (block, midiCopy);

            if (recording.empty())
                recording.resize ((size_t) block.getNumChannels());

            for (int c = 0; c < block.getNumChannels(); ++c)
                recording[(size_t) c].insert (recording[(size_t) c].end(), block.getReadPointer (c),
                                              block.getReadPointer (c) + numSamples);
        }

        OskelSynthAudioProcessor processor;
        std::vector<std::vector<float>> recording;
        int blockSize = 512;
        bool setUpOK = false;
    };

    inline juce::MidiBuffer notesOn (std::initializer_list<int> notes, int position = 0)
    {
        juce::MidiBuffer midi;

        for (auto note : notes)
            midi.addEvent (juce::MidiMessage::noteOn (midiChannel, note, (juce::uint8) 100), position);

        return midi;
    }

    inline int voicePlaying (const OskelSynthAudioProcessor& processor, int note)
    {
        for (const auto& snapshot : processor.getVoiceSnapshots())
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
