// The AmbiX encoder on its own, on every instruction set: the field it adds is the SN3D harmonics of each
// position (the same the binaural decoder is fitted with), nothing is read or written past the samples asked
// for, and a sample's value does not depend on where the calls cut the stream (a host's block boundaries, or a
// note starting mid-block).
#include <gtest/gtest.h>

#include "Sn3dReference.h"
#include "support/InstructionSets.h"

#include "spatial/AmbisonicEncoder.h"
#include "spatial/Sn3dHarmonics.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
    constexpr int length = 1000;
    constexpr int numVoices = 3;
    constexpr int numChannels = 16;

    // Three voices' signals and places, padded as the encoder asks. The places wander over the whole cube, so
    // some lie beyond the unit sphere, and pass near the centre.
    struct Voices
    {
        Voices()
        {
            juce::Random random (1234);

            for (int v = 0; v < numVoices; ++v)
            {
                for (auto* values : { &out[v], &x[v], &y[v], &z[v] })
                    values->assign ((size_t) (length + AmbisonicEncoder::inputPadding), 0.0f);

                for (int k = 0; k < length + AmbisonicEncoder::inputPadding; ++k)
                {
                    const auto t = (double) k / length;
                    out[v][(size_t) k] = random.nextFloat() * 2.0f - 1.0f;
                    x[v][(size_t) k] = (float) std::sin (7.0 * t + v) * 1.3f;
                    y[v][(size_t) k] = (float) std::cos (5.0 * t + 2.0 * v) * 0.9f;
                    z[v][(size_t) k] = (float) std::sin (3.0 * t - v) * 1.1f;
                }
            }
        }

        std::vector<float> out[numVoices], x[numVoices], y[numVoices], z[numVoices];
    };

    // The channels start from a value of their own, as they do once an earlier voice has added into them:
    // into silence, a fused and an unfused multiply-add round alike and the difference would not show.
    std::vector<std::vector<float>> startingField()
    {
        std::vector<std::vector<float>> field (numChannels);

        for (int c = 0; c < numChannels; ++c)
            for (int k = 0; k < length + 1; ++k) // one guard sample past the end
                field[(size_t) c].push_back (0.3f + 0.01f * (float) c - 0.0007f * (float) (k % 97));

        return field;
    }

    // Adds every voice in calls of `piece` samples (the last call takes what is left), as a block of the synth
    // adds its voices one after another.
    std::vector<std::vector<float>> encodeInPieces (const Voices& voices, int order, int piece)
    {
        auto field = startingField();

        for (int start = 0; start < length; start += piece)
        {
            const auto count = juce::jmin (piece, length - start);
            float* channels[numChannels];

            for (int c = 0; c < numChannels; ++c)
                channels[c] = field[(size_t) c].data() + start;

            for (int v = 0; v < numVoices; ++v)
                AmbisonicEncoder::addVoice (voices.out[v].data() + start, voices.x[v].data() + start,
                                            voices.y[v].data() + start, voices.z[v].data() + start, count, channels,
                                            order);
        }

        return field;
    }

    // What a voice adds per unit of its signal at a position in the orbit's coordinates: the harmonics of the
    // direction AmbiX hears it from (front = -z, left = -x, up = y), times r^l for order l, with r at most 1.
    std::array<double, numChannels> solidHarmonicsAt (float x, float y, float z)
    {
        const auto front = -(double) z, left = -(double) x, up = (double) y;
        const auto radius = std::min (std::sqrt (front * front + left * left + up * up), 1.0);
        auto harmonics = sn3d_reference::ofDirection (front, left, up);

        for (int l = 1; l <= sn3d_reference::maxOrder; ++l)
            for (int c = l * l; c < (l + 1) * (l + 1); ++c)
                harmonics[(size_t) c] *= std::pow (radius, l);

        return harmonics;
    }

    class AmbisonicEncoderOnEachSet : public ::testing::TestWithParam<voicekernels::InstructionSet>
    {
    };
}

TEST_P (AmbisonicEncoderOnEachSet, EverySampleIsTheSameWhereverTheCallsAreCut)
{
    const oskel_test::ScopedInstructionSet scoped (GetParam());

    if (! scoped.available)
        GTEST_SKIP() << "this processor lacks the instruction set";

    const Voices voices;

    for (int order = 1; order <= 3; ++order)
    {
        // Pieces of 16 are whole vectors on every instruction set (4, 8 or 16 lanes); pieces of one sample are
        // nothing but partial vectors; the others mix both, with tails of every length.
        const auto reference = encodeInPieces (voices, order, 16);

        for (const auto piece : { 1, 3, 37, 100, 333, 1000 })
        {
            SCOPED_TRACE ("order " + std::to_string (order) + ", calls of " + std::to_string (piece) + " on "
                          + voicekernels::instructionSetName());
            const auto field = encodeInPieces (voices, order, piece);

            for (int c = 0; c < numChannels; ++c)
            {
                int firstDifferent = -1;

                for (int k = 0; k < length && firstDifferent < 0; ++k)
                    if (! juce::exactlyEqual (field[(size_t) c][(size_t) k], reference[(size_t) c][(size_t) k]))
                        firstDifferent = k;

                EXPECT_EQ (firstDifferent, -1) << "channel " << c;
            }
        }
    }
}

TEST_P (AmbisonicEncoderOnEachSet, AddsTheHarmonicsOfEachPlaceAndNothingPastTheEnd)
{
    const oskel_test::ScopedInstructionSet scoped (GetParam());

    if (! scoped.available)
        GTEST_SKIP() << "this processor lacks the instruction set";

    const Voices voices;

    for (int order = 1; order <= 3; ++order)
    {
        SCOPED_TRACE ("order " + std::to_string (order));
        const auto numUsed = (order + 1) * (order + 1);
        const auto start = startingField();
        const auto field = encodeInPieces (voices, order, 37);

        double largestError = 0.0;

        for (int k = 0; k < length; ++k)
        {
            std::vector<double> expected ((size_t) numChannels, 0.0);

            for (int v = 0; v < numVoices; ++v)
            {
                const auto harmonics =
                    solidHarmonicsAt (voices.x[v][(size_t) k], voices.y[v][(size_t) k], voices.z[v][(size_t) k]);

                for (int c = 0; c < numUsed; ++c)
                    expected[(size_t) c] += voices.out[v][(size_t) k] * harmonics[(size_t) c];
            }

            for (int c = 0; c < numChannels; ++c)
            {
                const auto added = (double) field[(size_t) c][(size_t) k] - (double) start[(size_t) c][(size_t) k];
                largestError = std::max (largestError, std::abs (added - expected[(size_t) c]));

                if (c >= numUsed)
                {
                    ASSERT_TRUE (juce::exactlyEqual (added, 0.0)) << "channel " << c << " is beyond the order";
                }
            }
        }

        EXPECT_LT (largestError, 1.0e-5);

        // The guard sample after the last one asked for is untouched in every channel.
        for (int c = 0; c < numChannels; ++c)
            EXPECT_TRUE (juce::exactlyEqual (field[(size_t) c][(size_t) length], start[(size_t) c][(size_t) length]))
                << "channel " << c;
    }
}

TEST_P (AmbisonicEncoderOnEachSet, ACallOfAnyLengthReadsAndWritesOnlyItsOwnSamples)
{
    const oskel_test::ScopedInstructionSet scoped (GetParam());

    if (! scoped.available)
        GTEST_SKIP() << "this processor lacks the instruction set";

    // Each channel is checked this far either side of the call's stretch. An odd number of floats: the
    // channels start unaligned, as they may.
    constexpr int guard = 23;
    constexpr auto poison = std::numeric_limits<float>::quiet_NaN();

    for (const auto numSamples : { 1, 15, 17, 37, 100 })
    {
        // A voice wandering through the cube, past the sphere at times; the padding the encoder may read past
        // numSamples holds NaN, which would show in any sample it reached.
        juce::Random random (numSamples);
        std::vector<float> out, x, y, z;

        for (int k = 0; k < numSamples; ++k)
        {
            out.push_back (random.nextFloat() * 2.0f - 1.0f);
            x.push_back (random.nextFloat() * 2.4f - 1.2f);
            y.push_back (random.nextFloat() * 2.4f - 1.2f);
            z.push_back (random.nextFloat() * 2.4f - 1.2f);
        }

        for (auto* values : { &out, &x, &y, &z })
            values->resize ((size_t) (numSamples + AmbisonicEncoder::inputPadding), poison);

        for (int order = 1; order <= 3; ++order)
        {
            SCOPED_TRACE (std::to_string (numSamples) + " samples, order " + std::to_string (order));
            const auto numUsed = (order + 1) * (order + 1);
            const auto startAt = [] (int c, int k)
            {
                return 0.25f + 0.01f * (float) c - 0.003f * (float) k;
            };

            std::vector<std::vector<float>> field (numChannels);
            float* channels[numChannels];

            for (int c = 0; c < numChannels; ++c)
            {
                for (int k = 0; k < guard + numSamples + guard; ++k)
                    field[(size_t) c].push_back (startAt (c, k));

                channels[c] = field[(size_t) c].data() + guard;
            }

            AmbisonicEncoder::addVoice (out.data(), x.data(), y.data(), z.data(), numSamples, channels, order);

            for (int c = 0; c < numChannels; ++c)
            {
                for (int k = 0; k < guard + numSamples + guard; ++k)
                {
                    const auto sample = k - guard;
                    const auto value = field[(size_t) c][(size_t) k];

                    if (c < numUsed && sample >= 0 && sample < numSamples)
                    {
                        const auto expected = (double) startAt (c, k)
                                              + (double) out[(size_t) sample]
                                                    * solidHarmonicsAt (x[(size_t) sample], y[(size_t) sample],
                                                                        z[(size_t) sample])[(size_t) c];
                        ASSERT_NEAR (value, expected, 1.0e-5) << "channel " << c << ", sample " << sample;
                    }
                    else
                    {
                        ASSERT_TRUE (juce::exactlyEqual (value, startAt (c, k)))
                            << "channel " << c << ", sample " << sample << " was written";
                    }
                }
            }
        }
    }
}

TEST_P (AmbisonicEncoderOnEachSet, OnTheSphereItAddsTheHarmonicsTheBinauralDecoderIsFittedWith)
{
    const oskel_test::ScopedInstructionSet scoped (GetParam());

    if (! scoped.available)
        GTEST_SKIP() << "this processor lacks the instruction set";

    // The encoder's float kernels and the decoder's fit (spatial::sn3d::ofDirection, in double) write the
    // harmonics out separately, each in its own order of operations: they must still be the same harmonics.
    // Directions every 10 degrees of azimuth and 15 of elevation, poles included, as orbit positions.
    std::vector<float> out, x, y, z;

    for (int elevation = -90; elevation <= 90; elevation += 15)
        for (int azimuth = 0; azimuth < 360; azimuth += 10)
        {
            const auto e = juce::degreesToRadians ((double) elevation);
            const auto a = juce::degreesToRadians ((double) azimuth);
            out.push_back (1.0f);
            x.push_back ((float) -(std::cos (e) * std::sin (a))); // left = -x
            y.push_back ((float) std::sin (e));                   // up = y
            z.push_back ((float) -(std::cos (e) * std::cos (a))); // front = -z
        }

    const auto numSamples = (int) out.size();

    for (auto* values : { &out, &x, &y, &z })
        values->resize ((size_t) (numSamples + AmbisonicEncoder::inputPadding), 0.0f);

    std::vector<std::vector<float>> field (numChannels, std::vector<float> ((size_t) numSamples, 0.0f));
    float* channels[numChannels];

    for (int c = 0; c < numChannels; ++c)
        channels[c] = field[(size_t) c].data();

    AmbisonicEncoder::addVoice (out.data(), x.data(), y.data(), z.data(), numSamples, channels, 3);

    double largestDifference = 0.0;

    for (int k = 0; k < numSamples; ++k)
    {
        const auto front = -(double) z[(size_t) k], left = -(double) x[(size_t) k], up = (double) y[(size_t) k];
        const auto r = std::sqrt (front * front + left * left + up * up);
        double fitWith[spatial::sn3d::maxHarmonics];
        spatial::sn3d::ofDirection (front / r, left / r, up / r, fitWith);

        for (int c = 0; c < numChannels; ++c)
            largestDifference =
                std::max (largestDifference, std::abs ((double) field[(size_t) c][(size_t) k] - fitWith[c]));
    }

    std::cout << "[ figures  ] largest difference on " << voicekernels::instructionSetName() << ": "
              << largestDifference << std::endl;
    EXPECT_LT (largestDifference, 1.0e-6); // a few roundings of float
}

INSTANTIATE_TEST_SUITE_P (AmbisonicEncoder, AmbisonicEncoderOnEachSet, oskel_test::allInstructionSets(),
                          [] (const auto& p) { return oskel_test::instructionSetLabel (p.param); });
