#include "spatial/BinauralDecoder.h"

#include "spatial/HrtfSet.h"
#include "spatial/LeastSquares.h"
#include "spatial/Sn3dHarmonics.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <map>
#include <mutex>
#include <tuple>

namespace
{
    constexpr int numChannels = BinauralDecoder::numAmbisonicChannels;

    // A fit of sixteen harmonics needs at least sixteen directions to be determined at all.
    static_assert (HrtfSet::minimumDirections >= numChannels, "the reader lets through too few directions");

    // Where the fit changes from complex least squares to magnitude least squares (see the header).
    constexpr double magnitudeFitFrom = 1500.0;

    // Tikhonov regularisation of the fit, relative to the mean diagonal of its normal matrix. The measured
    // directions leave the sphere below the listener's feet empty (the KEMAR set stops at 40 degrees down);
    // this keeps the harmonics from growing wild where nothing was measured.
    constexpr double regularisation = 1.0e-3;

    // Directions are weighted by the area each one stands for, estimated from how many measured neighbours
    // lie within this angle (a set measured densely near the horizon must not pull the fit towards it).
    constexpr double neighbourhoodDegrees = 15.0;

    // The fitted filters end with a short fade, so that cutting them to length leaves no step.
    constexpr int fadeOutLength = 32;

    // The filters are cut to whole convolution blocks where what is cut holds less than this share of their
    // energy (-40 dB): the last few taps of a response resampled to 558 would cost a whole extra partition.
    constexpr double negligibleTailEnergy = 1.0e-4;

    // Estimated, not measured, plans for the running transforms. FFTW_MEASURE times candidate algorithms and
    // keeps the fastest (on an AVX2 machine about 1.6 times faster in the transforms, BinauralBenchmark shows
    // both), but which one wins depends on the moment's load, and with it the last bits of the output: an
    // offline render with the same notes, patch and seed must repeat to the byte, run after run. The render
    // tests fail if a binaural render ever differs between two runs.
    constexpr unsigned runningPlanFlags = FFTW_ESTIMATE;

    //==================================================================================================
    // FFTW's planner keeps global state and is not thread-safe; every plan is made and destroyed under this
    // lock. Running a plan (fftwf_execute_*) needs no lock, which keeps the audio thread free of it.
    std::mutex& fftwPlannerLock()
    {
        static std::mutex lock;
        return lock;
    }

    struct FloatArrayDeleter
    {
        void operator() (float* p) const noexcept { fftwf_free (p); }
    };

    using AlignedFloats = std::unique_ptr<float[], FloatArrayDeleter>;

    AlignedFloats allocateAligned (size_t count)
    {
        auto* p = fftwf_alloc_real (count);
        std::fill (p, p + count, 0.0f);
        return AlignedFloats (p);
    }

    struct PlanDeleter
    {
        void operator() (fftwf_plan p) const noexcept
        {
            const std::lock_guard<std::mutex> lock (fftwPlannerLock());
            fftwf_destroy_plan (p);
        }
    };

    using Plan = std::unique_ptr<std::remove_pointer_t<fftwf_plan>, PlanDeleter>;

    //==================================================================================================
    // The convolution's inner loop: sum += x * h over one row of complex bins, real and imaginary parts in
    // separate arrays. Compiled twice, for AVX2 with fused multiply-adds and for the baseline, and the loader
    // picks the one the processor runs (GCC's function multiversioning); the choice is made once, at load.
    // Not under ThreadSanitizer: the loader runs the chooser before the sanitizer's runtime is up, and the
    // instrumented chooser then crashes the program before main (the TSan stage would catch that).
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && ! defined(__SANITIZE_THREAD__)
    __attribute__ ((target_clones ("arch=x86-64-v3", "default")))
#endif
    void
    multiplyAdd (const float* __restrict xr, const float* __restrict xi, const float* __restrict hr,
                 const float* __restrict hi, float* __restrict sr, float* __restrict si, int bins) noexcept
    {
        for (int k = 0; k < bins; ++k)
        {
            sr[k] += xr[k] * hr[k] - xi[k] * hi[k];
            si[k] += xr[k] * hi[k] + xi[k] * hr[k];
        }
    }

    //==================================================================================================
    // The fit of the decoding filters, step by step; fitFilters, below them, runs the steps in order. Off the
    // audio thread. Every binaural render depends on the filters to the last bit, so each step keeps the
    // operations, and their order, that the filters were first fitted with.

    /** What the fit matches: every measured direction twice, once with the left ear's response, and once
        mirrored (y -> -y) with the right ear's, since the right ear at d is the left ear at d mirrored.
    */
    struct FitPoints
    {
        std::vector<HrtfSet::Direction> directions;
        std::vector<const float*> responses;

        int size() const noexcept { return (int) directions.size(); }
    };

    FitPoints bothEarsAsTheLeft (const HrtfSet& set)
    {
        const auto measurements = set.getNumMeasurements();
        const auto points = 2 * measurements;
        FitPoints fitPoints { std::vector<HrtfSet::Direction> ((size_t) points),
                              std::vector<const float*> ((size_t) points) };

        for (int m = 0; m < measurements; ++m)
        {
            const auto d = set.getDirection (m);
            fitPoints.directions[(size_t) m] = d;
            fitPoints.responses[(size_t) m] = set.getResponse (m, 0);
            fitPoints.directions[(size_t) (measurements + m)] = { d.x, -d.y, d.z };
            fitPoints.responses[(size_t) (measurements + m)] = set.getResponse (m, 1);
        }

        return fitPoints;
    }

    /** Area weights: one over the (smoothly counted) number of neighbours within the neighbourhood. */
    std::vector<double> areaWeights (const std::vector<HrtfSet::Direction>& directions)
    {
        const auto points = (int) directions.size();
        std::vector<double> weights ((size_t) points);

        const auto halfChord = std::sin (juce::degreesToRadians (neighbourhoodDegrees) / 2.0);
        const auto chordSquaredLimit = 4.0 * halfChord * halfChord;

        // Only directions in the same or a touching cell of a cubic grid can be neighbours: a cell is a
        // little wider than the neighbourhood's chord, so two neighbours are never more than one cell
        // apart along any axis. For an evenly measured set this leaves about one pair in fifteen to
        // measure instead of every pair. Each direction's neighbours are summed in index order, as
        // the plain loop over every pair would sum them, so the weights come out to the bit the same.
        const auto cellSize = 1.01 * std::sqrt (chordSquaredLimit);
        const auto cellsPerAxis = (int) std::ceil (2.0 / cellSize);
        const auto cellAlong = [cellSize, cellsPerAxis] (double coordinate)
        {
            return juce::jlimit (0, cellsPerAxis - 1, (int) std::floor ((coordinate + 1.0) / cellSize));
        };

        std::vector<std::vector<int>> cells ((size_t) (cellsPerAxis * cellsPerAxis * cellsPerAxis));
        std::vector<std::array<int, 3>> cellOf ((size_t) points);

        for (int i = 0; i < points; ++i)
        {
            const auto& d = directions[(size_t) i];
            cellOf[(size_t) i] = { cellAlong (d.x), cellAlong (d.y), cellAlong (d.z) };
            const auto [cx, cy, cz] = cellOf[(size_t) i];
            cells[(size_t) ((cx * cellsPerAxis + cy) * cellsPerAxis + cz)].push_back (i);
        }

        std::vector<int> candidates;

        for (size_t cell = 0; cell < cells.size(); ++cell)
        {
            if (cells[cell].empty())
                continue;

            const auto [cx, cy, cz] = cellOf[(size_t) cells[cell].front()];
            candidates.clear();

            for (int x = juce::jmax (0, cx - 1); x <= juce::jmin (cellsPerAxis - 1, cx + 1); ++x)
                for (int y = juce::jmax (0, cy - 1); y <= juce::jmin (cellsPerAxis - 1, cy + 1); ++y)
                    for (int z = juce::jmax (0, cz - 1); z <= juce::jmin (cellsPerAxis - 1, cz + 1); ++z)
                    {
                        const auto& near = cells[(size_t) ((x * cellsPerAxis + y) * cellsPerAxis + z)];
                        candidates.insert (candidates.end(), near.begin(), near.end());
                    }

            std::sort (candidates.begin(), candidates.end());

            for (const auto i : cells[cell])
            {
                double density = 0.0;
                for (const auto j : candidates)
                {
                    const auto& u = directions[(size_t) i];
                    const auto& v = directions[(size_t) j];
                    const auto chordSquared =
                        (u.x - v.x) * (u.x - v.x) + (u.y - v.y) * (u.y - v.y) + (u.z - v.z) * (u.z - v.z);
                    if (chordSquared < chordSquaredLimit)
                        density += 1.0 - chordSquared / chordSquaredLimit;
                }
                weights[(size_t) i] = 1.0 / density;
            }
        }

        return weights;
    }

    /** The harmonics at every point: points x numChannels, row-major. */
    std::vector<double> harmonicsAt (const std::vector<HrtfSet::Direction>& directions)
    {
        static_assert (numChannels == spatial::sn3d::maxHarmonics, "the fit takes every harmonic to third order");

        std::vector<double> harmonics (directions.size() * numChannels);
        for (size_t i = 0; i < directions.size(); ++i)
            spatial::sn3d::ofDirection (directions[i].x, directions[i].y, directions[i].z,
                                        harmonics.data() + i * numChannels);
        return harmonics;
    }

    // The first sample of a response that reaches a tenth of its peak: where the sound arrives at that ear.
    int onsetOf (const float* response, int length) noexcept
    {
        float peak = 0.0f;
        for (int i = 0; i < length; ++i)
            peak = juce::jmax (peak, std::abs (response[i]));

        for (int i = 0; i < length; ++i)
            if (std::abs (response[i]) >= 0.1f * peak)
                return i;

        return 0;
    }

    double meanOnsetOf (const std::vector<const float*>& responses, int length) noexcept
    {
        const auto points = (int) responses.size();
        double meanOnset = 0.0;
        for (int i = 0; i < points; ++i)
            meanOnset += onsetOf (responses[(size_t) i], length);
        meanOnset /= points;
        return meanOnset;
    }

    /** The responses' spectra (fftSize / 2 + 1 bins each), with the mean arrival time taken out: the magnitude
        fit continues the phase from bin to bin, and a phase that carries the whole arrival delay would smear
        the filters in time.
    */
    std::vector<std::complex<float>> spectraWithoutTheDelay (const std::vector<const float*>& responses, int length,
                                                             int fftSize, double meanOnset)
    {
        const auto points = (int) responses.size();
        const auto bins = fftSize / 2 + 1;

        std::vector<std::complex<float>> spectra ((size_t) points * (size_t) bins);

        auto time = allocateAligned ((size_t) fftSize);
        auto* freq = fftwf_alloc_complex ((size_t) bins);
        fftwf_plan plan;
        {
            const std::lock_guard<std::mutex> lock (fftwPlannerLock());
            plan = fftwf_plan_dft_r2c_1d (fftSize, time.get(), freq, FFTW_ESTIMATE);
        }

        for (int i = 0; i < points; ++i)
        {
            std::fill (time.get(), time.get() + fftSize, 0.0f);
            std::copy (responses[(size_t) i], responses[(size_t) i] + length, time.get());
            fftwf_execute (plan);

            for (int k = 0; k < bins; ++k)
            {
                const auto advance = std::polar (1.0, juce::MathConstants<double>::twoPi * k * meanOnset / fftSize);
                const std::complex<double> value { freq[k][0], freq[k][1] };
                spectra[(size_t) i * (size_t) bins + (size_t) k] = std::complex<float> (value * advance);
            }
        }

        {
            const std::lock_guard<std::mutex> lock (fftwPlannerLock());
            fftwf_destroy_plan (plan);
        }
        fftwf_free (freq);

        return spectra;
    }

    /** The filters' spectra, numChannels x bins, fitted bin by bin: least squares below the crossover; above it,
        each direction's target keeps its measured magnitude and takes the phase the fit gave that direction
        one bin lower.
    */
    std::vector<std::complex<double>> fitBins (const std::vector<std::complex<float>>& spectra,
                                               const std::vector<double>& harmonics, const std::vector<double>& decode,
                                               int points, int bins, int crossoverBin)
    {
        std::vector<std::complex<double>> fitted ((size_t) numChannels * (size_t) bins);
        std::vector<std::complex<double>> target ((size_t) points);

        for (int k = 0; k < bins; ++k)
        {
            for (int i = 0; i < points; ++i)
            {
                const std::complex<double> measured = spectra[(size_t) i * (size_t) bins + (size_t) k];

                if (k < crossoverBin || k == 0)
                {
                    target[(size_t) i] = measured;
                    continue;
                }

                std::complex<double> previous = 0.0;
                for (int a = 0; a < numChannels; ++a)
                    previous += harmonics[(size_t) i * numChannels + (size_t) a]
                                * fitted[(size_t) a * (size_t) bins + (size_t) (k - 1)];

                const auto size = std::abs (previous);
                target[(size_t) i] =
                    std::abs (measured) * (size > 1.0e-20 ? previous / size : std::complex<double> (1.0));
            }

            for (int a = 0; a < numChannels; ++a)
            {
                std::complex<double> sum = 0.0;
                const auto* row = decode.data() + (size_t) a * (size_t) points;
                for (int i = 0; i < points; ++i)
                    sum += row[i] * target[(size_t) i];
                fitted[(size_t) a * (size_t) bins + (size_t) k] = sum;
            }
        }

        return fitted;
    }

    /** The fitted spectra back in time, `length` samples of each filter, with the arrival delay put back. */
    std::vector<std::vector<double>> backInTime (const std::vector<std::complex<double>>& fitted, int length,
                                                 int fftSize, double meanOnset)
    {
        const auto bins = fftSize / 2 + 1;
        std::vector<std::vector<double>> full ((size_t) numChannels, std::vector<double> ((size_t) length, 0.0));

        auto* freq = fftwf_alloc_complex ((size_t) bins);
        auto time = allocateAligned ((size_t) fftSize);
        fftwf_plan plan;
        {
            const std::lock_guard<std::mutex> lock (fftwPlannerLock());
            plan = fftwf_plan_dft_c2r_1d (fftSize, freq, time.get(), FFTW_ESTIMATE);
        }

        for (int a = 0; a < numChannels; ++a)
        {
            for (int k = 0; k < bins; ++k)
            {
                const auto delay = std::polar (1.0, -juce::MathConstants<double>::twoPi * k * meanOnset / fftSize);
                auto value = fitted[(size_t) a * (size_t) bins + (size_t) k] * delay;
                if (k == 0 || k == bins - 1)
                    value = value.real(); // the real transform's ends carry no phase
                freq[k][0] = (float) value.real();
                freq[k][1] = (float) value.imag();
            }

            fftwf_execute (plan);

            for (int n = 0; n < length; ++n)
                full[(size_t) a][(size_t) n] = (double) time[(size_t) n] / fftSize;
        }

        {
            const std::lock_guard<std::mutex> lock (fftwPlannerLock());
            fftwf_destroy_plan (plan);
        }
        fftwf_free (freq);

        return full;
    }

    /** As many whole blocks of the filters as hold all but a negligible tail, then a fade to zero. */
    std::vector<std::vector<float>> trimmedAndFaded (const std::vector<std::vector<double>>& full, int length)
    {
        double total = 0.0;
        std::vector<double> energyFrom ((size_t) length + 1, 0.0);
        for (int n = length - 1; n >= 0; --n)
        {
            double e = 0.0;
            for (const auto& filter : full)
                e += filter[(size_t) n] * filter[(size_t) n];
            energyFrom[(size_t) n] = energyFrom[(size_t) n + 1] + e;
        }
        total = energyFrom[0];

        auto kept = length;
        for (int blocks = 1; blocks * BinauralDecoder::blockSize < length; ++blocks)
            if (energyFrom[(size_t) (blocks * BinauralDecoder::blockSize)] <= negligibleTailEnergy * total)
            {
                kept = blocks * BinauralDecoder::blockSize;
                break;
            }

        std::vector<std::vector<float>> filters ((size_t) numChannels, std::vector<float> ((size_t) kept, 0.0f));
        const auto fadeLength = juce::jmin (fadeOutLength, kept / 4);
        for (int a = 0; a < numChannels; ++a)
            for (int n = 0; n < kept; ++n)
            {
                auto gain = 1.0;
                const auto intoFade = n - (kept - fadeLength);
                if (intoFade >= 0)
                    gain = 0.5 * (1.0 + std::cos (juce::MathConstants<double>::pi * (intoFade + 1) / (fadeLength + 1)));
                filters[(size_t) a][(size_t) n] = (float) (full[(size_t) a][(size_t) n] * gain);
            }

        return filters;
    }

    /** The sixteen decoding filters for the left ear (the right ear's are the same, the odd ones negated),
        fitted to every measured direction of the set as the class comment describes. Off the audio thread.
    */
    bool fitFilters (const HrtfSet& set, std::vector<std::vector<float>>& filters, juce::String& reason)
    {
        const auto length = set.getResponseLength();
        const auto points = bothEarsAsTheLeft (set);
        const auto harmonics = harmonicsAt (points.directions);

        // decode = (Y^T W Y + lambda I)^-1 Y^T W: the weighted least-squares fit as a 16 x points matrix.
        std::vector<double> decode;
        if (! spatial::leastsquares::regularisedFit (harmonics, areaWeights (points.directions), numChannels,
                                                     points.size(), regularisation, decode))
        {
            reason = "its directions do not cover the sphere well enough for a third-order fit";
            return false;
        }

        const auto fftSize = juce::nextPowerOfTwo (2 * length);
        const auto meanOnset = meanOnsetOf (points.responses, length);
        const auto spectra = spectraWithoutTheDelay (points.responses, length, fftSize, meanOnset);
        const auto crossoverBin = (int) std::lround (magnitudeFitFrom * fftSize / set.getSampleRate());
        const auto fitted = fitBins (spectra, harmonics, decode, points.size(), fftSize / 2 + 1, crossoverBin);
        filters = trimmedAndFaded (backInTime (fitted, length, fftSize, meanOnset), length);

        for (const auto& filter : filters)
            for (auto v : filter)
                if (! std::isfinite (v))
                {
                    reason = "the fitted filters are not finite";
                    return false;
                }

        return true;
    }
}

//======================================================================================================
/** The fitted filters' spectra. They never change once made, and every decoder fitted to the same SOFA file at
    the same rate plays the same ones: one copy, shared (see create()).
*/
struct BinauralDecoder::Filters
{
    int length = 0;     // taps of the fitted filters
    int partitions = 0; // convolution blocks they span
    AlignedFloats real; // [partition][channel][rowStride], scaled by 1 / fftSize
    AlignedFloats imag;
};

/** Uniformly partitioned overlap-save convolution of sixteen inputs into the even and the odd sum.

    Per block of B = blockSize new samples: each input's last 2B samples are transformed (overlap-save), the
    spectrum goes into a ring of the last P blocks' spectra (the frequency-domain delay line), and for each
    partition p the spectrum p blocks old is multiplied by the filter's p-th B-sample slice and summed into the
    even or the odd accumulator. The last B samples of each accumulator's inverse transform are the block's
    output. FFTW works on interleaved complex rows (its fastest transforms); the ring, the filters and the
    accumulators keep real and imaginary parts in separate arrays, so that the multiply-adds, the bulk of the
    work after the transforms, run as plain vector loops. Rows are padded to a multiple of 16 floats.
*/
struct BinauralDecoder::Convolver
{
    int partitions = 0;
    int fftSize = 2 * blockSize;
    int bins = blockSize + 1;
    int rowStride = (bins + 15) / 16 * 16;

    AlignedFloats inputs;      // [channel][fftSize]: previous block, then the block being filled
    AlignedFloats spectra;     // [channel][rowStride] interleaved complex: the forward transforms' output
    AlignedFloats historyReal; // [partition slot][channel][rowStride]
    AlignedFloats historyImag;
    std::shared_ptr<const Filters> filters;
    AlignedFloats sumReal; // [even, odd][rowStride]
    AlignedFloats sumImag;
    AlignedFloats sumSpectra; // [even, odd][rowStride] interleaved complex: the inverse transforms' input
    AlignedFloats sumTime;    // [even, odd][fftSize]
    AlignedFloats outputLeft; // the previous block's output, played while the next block fills
    AlignedFloats outputRight;
    int newestSlot = 0;

    Plan forward, inverse;

    // The forward transforms' output, moved into split rows (of the ring or of the filters).
    void splitSpectra (float* real, float* imag) const noexcept
    {
        const auto rows = (size_t) rowStride;
        for (size_t ch = 0; ch < (size_t) BinauralDecoder::numAmbisonicChannels; ++ch)
        {
            const auto* __restrict in = spectra.get() + ch * 2 * rows;
            auto* __restrict re = real + ch * rows;
            auto* __restrict im = imag + ch * rows;
            for (int k = 0; k < bins; ++k)
            {
                re[k] = in[2 * k];
                im[k] = in[2 * k + 1];
            }
        }
    }

    /** Buffers and plans for `partitionCount` partitions; false when FFTW cannot plan the transforms. */
    bool allocate (int partitionCount)
    {
        partitions = partitionCount;
        const auto rows = (size_t) rowStride;
        const auto spectrumSize = (size_t) partitions * numChannels * rows;
        inputs = allocateAligned ((size_t) numChannels * (size_t) fftSize);
        spectra = allocateAligned ((size_t) numChannels * 2 * rows);
        historyReal = allocateAligned (spectrumSize);
        historyImag = allocateAligned (spectrumSize);
        sumReal = allocateAligned (2 * rows);
        sumImag = allocateAligned (2 * rows);
        sumSpectra = allocateAligned (2 * 2 * rows);
        sumTime = allocateAligned (2 * (size_t) fftSize);
        outputLeft = allocateAligned ((size_t) blockSize);
        outputRight = allocateAligned ((size_t) blockSize);

        const std::lock_guard<std::mutex> lock (fftwPlannerLock());

        // Sixteen real transforms of fftSize at once (time rows fftSize apart, spectrum rows rowStride
        // complex values apart), and two inverse ones.
        auto* spectraComplex = reinterpret_cast<fftwf_complex*> (spectra.get());
        auto* sums = reinterpret_cast<fftwf_complex*> (sumSpectra.get());
        const auto complexStride = rowStride; // a row of 2 * rowStride floats
        forward.reset (fftwf_plan_many_dft_r2c (1, &fftSize, numChannels, inputs.get(), nullptr, 1, fftSize,
                                                spectraComplex, nullptr, 1, complexStride, runningPlanFlags));
        inverse.reset (fftwf_plan_many_dft_c2r (1, &fftSize, 2, sums, nullptr, 1, complexStride, sumTime.get(),
                                                nullptr, 1, fftSize, runningPlanFlags));
        return forward != nullptr && inverse != nullptr;
    }
};

namespace
{
    // Why a decoder cannot be built for this ProcessSpec (whatever the rate, which the HRTF set's reader checks), or
    // nothing.
    juce::String problemWith (const BinauralDecoder::ProcessSpec& spec)
    {
        if (spec.maximumBlockSize < 1 || spec.maximumBlockSize > (juce::uint32) std::numeric_limits<int>::max())
            return "the binaural decoder cannot be prepared for blocks of at most "
                   + juce::String (spec.maximumBlockSize) + " samples";

        if (spec.numChannels != 2)
            return "the binaural decoder plays two channels (the ears), not " + juce::String (spec.numChannels);

        return {};
    }

    // Fitted filters by SOFA file (its path, size and modification time) and sample rate, for as long as a
    // decoder plays them. A host opening a project with ten headphones instances fits once, not ten times.
    using FiltersKey = std::tuple<juce::String, juce::int64, juce::int64, double>;

    std::mutex& filterCacheLock()
    {
        static std::mutex lock;
        return lock;
    }

    std::map<FiltersKey, std::weak_ptr<const BinauralDecoder::Filters>>& filterCache()
    {
        static std::map<FiltersKey, std::weak_ptr<const BinauralDecoder::Filters>> cache;
        return cache;
    }
}

BinauralDecoder::BinauralDecoder (int length, std::unique_ptr<Convolver> c)
    : filterLength (length),
      convolver (std::move (c))
{
}

BinauralDecoder::~BinauralDecoder() = default;

juce::File BinauralDecoder::defaultSofaFile()
{
    return juce::File ("/usr/share/libmysofa/default.sofa");
}

std::unique_ptr<BinauralDecoder> BinauralDecoder::create (const juce::File& sofaFile, const ProcessSpec& spec,
                                                          juce::String& error)
{
    if (const auto problem = problemWith (spec); problem.isNotEmpty())
    {
        error = problem;
        return nullptr;
    }

    const FiltersKey key { sofaFile.getFullPathName(), sofaFile.getSize(),
                           sofaFile.getLastModificationTime().toMilliseconds(), spec.sampleRate };

    // Held while fitting: a second instance asking for the same filters meanwhile waits for them, then shares.
    const std::lock_guard<std::mutex> lock (filterCacheLock());
    auto& cache = filterCache();

    for (auto entry = cache.begin(); entry != cache.end();)
        entry = entry->second.expired() ? cache.erase (entry) : std::next (entry);

    if (const auto found = cache.find (key); found != cache.end())
        if (auto filters = found->second.lock())
            return playing (std::move (filters), error);

    auto set = HrtfSet::load (sofaFile, spec.sampleRate, error);
    if (set == nullptr)
        return nullptr;

    auto decoder = create (*set, spec, error);
    if (decoder == nullptr)
    {
        error = "cannot read HRTF file " + sofaFile.getFullPathName() + ": " + error;
        return nullptr;
    }

    cache[key] = decoder->convolver->filters;
    return decoder;
}

std::unique_ptr<BinauralDecoder> BinauralDecoder::create (const HrtfSet& set, const ProcessSpec& spec,
                                                          juce::String& error)
{
    if (const auto problem = problemWith (spec); problem.isNotEmpty())
    {
        error = problem;
        return nullptr;
    }

    // The set was resampled for one rate; played at another, every direction would sound at the wrong pitch.
    if (! juce::exactlyEqual (spec.sampleRate, set.getSampleRate()))
    {
        error = "the HRTF set was read for " + juce::String (set.getSampleRate()) + " Hz, not "
                + juce::String (spec.sampleRate) + " Hz";
        return nullptr;
    }

    std::vector<std::vector<float>> fitted;
    if (! fitFilters (set, fitted, error))
        return nullptr;

    const auto length = (int) fitted.front().size();
    auto c = std::make_unique<Convolver>();

    if (! c->allocate ((length + blockSize - 1) / blockSize))
    {
        error = "cannot plan the decoder's transforms";
        return nullptr;
    }

    // The filters' partitions, transformed once with the same forward plan (through the input rows, which are
    // silent again afterwards). 1 / fftSize undoes FFTW's unnormalised round trip.
    auto filters = std::make_shared<Filters>();
    filters->length = length;
    filters->partitions = c->partitions;
    const auto rows = (size_t) c->rowStride;
    const auto spectrumSize = (size_t) c->partitions * numChannels * rows;
    filters->real = allocateAligned (spectrumSize);
    filters->imag = allocateAligned (spectrumSize);

    for (int p = 0; p < c->partitions; ++p)
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* row = c->inputs.get() + (size_t) ch * (size_t) c->fftSize;
            std::fill (row, row + c->fftSize, 0.0f);
            for (int n = 0; n < blockSize && p * blockSize + n < length; ++n)
                row[n] = fitted[(size_t) ch][(size_t) (p * blockSize + n)] / (float) (2 * blockSize);
        }

        const auto offset = (size_t) p * numChannels * rows;
        fftwf_execute (c->forward.get());
        c->splitSpectra (filters->real.get() + offset, filters->imag.get() + offset);
    }

    c->filters = std::move (filters);
    std::unique_ptr<BinauralDecoder> decoder (new BinauralDecoder (length, std::move (c)));
    decoder->reset();
    return decoder;
}

std::unique_ptr<BinauralDecoder> BinauralDecoder::playing (std::shared_ptr<const Filters> filters, juce::String& error)
{
    auto c = std::make_unique<Convolver>();

    if (! c->allocate (filters->partitions))
    {
        error = "cannot plan the decoder's transforms";
        return nullptr;
    }

    const auto length = filters->length;
    c->filters = std::move (filters);
    std::unique_ptr<BinauralDecoder> decoder (new BinauralDecoder (length, std::move (c)));
    decoder->reset();
    return decoder;
}

int BinauralDecoder::getLatencySamples() const noexcept
{
    return blockSize;
}

void BinauralDecoder::reset() noexcept
{
    auto& c = *convolver;
    const auto spectrumSize = (size_t) c.partitions * numChannels * (size_t) c.rowStride;
    std::fill (c.inputs.get(), c.inputs.get() + (size_t) numChannels * (size_t) c.fftSize, 0.0f);
    std::fill (c.historyReal.get(), c.historyReal.get() + spectrumSize, 0.0f);
    std::fill (c.historyImag.get(), c.historyImag.get() + spectrumSize, 0.0f);
    std::fill (c.outputLeft.get(), c.outputLeft.get() + blockSize, 0.0f);
    std::fill (c.outputRight.get(), c.outputRight.get() + blockSize, 0.0f);
    c.newestSlot = 0;
    fifoFill = 0;
}

void BinauralDecoder::process (const float* const* ambix16, float* left, float* right, int numSamples) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    auto& c = *convolver;
    int done = 0;

    while (done < numSamples)
    {
        const auto count = juce::jmin (numSamples - done, blockSize - fifoFill);

        // Input first, output second: the caller may hand us the same memory for both.
        for (int ch = 0; ch < numChannels; ++ch)
            std::copy (ambix16[ch] + done, ambix16[ch] + done + count,
                       c.inputs.get() + (size_t) ch * (size_t) c.fftSize + blockSize + fifoFill);

        std::copy (c.outputLeft.get() + fifoFill, c.outputLeft.get() + fifoFill + count, left + done);
        std::copy (c.outputRight.get() + fifoFill, c.outputRight.get() + fifoFill + count, right + done);

        fifoFill += count;
        done += count;

        if (fifoFill == blockSize)
        {
            runBlock();
            fifoFill = 0;
        }
    }
}

void BinauralDecoder::runBlock() noexcept
{
    auto& c = *convolver;
    const auto rows = (size_t) c.rowStride;
    const auto slotSize = numChannels * rows;

    c.newestSlot = (c.newestSlot + 1) % c.partitions;
    fftwf_execute (c.forward.get());
    c.splitSpectra (c.historyReal.get() + (size_t) c.newestSlot * slotSize,
                    c.historyImag.get() + (size_t) c.newestSlot * slotSize);

    // Overlap-save: this block's input becomes the first half of the next transform.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* row = c.inputs.get() + (size_t) ch * (size_t) c.fftSize;
        std::copy (row + blockSize, row + 2 * blockSize, row);
    }

    std::fill (c.sumReal.get(), c.sumReal.get() + 2 * rows, 0.0f);
    std::fill (c.sumImag.get(), c.sumImag.get() + 2 * rows, 0.0f);

    const auto bins = c.bins;
    const auto* filterReal = c.filters->real.get();
    const auto* filterImag = c.filters->imag.get();
    for (int p = 0; p < c.partitions; ++p)
    {
        const auto slot = (size_t) ((c.newestSlot - p + c.partitions) % c.partitions);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto* __restrict xr = c.historyReal.get() + slot * slotSize + (size_t) ch * rows;
            const auto* __restrict xi = c.historyImag.get() + slot * slotSize + (size_t) ch * rows;
            const auto* __restrict hr = filterReal + (size_t) p * slotSize + (size_t) ch * rows;
            const auto* __restrict hi = filterImag + (size_t) p * slotSize + (size_t) ch * rows;
            const auto sum = spatial::sn3d::isOddLeftRight (ch) ? rows : 0;
            multiplyAdd (xr, xi, hr, hi, c.sumReal.get() + sum, c.sumImag.get() + sum, bins);
        }
    }

    for (size_t sum = 0; sum < 2; ++sum)
    {
        const auto* __restrict re = c.sumReal.get() + sum * rows;
        const auto* __restrict im = c.sumImag.get() + sum * rows;
        auto* __restrict out = c.sumSpectra.get() + sum * 2 * rows;
        for (int k = 0; k < bins; ++k)
        {
            out[2 * k] = re[k];
            out[2 * k + 1] = im[k];
        }
    }

    fftwf_execute (c.inverse.get());

    const auto* even = c.sumTime.get() + blockSize;
    const auto* odd = c.sumTime.get() + c.fftSize + blockSize;
    for (int n = 0; n < blockSize; ++n)
    {
        c.outputLeft[(size_t) n] = even[n] + odd[n];
        c.outputRight[(size_t) n] = even[n] - odd[n];
    }
}
