#pragma once

// Shared by the binaural decoder's tests: the SN3D harmonics (from Sn3dReference.h), the measured head responses
// read straight from libmysofa (not through the decoder's own reader), and the few measurements the tests make on
// ear signals (band energies, band-limited cross-correlation).

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <mysofa.h>

#include "tests/spatial/Sn3dReference.h"

#include <array>
#include <cmath>
#include <complex>
#include <vector>

namespace binauraltest
{
    // A direction in AmbiX axes: x front, y left, z up (SOFA's Cartesian axes too).
    struct Direction
    {
        const char* name;
        double x, y, z;
    };

    using sn3d_reference::ofDirection;

    inline std::vector<float> whiteNoise (int length, juce::int64 seed)
    {
        juce::Random random (seed);
        std::vector<float> noise ((size_t) length);
        for (auto& s : noise)
            s = random.nextFloat() * 2.0f - 1.0f;
        return noise;
    }

    // The measured pair for one direction, as libmysofa's own lookup gives it (resampled to `rate`).
    struct MeasuredPair
    {
        std::vector<float> left, right;
    };

    inline MeasuredPair measuredPair (const char* sofaPath, double rate, const Direction& d)
    {
        int length = 0, error = 0;
        auto* easy = mysofa_open (sofaPath, (float) rate, &length, &error);
        MeasuredPair pair;
        if (easy == nullptr)
            return pair;

        pair.left.resize ((size_t) length);
        pair.right.resize ((size_t) length);
        float delayLeft = 0.0f, delayRight = 0.0f;
        mysofa_getfilter_float (easy, (float) d.x, (float) d.y, (float) d.z, pair.left.data(), pair.right.data(),
                                &delayLeft, &delayRight);
        mysofa_close (easy);

        // This set keeps its delays inside the responses; a file that kept them apart would shift them here.
        const auto shift = [rate] (std::vector<float>& ir, float delaySeconds)
        {
            const auto samples = (int) std::lround (delaySeconds * rate);
            if (samples > 0)
                ir.insert (ir.begin(), (size_t) samples, 0.0f);
        };
        shift (pair.left, delayLeft);
        shift (pair.right, delayRight);
        return pair;
    }

    inline std::vector<float> convolve (const std::vector<float>& signal, const std::vector<float>& ir)
    {
        std::vector<float> out (signal.size() + ir.size(), 0.0f);
        for (size_t n = 0; n < signal.size(); ++n)
            for (size_t k = 0; k < ir.size(); ++k)
                out[n + k] += signal[n] * ir[k];
        return out;
    }

    // A spectrum of a stretch of signal, zero-padded to 2^order samples.
    inline std::vector<std::complex<float>> spectrum (const std::vector<float>& signal, int order)
    {
        juce::dsp::FFT fft (order);
        const auto size = (size_t) fft.getSize();
        std::vector<float> data (2 * size, 0.0f);
        std::copy (signal.begin(), signal.begin() + (long) std::min (signal.size(), size), data.begin());
        fft.performRealOnlyForwardTransform (data.data(), true);

        std::vector<std::complex<float>> bins (size / 2 + 1);
        for (size_t k = 0; k < bins.size(); ++k)
            bins[k] = { data[2 * k], data[2 * k + 1] };
        return bins;
    }

    inline double bandEnergy (const std::vector<std::complex<float>>& bins, double rate, double low, double high)
    {
        const auto fftSize = (double) (bins.size() - 1) * 2.0;
        double sum = 0.0;
        for (size_t k = 0; k < bins.size(); ++k)
        {
            const auto f = (double) k * rate / fftSize;
            if (f >= low && f < high)
                sum += std::norm (bins[k]);
        }
        return sum;
    }

    inline double decibels (double energyRatio)
    {
        return 10.0 * std::log10 (energyRatio);
    }

    /** The lag (in samples, positive when the right ear is later) at which the cross-correlation of the two ears,
        band-limited to below `cutoff`, peaks, searched within +-maxLag. Band-limiting keeps to the frequencies
        where the hearing uses the time difference between the ears; both the measured and the decoded pair
        are measured the same way.
    */
    inline int interauralLag (const std::vector<float>& left, const std::vector<float>& right, double rate,
                              double cutoff, int maxLag, int order = 16)
    {
        const auto l = spectrum (left, order);
        const auto r = spectrum (right, order);
        juce::dsp::FFT fft (order);
        const auto size = (size_t) fft.getSize();
        std::vector<std::complex<float>> cross (size);

        for (size_t k = 0; k < l.size(); ++k)
        {
            const auto f = (double) k * rate / (double) size;
            cross[k] = f < cutoff ? std::conj (l[k]) * r[k] : std::complex<float> {};
            if (k > 0 && k < size / 2)
                cross[size - k] = std::conj (cross[k]);
        }

        std::vector<std::complex<float>> correlation (size);
        fft.perform (cross.data(), correlation.data(), true);

        int best = 0;
        auto bestValue = -std::numeric_limits<float>::max();
        for (int lag = -maxLag; lag <= maxLag; ++lag)
        {
            const auto value = correlation[(size_t) ((lag + (int) size) % (int) size)].real();
            if (value > bestValue)
            {
                bestValue = value;
                best = lag;
            }
        }
        return best;
    }
}
