// The binaural output as the engine routes it: a decoder turns a stereo output into two ears, its latency
// becomes the engine's, a mono output ignores it, and every output sounds the same whatever blocks the host
// cuts, on every instruction set.
#include <gtest/gtest.h>

#include "spatial/SpatialTestRig.h"
#include "support/InstructionSets.h"

#include "spatial/BinauralDecoder.h"
#include "output/SpatialMode.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <tuple>
#include <utility>

using namespace spatial_test;

namespace
{
    std::unique_ptr<BinauralDecoder> makeDecoder (int maxBlockSize, int& latency)
    {
        juce::String error;
        auto decoder = BinauralDecoder::create (BinauralDecoder::defaultSofaFile(),
                                                { sampleRate, (juce::uint32) maxBlockSize, 2 }, error);
        EXPECT_NE (decoder, nullptr) << error;
        latency = decoder != nullptr ? decoder->getLatencySamples() : 0;
        return decoder;
    }

    bool sameSamples (const std::vector<float>& a, const std::vector<float>& b)
    {
        return a.size() == b.size()
               && std::equal (a.begin(), a.end(), b.begin(),
                              [] (float x, float y) { return juce::exactlyEqual (x, y); });
    }
}

TEST (SpatialOutput, ADecoderMakesTheStereoOutputBinauralWithItsLatency)
{
    Rig rig (juce::AudioChannelSet::stereo(), 256);
    int latency = -1;
    rig.engine.setBinauralDecoder (makeDecoder (256, latency));
    rig.prepare();

    EXPECT_EQ (rig.engine.getSpatialMode(), SpatialMode::binaural);
    EXPECT_EQ (rig.engine.getLatencySamples(), latency);

    rig.render (256, notesOn ({ 48, 60, 67 }));

    for (int b = 0; b < 60; ++b)
        rig.render (256);

    ASSERT_EQ (rig.recording.size(), 2u);

    for (const auto& ear : rig.recording)
    {
        EXPECT_GT (*std::max_element (ear.begin(), ear.end()), 1.0e-3f);
        EXPECT_TRUE (std::all_of (ear.begin(), ear.end(), [] (float v) { return std::isfinite (v); }));
    }

    // Back to the plain pan: no decoder, no latency.
    rig.engine.setBinauralDecoder (nullptr);
    rig.prepare();
    EXPECT_EQ (rig.engine.getSpatialMode(), SpatialMode::stereo);
    EXPECT_EQ (rig.engine.getLatencySamples(), 0);
}

TEST (SpatialOutput, AMonoOutputIgnoresTheDecoder)
{
    Rig plain (juce::AudioChannelSet::mono(), 256);
    Rig withDecoder (juce::AudioChannelSet::mono(), 256);
    int latency = -1;
    withDecoder.engine.setBinauralDecoder (makeDecoder (256, latency));

    for (auto* rig : { &plain, &withDecoder })
    {
        rig->prepare();
        rig->render (256, notesOn ({ 50, 57 }));

        for (int b = 0; b < 20; ++b)
            rig->render (256);
    }

    EXPECT_EQ (withDecoder.engine.getSpatialMode(), SpatialMode::stereo);
    EXPECT_EQ (withDecoder.engine.getLatencySamples(), 0);
    EXPECT_TRUE (sameSamples (plain.recording[0], withDecoder.recording[0]));
}

// Every output, on every instruction set: an engine announced blocks of 256 that gets blocks of 1000 (longer
// than announced, rendered in pieces), 100 or 37 (neither a multiple of any vector) sounds exactly like one
// that gets the announced blocks, with a note struck mid-block.
namespace
{
    enum class Output
    {
        stereo,
        mono,
        ambix1,
        ambix3,
        binaural
    };

    std::string outputName (Output output)
    {
        switch (output)
        {
            case Output::stereo: return "Stereo";
            case Output::mono: return "Mono";
            case Output::ambix1: return "AmbixOrder1";
            case Output::ambix3: return "AmbixOrder3";
            case Output::binaural: return "Binaural";
        }

        return "Unknown";
    }

    std::vector<std::vector<float>> renderInBlocks (Output output, int blockSize)
    {
        constexpr int announced = 256;
        constexpr int total = 8000;
        constexpr int notePosition = 700;

        const auto layout = output == Output::mono     ? juce::AudioChannelSet::mono()
                            : output == Output::ambix1 ? juce::AudioChannelSet::ambisonic (1)
                            : output == Output::ambix3 ? juce::AudioChannelSet::ambisonic (3)
                                                       : juce::AudioChannelSet::stereo();
        Rig rig (layout, announced);

        if (output == Output::binaural)
        {
            int latency = -1;
            rig.engine.setBinauralDecoder (makeDecoder (announced, latency));
        }

        rig.prepare();

        for (int done = 0; done < total; done += blockSize)
        {
            const auto count = juce::jmin (blockSize, total - done);
            const auto noteHere = done <= notePosition && notePosition < done + count;
            rig.render (count, noteHere ? notesOn ({ 62, 69 }, notePosition - done) : juce::MidiBuffer());
        }

        return rig.recording;
    }

    class SpatialOutputBlocks : public ::testing::TestWithParam<std::tuple<Output, voicekernels::InstructionSet>>
    {
    };
}

TEST_P (SpatialOutputBlocks, BlocksOfAnySizeSoundLikeTheAnnouncedBlocks)
{
    const oskel_test::ScopedInstructionSet scoped (std::get<1> (GetParam()));

    if (! scoped.available)
        GTEST_SKIP() << "this processor lacks the instruction set";

    const auto output = std::get<0> (GetParam());
    const auto announced = renderInBlocks (output, 256);
    ASSERT_FALSE (announced.empty());

    for (const auto& channel : announced)
        EXPECT_GT (*std::max_element (channel.begin(), channel.end()), 1.0e-3f);

    for (const auto blockSize : { 1000, 100, 37 })
    {
        SCOPED_TRACE ("blocks of " + std::to_string (blockSize) + " on " + voicekernels::instructionSetName());
        const auto other = renderInBlocks (output, blockSize);
        ASSERT_EQ (other.size(), announced.size());

        for (size_t c = 0; c < announced.size(); ++c)
            EXPECT_TRUE (sameSamples (announced[c], other[c])) << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P (SpatialOutput, SpatialOutputBlocks,
                          ::testing::Combine (::testing::Values (Output::stereo, Output::mono, Output::ambix1,
                                                                 Output::ambix3, Output::binaural),
                                              oskel_test::allInstructionSets()),
                          [] (const auto& p)
                          {
                              return outputName (std::get<0> (p.param)) + "On"
                                     + oskel_test::instructionSetLabel (std::get<1> (p.param));
                          });

// A voice flying round the head as fast as "motion" goes must not click in the ears: its largest step from one
// sample to the next, against its level, stays where the stereo pan's of the same note is. A sine, so that
// nothing in the note itself jumps, and long enough for the orbit to wrap (its one hop per revolution).
TEST (SpatialOutput, AVoiceOrbitingAtTheFastestMotionMakesNoClick)
{
    constexpr int blockSize = 256;
    constexpr int numBlocks = 600; // 3.2 s: one and a half revolutions at 0.47 per second

    const auto largestStepOverLevel = [] (const std::vector<std::vector<float>>& recording, int from)
    {
        double largest = 0.0;

        for (const auto& channel : recording)
        {
            double sumOfSquares = 0.0;
            float step = 0.0f;

            for (size_t i = (size_t) from + 1; i < channel.size(); ++i)
            {
                step = std::max (step, std::abs (channel[i] - channel[i - 1]));
                sumOfSquares += (double) channel[i] * channel[i];
            }

            const auto rms = std::sqrt (sumOfSquares / (double) (channel.size() - (size_t) from));
            largest = std::max (largest, rms > 0.0 ? step / rms : 0.0);
        }

        return largest;
    };

    const auto render = [&] (bool binaural, int& skip)
    {
        Rig rig (juce::AudioChannelSet::stereo(), blockSize);
        int latency = 0;

        if (binaural)
            rig.engine.setBinauralDecoder (makeDecoder (blockSize, latency));

        for (const auto& [id, value] : { std::pair { "waveform", 2.0f }, { "waveform2", 2.0f }, { "noise", 0.0f },
                                         { "spread", 1.0f }, { "depth", 1.0f }, { "motion", 1.0f },
                                         { "sustain", 1.0f } })
            setPlainValue (rig.patch, id, value);

        rig.prepare();
        rig.render (blockSize, notesOn ({ 57 }));

        for (int b = 1; b < numBlocks; ++b)
            rig.render (blockSize);

        skip = latency + (int) (0.3 * sampleRate); // past the attack and decay
        return largestStepOverLevel (rig.recording, skip);
    };

    int skip = 0;
    const auto stereo = render (false, skip);
    const auto binaural = render (true, skip);

    std::cout << "largest step over RMS: stereo " << stereo << ", binaural " << binaural << std::endl;
    ASSERT_GT (stereo, 0.0);
    EXPECT_LE (binaural, stereo * 1.25);
}
