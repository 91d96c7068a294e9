#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

namespace outputBound
{
    // How far the voice filter can ring past its input: the sum of the magnitudes of its lowpass impulse
    // response, from its recurrence (g = tan(pi fc / fs), R2 = 1 / resonance, h = 1 / (1 + R2 g + g^2)), at the
    // highest resonance (1) and a cutoff just under half the sample rate, where it rings most: about 2.71.
    inline double lowpassRingFactor()
    {
        const auto g = std::tan (juce::MathConstants<double>::pi * 0.4999);
        const auto r2 = 1.0;
        const auto h = 1.0 / (1.0 + r2 * g + g * g);
        double s1 = 0.0, s2 = 0.0, sum = 0.0;

        for (int n = 0; n < 100000; ++n)
        {
            const auto x = n == 0 ? 1.0 : 0.0;
            const auto highpass = h * (x - (r2 + g) * s1 - s2);
            const auto bandpass = g * highpass + s1;
            s1 = g * highpass + bandpass;
            const auto lowpass = g * bandpass + s2;
            s2 = g * bandpass + lowpass;
            sum += std::abs (lowpass);
        }

        return sum;
    }

    // One voice adds at most its filtered sample to a channel: the drive stage's tanh keeps the filter's input
    // within [-1, 1], and envelope, velocity, output gain, depth gain and pan gain are each at most 1. A steady
    // filter then stays within lowpassRingFactor(); twice that per voice leaves room for a cutoff that moves
    // every sample. Anything beyond is a blow-up.
    inline float forVoices (int numVoices)
    {
        return (float) (numVoices * 2.0 * lowpassRingFactor());
    }
}
