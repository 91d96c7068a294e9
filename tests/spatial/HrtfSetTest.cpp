// The HRTF reader on its own, on the default SOFA file (the MIT KEMAR set: 710 directions of 512 taps at
// 44.1 kHz), held against libmysofa's own way in (mysofa_open reads, checks, resamples, normalises and turns the
// positions into x front, y left, z up, as the reader promises to). Its refusals are in
// BinauralDecoderBadInputTest, beside the decoder's.
#include <gtest/gtest.h>

#include "spatial/BinauralDecoder.h"
#include "spatial/HrtfSet.h"

#include <mysofa.h>

#include <cmath>
#include <memory>

namespace
{
    struct EasyCloser
    {
        void operator() (MYSOFA_EASY* easy) const noexcept { mysofa_close (easy); }
    };
}

TEST (HrtfSet, DefaultSetIsTheResponsesLibmysofaGivesAtEveryRate)
{
    const auto path = BinauralDecoder::defaultSofaFile().getFullPathName();

    for (const auto rate : { 44100.0, 48000.0, 96000.0, 8000.0 })
    {
        SCOPED_TRACE (rate);
        juce::String error;
        const auto set = HrtfSet::load (BinauralDecoder::defaultSofaFile(), rate, error);
        ASSERT_NE (set, nullptr) << error;
        EXPECT_TRUE (error.isEmpty()) << error;

        int length = 0, code = 0;
        const std::unique_ptr<MYSOFA_EASY, EasyCloser> easy (
            mysofa_open (path.toRawUTF8(), (float) rate, &length, &code));
        ASSERT_NE (easy, nullptr) << "libmysofa error " << code;
        const auto& hrtf = *easy->hrtf;

        // 512 taps at 44.1 kHz, resampled: as many as cover the same 11.6 ms (the set keeps no separate delays).
        EXPECT_EQ (set->getNumMeasurements(), 710);
        EXPECT_EQ (set->getResponseLength(), (int) std::ceil (512.0 * rate / 44100.0));
        EXPECT_EQ (set->getResponseLength(), length);
        EXPECT_DOUBLE_EQ (set->getSampleRate(), rate);
        ASSERT_EQ (set->getNumMeasurements(), (int) hrtf.M);

        int differentSamples = 0;
        double largestDirectionError = 0.0;

        for (int m = 0; m < set->getNumMeasurements(); ++m)
        {
            const auto* p = hrtf.SourcePosition.values + 3 * m;
            const auto radius = std::sqrt ((double) p[0] * p[0] + (double) p[1] * p[1] + (double) p[2] * p[2]);
            const auto d = set->getDirection (m);
            largestDirectionError = std::max ({ largestDirectionError, std::abs (d.x - p[0] / radius),
                                                std::abs (d.y - p[1] / radius), std::abs (d.z - p[2] / radius),
                                                std::abs (std::sqrt (d.x * d.x + d.y * d.y + d.z * d.z) - 1.0) });

            for (int ear = 0; ear < 2; ++ear)
            {
                const auto* expected = hrtf.DataIR.values + ((size_t) m * 2 + (size_t) ear) * (size_t) length;
                const auto* response = set->getResponse (m, ear);

                for (int n = 0; n < length; ++n)
                    if (! juce::exactlyEqual (response[n], expected[n]))
                        ++differentSamples;
            }
        }

        EXPECT_LT (largestDirectionError, 1.0e-12);
        EXPECT_EQ (differentSamples, 0) << "response samples that differ from libmysofa's in any bit";
    }
}

TEST (HrtfSet, TheLeftEarHearsASourceOnTheLeftFirstAndLouder)
{
    juce::String error;
    const auto set = HrtfSet::load (BinauralDecoder::defaultSofaFile(), 48000.0, error);
    ASSERT_NE (set, nullptr) << error;

    // The measurement straight to the left (y = 1 in x front, y left, z up).
    int left = -1;
    for (int m = 0; m < set->getNumMeasurements(); ++m)
        if (std::abs (set->getDirection (m).y - 1.0) < 1.0e-6)
            left = m;
    ASSERT_GE (left, 0) << "the set has no measurement straight to the left";

    const auto energyAndOnset = [&set, left] (int ear)
    {
        const auto* response = set->getResponse (left, ear);
        double energy = 0.0, peak = 0.0;
        for (int n = 0; n < set->getResponseLength(); ++n)
        {
            energy += (double) response[n] * response[n];
            peak = std::max (peak, (double) std::abs (response[n]));
        }

        int onset = 0;
        while (std::abs (response[onset]) < 0.1 * peak)
            ++onset;

        return std::make_pair (energy, onset);
    };

    const auto [nearEnergy, nearOnset] = energyAndOnset (0);
    const auto [farEnergy, farOnset] = energyAndOnset (1);

    // The head shadows the far ear by well over 6 dB and delays it by some 0.6 ms (about 30 samples).
    std::cout << "[ figures  ] source on the left: far ear " << 10.0 * std::log10 (farEnergy / nearEnergy) << " dB, "
              << farOnset - nearOnset << " samples later" << std::endl;
    EXPECT_GT (nearEnergy, 4.0 * farEnergy);
    EXPECT_GT (farOnset - nearOnset, 10);
}
