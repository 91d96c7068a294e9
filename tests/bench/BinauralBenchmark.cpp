// BinauralBenchmark [seconds]: what the binaural decoder costs, in CPU nanoseconds per output sample (one sample of
// both ears from sixteen AmbiX channels), at several host block sizes; and what the sixteen forward transforms of
// one convolution block cost with JUCE's FFT against FFTW, the measurement behind the choice of FFTW.
// Build it in a Release tree for figures that mean anything.

#include "spatial/BinauralDecoder.h"

#include <juce_dsp/juce_dsp.h>

#include <fftw3.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
    // The calling thread's CPU time: on a machine shared with other work, wall time would count their turns too.
    struct Clock
    {
        using time_point = double;
        static double now()
        {
            timespec t {};
            clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
            return (double) t.tv_sec * 1.0e9 + (double) t.tv_nsec;
        }
    };

    double nanosecondsSince (double start)
    {
        return Clock::now() - start;
    }

    double decoderCost (BinauralDecoder& decoder, int hostBlock, double seconds, double rate)
    {
        const auto total = (int) (seconds * rate);
        juce::Random random (7);
        std::vector<std::vector<float>> ambix (16, std::vector<float> ((size_t) hostBlock));
        for (auto& channel : ambix)
            for (auto& s : channel)
                s = random.nextFloat() - 0.5f;

        const float* in[16];
        for (size_t ch = 0; ch < 16; ++ch)
            in[ch] = ambix[ch].data();
        std::vector<float> left ((size_t) hostBlock), right ((size_t) hostBlock);

        decoder.reset();
        for (int i = 0; i < 8; ++i) // warm up caches and the transforms
            decoder.process (in, left.data(), right.data(), hostBlock);

        const auto start = Clock::now();
        for (int done = 0; done < total; done += hostBlock)
            decoder.process (in, left.data(), right.data(), hostBlock);
        return nanosecondsSince (start) / total;
    }

    // Sixteen forward real transforms of 2 * blockSize samples, per blockSize output samples.
    double juceForwardCost (int repeats)
    {
        constexpr int size = 2 * BinauralDecoder::blockSize;
        juce::dsp::FFT fft (juce::roundToInt (std::log2 ((double) size)));
        std::vector<float> data (2 * size, 0.25f);

        const auto start = Clock::now();
        for (int r = 0; r < repeats; ++r)
            for (int ch = 0; ch < 16; ++ch)
            {
                std::fill (data.begin(), data.begin() + size, 0.25f); // the transform works in place
                std::fill (data.begin() + size, data.end(), 0.0f);
                fft.performRealOnlyForwardTransform (data.data(), true);
            }
        return nanosecondsSince (start) / ((double) repeats * BinauralDecoder::blockSize);
    }

    double fftwForwardCost (int repeats, unsigned flags)
    {
        constexpr int size = 2 * BinauralDecoder::blockSize;
        auto* in = fftwf_alloc_real (16 * size);
        auto* out = fftwf_alloc_complex (16 * (size / 2 + 1));
        int n = size;
        auto plan = fftwf_plan_many_dft_r2c (1, &n, 16, in, nullptr, 1, size, out, nullptr, 1, size / 2 + 1, flags);
        std::fill (in, in + 16 * size, 0.25f);

        const auto start = Clock::now();
        for (int r = 0; r < repeats; ++r)
            fftwf_execute (plan);
        const auto cost = nanosecondsSince (start) / ((double) repeats * BinauralDecoder::blockSize);

        fftwf_destroy_plan (plan);
        fftwf_free (out);
        fftwf_free (in);
        return cost;
    }
}

int main (int argc, char** argv)
{
    const auto seconds = argc > 1 ? std::max (1.0, std::atof (argv[1])) : 20.0;
    constexpr double rate = 48000.0;

    juce::String error;
    const auto createStart = Clock::now();
    auto decoder = BinauralDecoder::create (BinauralDecoder::defaultSofaFile(), { rate, 4096, 2 }, error);
    if (decoder == nullptr)
    {
        std::fprintf (stderr, "%s\n", error.toRawUTF8());
        return 2;
    }

    std::printf ("binaural decoder, 48 kHz, %d-tap filters, blocks of %d (latency %d samples); built in %.0f ms\n",
                 decoder->getFilterLength(), BinauralDecoder::blockSize, decoder->getLatencySamples(),
                 nanosecondsSince (createStart) / 1.0e6);

    for (const auto hostBlock : { 32, 128, 512, 2048 })
        std::printf ("  host blocks of %4d: %6.1f ns per output sample (%.0fx real time)\n", hostBlock,
                     decoderCost (*decoder, hostBlock, seconds / 4, rate),
                     1.0e9 / rate / decoderCost (*decoder, hostBlock, seconds / 8, rate));

    const auto repeats = (int) (seconds * rate / BinauralDecoder::blockSize / 4);
    std::printf ("sixteen forward transforms of %d samples, per output sample:\n", 2 * BinauralDecoder::blockSize);
    std::printf ("  JUCE's FFT (this build's engine):  %6.1f ns\n", juceForwardCost (repeats));
    std::printf ("  FFTW, estimated plan (ours):       %6.1f ns\n", fftwForwardCost (repeats, FFTW_ESTIMATE));
    std::printf ("  FFTW, measured plan:               %6.1f ns\n", fftwForwardCost (repeats, FFTW_MEASURE));
    return 0;
}
