// The binaural output as the processor routes it: a decoder turns a stereo output into two ears, its latency
// becomes the processor's, a mono output ignores it, and a block longer than announced still sounds the same.
#include <gtest/gtest.h>

#include "SpatialTestRig.h"

#include "spatial/BinauralDecoder.h"
#include "spatial/SpatialMode.h"

using namespace spatial_test;

namespace
{
    // The latency is read here because the tests hand the decoder straight to a processor and keep
    // no pointer to it. A failed load is reported with EXPECT, as ASSERT can't be used in a
    // function that returns a value. The caller then gets null and a latency of 0.
    std::unique_ptr<BinauralDecoder> makeDecoder (int maxBlockSize, int& latency)
    {
        juce::String error;
        auto decoder = BinauralDecoder::create (BinauralDecoder::defaultSofaFile(), sampleRate, maxBlockSize, error);
        EXPECT_NE (decoder, nullptr) << error;
        latency = decoder != nullptr ? decoder->getLatencySamples() : 0;
        return decoder;
    }

    // The sizes are compared first because this form of std::equal would read past the end of a
    // shorter b. The match is exact, and a NaN on either side fails it.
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
    ASSERT_TRUE (rig.setUpOK);
    int latency = -1;
    // The decoder goes in before prepare(), and the mode and latency are read after it. The same
    // order holds when the decoder is taken out again below.
    rig.processor.setBinauralDecoder (makeDecoder (256, latency));
    rig.prepare();

    EXPECT_EQ (rig.processor.getSpatialMode(), SpatialMode::binaural);
    EXPECT_EQ (rig.processor.getLatencySamples(), latency);

    rig.render (256, notesOn ({ 48, 60, 67 }));

    // With the first block this makes 61 blocks of 256, or 15616 samples: about a third of a
    // second of the held chord.
    for (int b = 0; b < 60; ++b)
        rig.render (256);

    // An empty recording would let the loop below pass without checking anything.
    ASSERT_EQ (rig.recording.size(), 2u);

    for (const auto& ear : rig.recording)
    {
        // Silence is finite too, so the peak has to show that each ear sounds.
        EXPECT_GT (*std::max_element (ear.begin(), ear.end()), 1.0e-3f);
        EXPECT_TRUE (std::all_of (ear.begin(), ear.end(), [] (float v) { return std::isfinite (v); }));
    }

    // Back to the plain pan: no decoder, no latency.
    rig.processor.setBinauralDecoder (nullptr);
    rig.prepare();
    EXPECT_EQ (rig.processor.getSpatialMode(), SpatialMode::stereo);
    EXPECT_EQ (rig.processor.getLatencySamples(), 0);
}

TEST (SpatialOutput, AMonoOutputIgnoresTheDecoder)
{
    Rig plain (juce::AudioChannelSet::mono(), 256);
    Rig withDecoder (juce::AudioChannelSet::mono(), 256);
    int latency = -1;
    withDecoder.processor.setBinauralDecoder (makeDecoder (256, latency));

    // Both rigs get the same calls in the same order, so the decoder is the only difference
    // between them.
    for (auto* rig : { &plain, &withDecoder })
    {
        ASSERT_TRUE (rig->setUpOK);
        rig->prepare();
        rig->render (256, notesOn ({ 50, 57 }));

        for (int b = 0; b < 20; ++b)
            rig->render (256);
    }

    EXPECT_EQ (withDecoder.processor.getSpatialMode(), SpatialMode::stereo);
    EXPECT_EQ (withDecoder.processor.getLatencySamples(), 0);
    EXPECT_TRUE (sameSamples (plain.recording[0], withDecoder.recording[0]));
}

TEST (SpatialOutput, ABlockLongerThanAnnouncedSoundsLikeTheAnnouncedBlocks)
{
    // Announced 256; one processor gets blocks of 256, the other blocks of 1000 (rendered in pieces), with a
    // note in the middle of the long blocks' third piece.
    constexpr int announced = 256;
    constexpr int total = 8000;
    constexpr int notePosition = 700;

    Rig even (juce::AudioChannelSet::stereo(), announced);
    Rig longBlocks (juce::AudioChannelSet::stereo(), announced);
    int latency = -1;
    even.processor.setBinauralDecoder (makeDecoder (announced, latency));
    longBlocks.processor.setBinauralDecoder (makeDecoder (announced, latency));

    for (auto* rig : { &even, &longBlocks })
    {
        ASSERT_TRUE (rig->setUpOK);
        rig->prepare();
    }

    // 8000 samples make 31 blocks of 256 and a last one of 64. The notes fall in the block
    // starting at 512, at offset 700 - 512 = 188.
    for (int done = 0; done < total; done += announced)
        even.render (juce::jmin (announced, total - done), done <= notePosition && notePosition < done + announced
                                                               ? notesOn ({ 62, 69 }, notePosition - done)
                                                               : juce::MidiBuffer());

    // Eight blocks of 1000 give the same total, with the notes at 700 in the first.
    for (int done = 0; done < total; done += 1000)
        longBlocks.render (1000, done == 0 ? notesOn ({ 62, 69 }, notePosition) : juce::MidiBuffer());

    for (size_t ear = 0; ear < 2; ++ear)
    {
        SCOPED_TRACE (ear == 0 ? "left" : "right");
        EXPECT_GT (*std::max_element (even.recording[ear].begin(), even.recording[ear].end()), 1.0e-3f);
        EXPECT_TRUE (sameSamples (even.recording[ear], longBlocks.recording[ear]));
    }
}
