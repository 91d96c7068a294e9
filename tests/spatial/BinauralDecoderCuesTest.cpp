// What a listener hears of a source's direction through the binaural decoder, against the head responses of the
// SOFA file read independently here with libmysofa: the time difference between the ears, the louder ear at
// high frequencies, front against back, and the centre.

#include <gtest/gtest.h>

#include "spatial/BinauralDecoder.h"
#include "tests/spatial/BinauralTestSupport.h"

#include <map>

using namespace binauraltest;

namespace
{
    constexpr int signalLength = 8192;
    constexpr juce::int64 noiseSeed = 1717;
    constexpr int fftOrder = 15; // 32768 samples hold the signal and the responses' tails

    // The ears as the decoder plays them: a plane wave of white noise from `d`, encoded with the SN3D harmonics
    // of `d`, fed in uneven calls, with the reported latency taken off the front.
    struct Ears
    {
        std::vector<float> left, right;
    };

    Ears decode (BinauralDecoder& decoder, const std::vector<float>& signal, const std::array<double, 16>& gains)
    {
        const auto latency = decoder.getLatencySamples();
        const auto total = (int) signal.size() + latency + decoder.getFilterLength();

        std::vector<std::vector<float>> ambix (16, std::vector<float> ((size_t) total, 0.0f));
        for (size_t ch = 0; ch < 16; ++ch)
            for (size_t n = 0; n < signal.size(); ++n)
                ambix[ch][n] = (float) gains[ch] * signal[n];

        Ears out { std::vector<float> ((size_t) total), std::vector<float> ((size_t) total) };
        decoder.reset();

        static constexpr int callSizes[] = { 1, 37, 256, 512, 5, 300, 1024, 0, 255, 257 };
        int position = 0, call = 0;
        while (position < total)
        {
            const auto count = std::min (callSizes[call++ % (int) std::size (callSizes)], total - position);
            const float* in[16];
            for (size_t ch = 0; ch < 16; ++ch)
                in[ch] = ambix[ch].data() + position;
            decoder.process (in, out.left.data() + position, out.right.data() + position, count);
            position += count;
        }

        out.left.erase (out.left.begin(), out.left.begin() + latency);
        out.right.erase (out.right.begin(), out.right.begin() + latency);
        return out;
    }

    Ears measured (const std::vector<float>& signal, const Direction& d)
    {
        const auto pair = measuredPair (BinauralDecoder::defaultSofaFile().getFullPathName().toRawUTF8(), 48000.0, d);
        return { convolve (signal, pair.left), convolve (signal, pair.right) };
    }

    // The five directions a listener names first, and two in between (AmbiX axes: x front, y left, z up).
    const Direction cueDirections[] = {
        { "left", 0.0, 1.0, 0.0 },
        { "right", 0.0, -1.0, 0.0 },
        { "front", 1.0, 0.0, 0.0 },
        { "back", -1.0, 0.0, 0.0 },
        { "above", 0.0, 0.0, 1.0 },
        { "front left, 45 degrees", std::sqrt (0.5), std::sqrt (0.5), 0.0 },
        { "back right, 30 degrees up", -0.433013, -0.75, 0.5 },
    };

    // One decoder, and the decoded and measured ears for every direction, made once for the whole suite.
    class BinauralDecoderCues : public ::testing::Test
    {
    protected:
        struct Case
        {
            Ears got, expected;
        };

        static void SetUpTestSuite()
        {
            juce::String error;
            decoder =
                BinauralDecoder::create (BinauralDecoder::defaultSofaFile(), { 48000.0, 512, 2 }, error).release();
            ASSERT_NE (decoder, nullptr) << error;

            const auto noise = whiteNoise (signalLength, noiseSeed);
            for (const auto& d : cueDirections)
                cases()[d.name] = { decode (*decoder, noise, ofDirection (d.x, d.y, d.z)), measured (noise, d) };
        }

        static void TearDownTestSuite()
        {
            delete decoder;
            decoder = nullptr;
            cases().clear();
        }

        static std::map<std::string, Case>& cases()
        {
            static std::map<std::string, Case> all;
            return all;
        }

        static BinauralDecoder* decoder;
    };

    BinauralDecoder* BinauralDecoderCues::decoder = nullptr;

    constexpr double rate = 48000.0;
    constexpr double timeCueCutoff = 1500.0; // the ears follow the waveform's timing below about 1.5 kHz
    constexpr double highBand = 4000.0;
}

TEST_F (BinauralDecoderCues, InterauralTimeDifferenceMatchesTheMeasuredPairWithinOneSample)
{
    ASSERT_NE (decoder, nullptr);
    for (const auto& d : cueDirections)
    {
        SCOPED_TRACE (d.name);
        const auto& [got, expected] = cases()[d.name];

        const auto expectedLag = interauralLag (expected.left, expected.right, rate, timeCueCutoff, 80, fftOrder);
        const auto gotLag = interauralLag (got.left, got.right, rate, timeCueCutoff, 80, fftOrder);
        // For the record: over the whole band, where third order cannot carry the ear-to-ear delay above
        // about 2 kHz, the peak wanders off (see the figures); the hearing takes its time cue below 1.5 kHz.
        std::cout << "[ figures  ] " << d.name << ": ITD below 1.5 kHz expected " << expectedLag << " got " << gotLag
                  << " samples; whole band expected "
                  << interauralLag (expected.left, expected.right, rate, rate, 80, fftOrder) << " got "
                  << interauralLag (got.left, got.right, rate, rate, 80, fftOrder) << std::endl;
        EXPECT_NEAR (gotLag, expectedLag, 1);
    }
}

TEST_F (BinauralDecoderCues, EarsLineUpWithTheMeasuredEarsAfterTheReportedLatency)
{
    ASSERT_NE (decoder, nullptr);

    // In the horizontal plane, where the fit is densest. (Straight above, third order lets each ear's low
    // frequencies arrive up to 3 samples late, the same in both ears, so the time difference stays right.)
    for (const auto* name : { "left", "right", "front", "back", "front left, 45 degrees" })
    {
        SCOPED_TRACE (name);
        const auto& [got, expected] = cases()[name];

        // The decoded ear against the measured ear: no lag once the reported latency is taken off.
        EXPECT_NEAR (interauralLag (expected.left, got.left, rate, timeCueCutoff, 80, fftOrder), 0, 1);
        EXPECT_NEAR (interauralLag (expected.right, got.right, rate, timeCueCutoff, 80, fftOrder), 0, 1);
    }
}

TEST_F (BinauralDecoderCues, LouderEarAtHighFrequenciesIsOnTheSourcesSide)
{
    ASSERT_NE (decoder, nullptr);
    for (const auto& d : cueDirections)
    {
        SCOPED_TRACE (d.name);
        const auto& [got, expected] = cases()[d.name];

        const auto levelDifference = [] (const Ears& ears)
        {
            return decibels (bandEnergy (spectrum (ears.left, fftOrder), rate, highBand, rate / 2)
                             / bandEnergy (spectrum (ears.right, fftOrder), rate, highBand, rate / 2));
        };

        const auto expectedDb = levelDifference (expected);
        const auto gotDb = levelDifference (got);
        std::cout << "[ figures  ] " << d.name << ": left over right above 4 kHz, expected " << expectedDb
                  << " dB, got " << gotDb << " dB" << std::endl;

        if (std::abs (expectedDb) < 1.0)
        {
            EXPECT_LT (std::abs (gotDb), 1.0); // a source in the middle plane is as loud in both ears
        }
        else
        {
            // The louder ear on the measured side, and clearly louder: most of the measured difference survives.
            EXPECT_GT (gotDb * expectedDb, 0.0);
            EXPECT_GT (std::abs (gotDb), juce::jmin (6.0, 0.5 * std::abs (expectedDb)));
        }
    }
}

TEST_F (BinauralDecoderCues, FrontAndBackSoundDifferentLikeTheMeasuredHead)
{
    ASSERT_NE (decoder, nullptr);
    // Band levels of both ears together, relative to the 250 Hz - 1 kHz band (so only the spectrum's shape counts).
    const std::pair<double, double> bands[] = { { 2000, 3000 }, { 3000, 4000 },  { 4000, 6000 },
                                                { 6000, 8000 }, { 8000, 11000 }, { 11000, 16000 } };
    const auto shape = [&] (const Ears& ears)
    {
        const auto l = spectrum (ears.left, fftOrder), r = spectrum (ears.right, fftOrder);
        const auto reference = bandEnergy (l, rate, 250, 1000) + bandEnergy (r, rate, 250, 1000);
        std::vector<double> levels;
        for (const auto& [low, high] : bands)
            levels.push_back (
                decibels ((bandEnergy (l, rate, low, high) + bandEnergy (r, rate, low, high)) / reference));
        return levels;
    };

    const auto expectedFront = shape (cases()["front"].expected), expectedBack = shape (cases()["back"].expected);
    const auto gotFront = shape (cases()["front"].got), gotBack = shape (cases()["back"].got);

    double gotLargest = 0.0, squaredError = 0.0;
    std::cout << "[ figures  ] front minus back (dB), bands 2-3, 3-4, 4-6, 6-8, 8-11, 11-16 kHz:" << std::endl;
    for (size_t b = 0; b < std::size (bands); ++b)
    {
        const auto expectedDifference = expectedFront[b] - expectedBack[b];
        const auto gotDifference = gotFront[b] - gotBack[b];
        std::cout << "[ figures  ]   expected " << expectedDifference << ", got " << gotDifference << std::endl;
        gotLargest = std::max (gotLargest, std::abs (gotDifference));
        squaredError += (gotDifference - expectedDifference) * (gotDifference - expectedDifference);

        // Where the head makes a clear difference, the decoder makes it the same way round.
        if (std::abs (expectedDifference) >= 3.0)
        {
            EXPECT_GT (gotDifference * expectedDifference, 0.0) << "band " << b;
        }
    }

    // Clearly different (several dB in some band), and shaped like the measured difference.
    EXPECT_GE (gotLargest, 4.0);
    EXPECT_LE (std::sqrt (squaredError / (double) std::size (bands)), 2.5);
}

TEST_F (BinauralDecoderCues, SourceAtTheCentreIsTheSameInBothEars)
{
    ASSERT_NE (decoder, nullptr);
    const auto noise = whiteNoise (signalLength, noiseSeed);

    std::array<double, 16> omni {};
    omni[0] = 1.0; // W alone: a voice at the orbit's centre has no direction
    const auto got = decode (*decoder, noise, omni);

    double energy = 0.0;
    for (size_t n = 0; n < got.left.size(); ++n)
    {
        ASSERT_EQ (got.left[n], got.right[n]) << "sample " << n;
        energy += (double) got.left[n] * got.left[n];
    }
    EXPECT_GT (energy, 1.0); // and it is heard
}
