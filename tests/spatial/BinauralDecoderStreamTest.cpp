// The binaural decoder as a stream: the same ears whatever block sizes the host uses, exactly the reported
// latency, reset() forgetting everything, decoding in place, and other sample rates.

#include <gtest/gtest.h>

#include "spatial/BinauralDecoder.h"
#include "tests/spatial/BinauralTestSupport.h"

using namespace binauraltest;

namespace
{
    using Channels = std::vector<std::vector<float>>;

    // Each of the 16 channels gets its own seed, from seed to seed + 15, so the channels differ
    // from one another, yet the same arguments give the same field on every run.
    Channels noiseChannels (int length, juce::int64 seed)
    {
        Channels ambix;
        for (int ch = 0; ch < 16; ++ch)
            ambix.push_back (whiteNoise (length, seed + ch));
        return ambix;
    }

    // Plays `ambix` through the decoder in calls of the given sizes (repeated), returns both ears.
    std::pair<std::vector<float>, std::vector<float>> play (BinauralDecoder& decoder, const Channels& ambix,
                                                            const std::vector<int>& callSizes)
    {
        const auto total = (int) ambix.front().size();
        std::vector<float> left ((size_t) total), right ((size_t) total);
        int position = 0;
        // The sizes are taken in turn, starting over at the end of the list, and the last call is
        // cut to what is left. With { 0, 3, 1000, 7, 256, 512 } a round covers 1778 samples, so
        // 6000 take three rounds, then 0, 3 and 663. A size of 0 still makes a call but does not
        // advance, so the list needs at least one positive size or the loop would not end.
        for (size_t call = 0; position < total; ++call)
        {
            const auto count = std::min (callSizes[call % callSizes.size()], total - position);
            const float* in[16];
            for (size_t ch = 0; ch < 16; ++ch)
                in[ch] = ambix[ch].data() + position;
            decoder.process (in, left.data() + position, right.data() + position, count);
            position += count;
        }
        return { left, right };
    }

    // Returns null after recording a failure if the decoder can't be created. ASSERT_NE can't be
    // used in a function that returns a value, so callers have to check the pointer before
    // playing.
    std::unique_ptr<BinauralDecoder> makeDecoder (double rate)
    {
        juce::String error;
        auto decoder = BinauralDecoder::create (BinauralDecoder::defaultSofaFile(), { rate, 512, 2 }, error);
        EXPECT_NE (decoder, nullptr) << error;
        return decoder;
    }
}

// One decoder at 48 kHz for the tests that only play it (fitting the filters is the slow part).
class BinauralDecoderStream : public ::testing::Test
{
protected:
    // The suite owns the decoder through a plain pointer from here until TearDownTestSuite. Since
    // it carries its state from one test to the next, each test resets it before playing.
    static void SetUpTestSuite() { shared = makeDecoder (48000.0).release(); }
    static void TearDownTestSuite()
    {
        delete shared;
        shared = nullptr;
    }

    static BinauralDecoder* shared;
};

BinauralDecoder* BinauralDecoderStream::shared = nullptr;

TEST_F (BinauralDecoderStream, EarsAreTheSameWhateverBlockSizesTheHostUses)
{
    ASSERT_NE (shared, nullptr);
    auto& decoder = shared;
    const auto ambix = noiseChannels (6000, 40);

    decoder->reset();
    const auto whole = play (*decoder, ambix, { 6000 });

    const std::vector<int> cuts[] = { { 1 }, { 64 }, { 255, 257 }, { 0, 3, 1000, 7, 256, 512 } };
    for (const auto& sizes : cuts)
    {
        SCOPED_TRACE (::testing::PrintToString (sizes));
        decoder->reset();
        const auto cut = play (*decoder, ambix, sizes);
        // Compared exactly, with no tolerance: the block sizes may not change even the rounding.
        EXPECT_EQ (cut.first, whole.first);
        EXPECT_EQ (cut.second, whole.second);
    }
}

TEST_F (BinauralDecoderStream, NothingComesOutBeforeTheReportedLatencyAndSoundDoesAfter)
{
    ASSERT_NE (shared, nullptr);
    auto& decoder = shared;
    const auto latency = decoder->getLatencySamples();
    EXPECT_EQ (latency, BinauralDecoder::blockSize);

    // A click in W at the first sample: the ears stay silent for the latency, then the head's response arrives.
    Channels ambix (16, std::vector<float> ((size_t) (latency + decoder->getFilterLength()), 0.0f));
    ambix[0][0] = 1.0f;
    decoder->reset();
    const auto [left, right] = play (*decoder, ambix, { 100 });

    // ASSERT stops at the first sample that isn't zero, instead of reporting each one.
    for (int n = 0; n < latency; ++n)
        ASSERT_EQ (left[(size_t) n], 0.0f) << "sample " << n;

    double energy = 0.0;
    for (size_t n = (size_t) latency; n < left.size(); ++n)
        energy += (double) left[n] * left[n];
    EXPECT_GT (energy, 0.1);
}

TEST_F (BinauralDecoderStream, ResetForgetsWhatWasPlayed)
{
    ASSERT_NE (shared, nullptr);
    auto& decoder = shared;
    const auto ambix = noiseChannels (3000, 90);

    decoder->reset();
    const auto fresh = play (*decoder, ambix, { 128 });

    // 1234 samples in calls of 100 are twelve full calls and one of 34. The ears are dropped; only
    // what this leaves in the decoder matters.
    play (*decoder, noiseChannels (1234, 7), { 100 }); // something else, stopped in the middle of a block
    decoder->reset();
    const auto afterReset = play (*decoder, ambix, { 128 });

    EXPECT_EQ (afterReset.first, fresh.first);
    EXPECT_EQ (afterReset.second, fresh.second);
}

TEST_F (BinauralDecoderStream, DecodingInPlaceOverTheFirstTwoChannelsGivesTheSameEars)
{
    ASSERT_NE (shared, nullptr);
    auto& decoder = shared;
    const auto ambix = noiseChannels (2000, 5);

    decoder->reset();
    const auto separate = play (*decoder, ambix, { 300 });

    // A copy, because the ears overwrite channels 0 and 1.
    auto buffer = ambix;
    decoder->reset();
    // The same cut as play makes with { 300 }: six calls of 300, then one of 200.
    for (int position = 0; position < 2000; position += 300)
    {
        const auto count = std::min (300, 2000 - position);
        const float* in[16];
        for (size_t ch = 0; ch < 16; ++ch)
            in[ch] = buffer[ch].data() + position;
        // Both outputs are also inputs here. Writing the left ear before channel 0 has been read,
        // or the right before channel 1, would feed the decoder its own output.
        decoder->process (in, buffer[0].data() + position, buffer[1].data() + position, count);
    }

    EXPECT_EQ (buffer[0], separate.first);
    EXPECT_EQ (buffer[1], separate.second);
}

TEST (BinauralDecoderRates, TimeDifferenceHoldsAtOtherSampleRates)
{
    const Direction left { "left", 0.0, 1.0, 0.0 };

    for (const auto rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto decoder = makeDecoder (rate);
        ASSERT_NE (decoder, nullptr);

        const auto noise = whiteNoise (8192, 11);
        const auto gains = ofDirection (left.x, left.y, left.z);
        // Silence after the noise leaves room for the latency and the filters' tail, so the end of
        // the noise is heard in full.
        Channels ambix (
            16, std::vector<float> ((size_t) (8192 + decoder->getLatencySamples() + decoder->getFilterLength()), 0.0f));
        for (size_t ch = 0; ch < 16; ++ch)
            for (size_t n = 0; n < noise.size(); ++n)
                ambix[ch][n] = (float) gains[ch] * noise[n];

        decoder->reset();
        const auto [l, r] = play (*decoder, ambix, { 512 });
        const auto pair = measuredPair (BinauralDecoder::defaultSofaFile().getFullPathName().toRawUTF8(), rate, left);

        const auto expected =
            interauralLag (convolve (noise, pair.left), convolve (noise, pair.right), rate, 1500.0, 120, 15);
        // The latency needs no correction: it delays both ears alike and drops out of the lag
        // between them.
        const auto got = interauralLag (l, r, rate, 1500.0, 120, 15);
        std::cout << "[ figures  ] left at " << rate << " Hz: ITD expected " << expected << " got " << got << std::endl;
        EXPECT_NEAR (got, expected, 1);
        // This also catches a SOFA file that libmysofa can't open: the measured pair is then
        // empty, both convolutions are silent, and the search stays at its first lag, -120.
        EXPECT_GT (expected, 0); // the right ear hears a source on the left later
    }
}
