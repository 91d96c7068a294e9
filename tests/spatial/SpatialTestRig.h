#pragma once

// A processor set up for one output bus, driven block by block, and the real SN3D harmonics written out from
// their formulas (never from the encoder).
#include "processor/OskelSynthAudioProcessor.h"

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

    /** The real spherical harmonics in ACN order, SN3D, for a unit direction given as AmbiX's (front, left,
        up) = (x', y', z'), up to order 3: the formulas of the AmbiX convention, written out.
    */
    inline std::vector<double> sn3dHarmonics (double x, double y, double z)
    {
        const auto s3 = std::sqrt (3.0);
        const auto s15 = std::sqrt (15.0);
        const auto s58 = std::sqrt (5.0 / 8.0);
        const auto s38 = std::sqrt (3.0 / 8.0);

        return {
            1.0,
            y,
            z,
            x,
            s3 * x * y,
            s3 * y * z,
            0.5 * (3.0 * z * z - 1.0),
            s3 * x * z,
            s3 / 2.0 * (x * x - y * y),
            s58 * y * (3.0 * x * x - y * y),
            s15 * x * y * z,
            s38 * y * (5.0 * z * z - 1.0),
            0.5 * z * (5.0 * z * z - 3.0),
            s38 * x * (5.0 * z * z - 1.0),
            s15 / 2.0 * z * (x * x - y * y),
            s58 * x * (x * x - 3.0 * y * y),
        };
    }

    /** The orbit's position as AmbiX sees it from the centre, facing into the screen: front = -z, left = -x,
        up = +y.
    */
    inline std::vector<double> sn3dHarmonicsOfOrbitPosition (float x, float y, float z)
    {
        return sn3dHarmonics (-(double) z, -(double) x, (double) y);
    }
}
