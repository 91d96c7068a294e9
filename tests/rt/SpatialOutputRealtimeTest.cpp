// The spatial outputs on the audio thread: an ambisonic output and the binaural output (including a block
// longer than announced, which is rendered in pieces with its MIDI copied piece by piece) must not touch the
// heap, and must lock nothing but the synthesiser's and the keyboard state's own locks.
#include <gtest/gtest.h>

#include "processor/OskelSynthAudioProcessor.h"
#include "rt/AudioThreadWatch.h"
#include "spatial/BinauralDecoder.h"

#include <string>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int numBlocks = 600;

    struct SpatialCase
    {
        const char* name;
        int ambisonicOrder; // 0: a stereo output made binaural
        int longBlockEvery; // every so many blocks, one four times longer than announced (0: never)
    };

    const SpatialCase spatialCases[] {
        { "AmbiXOrder1", 1, 0 },
        { "AmbiXOrder3", 3, 0 },
        { "Binaural", 0, 7 },
    };

    class SpatialOutputRealtime : public testing::TestWithParam<SpatialCase>
    {
    };

    std::string caseName (const testing::TestParamInfo<SpatialCase>& info)
    {
        return info.param.name;
    }
}

TEST_P (SpatialOutputRealtime, ProcessBlockNeverTouchesTheHeapAndTakesNoLockOfItsOwn)
{
    const auto& spatialCase = GetParam();
    OskelSynthAudioProcessor processor;

    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add (spatialCase.ambisonicOrder > 0
                                ? juce::AudioChannelSet::ambisonic (spatialCase.ambisonicOrder)
                                : juce::AudioChannelSet::stereo());
    ASSERT_TRUE (processor.setBusesLayout (layout));

    if (spatialCase.ambisonicOrder == 0)
    {
        juce::String error;
        auto decoder = BinauralDecoder::create (BinauralDecoder::defaultSofaFile(),
                                                { sampleRate, (juce::uint32) blockSize, 2 }, error);
        ASSERT_NE (decoder, nullptr) << error;
        processor.setBinauralDecoder (std::move (decoder));
    }

    processor.prepareToPlay (sampleRate, blockSize);

    const auto numChannels = processor.getTotalNumOutputChannels();
    juce::AudioBuffer<float> buffer (numChannels, 4 * blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (16384);
    juce::Random random (77);

    audioThreadWatch::reset();
    int held = -1;

    for (int block = 0; block < numBlocks; ++block)
    {
        const auto isLong = spatialCase.longBlockEvery > 0 && block % spatialCase.longBlockEvery == 3;
        const auto numSamples = isLong ? 4 * blockSize : blockSize;

        // Four new notes a block (so voices are stolen), with some note-offs, spread over the block.
        midi.clear();

        for (int i = 0; i < 4; ++i)
        {
            midi.addEvent (juce::MidiMessage::noteOn (1, 36 + random.nextInt (60), (juce::uint8) 100),
                           random.nextInt (numSamples));
            midi.addEvent (juce::MidiMessage::noteOff (1, 36 + random.nextInt (60)), random.nextInt (numSamples));
        }

        // The notes are touched: pressure and slide move, so the voices ramp them and lift their places.
        midi.addEvent (juce::MidiMessage::channelPressureChange (1, random.nextInt (128)), random.nextInt (numSamples));
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, random.nextInt (128)), random.nextInt (numSamples));

        // The view holds one voice for a while and drags it through the centre.
        if (block == 100)
        {
            held = 3;
            processor.grabVoice (held);
        }

        if (held >= 0)
        {
            const auto t = (float) (block - 100) / 100.0f - 1.0f;
            processor.setVoiceOrbitPosition (held, t, 0.5f * t, -t);
        }

        if (block == 300 && held >= 0)
        {
            processor.dropVoice (held);
            held = -1;
        }

        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), numChannels, numSamples);

        audioThreadWatch::begin();
        processor.processBlock (view, midi);
        audioThreadWatch::end();
    }

    const auto counts = audioThreadWatch::counts();
    EXPECT_EQ (counts.allocationsAndFrees(), 0) << counts.mallocs << " mallocs, " << counts.frees << " frees, "
                                                << counts.news << " news, " << counts.deletes << " deletes";

    // The synthesiser's lock and the keyboard state's (and, with assertions on, its listener check): never more.
    EXPECT_LE (audioThreadWatch::numLockedMutexes(), 3);
    EXPECT_GT (buffer.getMagnitude (0, 0, blockSize), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (EverySpatialOutput, SpatialOutputRealtime, testing::ValuesIn (spatialCases), caseName);
