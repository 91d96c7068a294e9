#include "spatial/FieldRotation.h"

#include "spatial/LeastSquares.h"
#include "spatial/Sn3dHarmonics.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace spatial
{
    namespace
    {
        constexpr double degrees = 3.14159265358979323846 / 180.0;

        Rotation3 product (const Rotation3& a, const Rotation3& b) noexcept
        {
            Rotation3 p {};

            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    for (int k = 0; k < 3; ++k)
                        p[(size_t) r][(size_t) c] += a[(size_t) r][(size_t) k] * b[(size_t) k][(size_t) c];

            return p;
        }

        /** The directions the harmonics' matrix is fitted on, and the fit: P = Y^T (Y Y^T)^-1, where Y holds the
            harmonics of each direction in a column. For the turned directions' harmonics T, the matrix is T P.
            A Fibonacci lattice of 48 points: spread evenly enough that Y Y^T is far from singular.
        */
        struct HarmonicFit
        {
            static constexpr int numDirections = 48;
            static constexpr int n = maxAmbisonicChannels;

            std::array<std::array<double, 3>, numDirections> directions {};
            std::array<double, (size_t) numDirections * n> pseudoInverse {}; // numDirections x n

            HarmonicFit()
            {
                const auto goldenAngle = 3.14159265358979323846 * (3.0 - std::sqrt (5.0));
                std::vector<double> gram ((size_t) n * n, 0.0), harmonics ((size_t) n * numDirections);

                for (int k = 0; k < numDirections; ++k)
                {
                    const auto z = 1.0 - (2.0 * k + 1.0) / numDirections;
                    const auto radius = std::sqrt (1.0 - z * z);
                    auto& d = directions[(size_t) k];
                    d = { radius * std::cos (goldenAngle * k), radius * std::sin (goldenAngle * k), z };

                    double h[n];
                    sn3d::ofDirection (d[0], d[1], d[2], h);

                    for (int a = 0; a < n; ++a)
                        harmonics[(size_t) (a * numDirections + k)] = h[a];
                }

                for (int a = 0; a < n; ++a)
                    for (int b = 0; b < n; ++b)
                        for (int k = 0; k < numDirections; ++k)
                            gram[(size_t) (a * n + b)] += harmonics[(size_t) (a * numDirections + k)]
                                                          * harmonics[(size_t) (b * numDirections + k)];

                // X = (Y Y^T)^-1 Y, and P = X^T since Y Y^T is symmetric.
                [[maybe_unused]] const auto solved = leastsquares::solveInPlace (gram, harmonics, n, numDirections);
                jassert (solved);

                for (int a = 0; a < n; ++a)
                    for (int k = 0; k < numDirections; ++k)
                        pseudoInverse[(size_t) (k * n + a)] = harmonics[(size_t) (a * numDirections + k)];
            }
        };

        const HarmonicFit& theFit()
        {
            static const HarmonicFit fit;
            return fit;
        }
    }

    Rotation3 headRotation (double yawDegrees, double pitchDegrees, double rollDegrees) noexcept
    {
        const auto cy = std::cos (yawDegrees * degrees), sy = std::sin (yawDegrees * degrees);
        const auto cp = std::cos (-pitchDegrees * degrees), sp = std::sin (-pitchDegrees * degrees);
        const auto cr = std::cos (rollDegrees * degrees), sr = std::sin (rollDegrees * degrees);

        const Rotation3 yaw { { { cy, -sy, 0.0 }, { sy, cy, 0.0 }, { 0.0, 0.0, 1.0 } } };
        const Rotation3 pitch { { { cp, 0.0, sp }, { 0.0, 1.0, 0.0 }, { -sp, 0.0, cp } } };
        const Rotation3 roll { { { 1.0, 0.0, 0.0 }, { 0.0, cr, -sr }, { 0.0, sr, cr } } };
        return product (product (yaw, pitch), roll);
    }

    Rotation3 headRelative (double yawDegrees, double pitchDegrees, double rollDegrees) noexcept
    {
        const auto r = headRotation (yawDegrees, pitchDegrees, rollDegrees);
        Rotation3 t {};

        for (size_t i = 0; i < 3; ++i)
            for (size_t j = 0; j < 3; ++j)
                t[i][j] = r[j][i];

        return t;
    }

    //==============================================================================
    FieldRotation::FieldRotation()
    {
        theFit(); // worked out here, off the audio thread
    }

    void FieldRotation::prepare (int newOrder, int maximumBlockSize)
    {
        order = juce::jlimit (1, maxAmbisonicOrder, newOrder);
        capacity = std::max (1, maximumBlockSize);
        dry.assign ((size_t) (numAmbisonicChannels (order) - 1) * (size_t) capacity, 0.0f);
        glide.assign ((size_t) capacity, 0.0f);
        reset();
    }

    void FieldRotation::reset() noexcept
    {
        hasLast = false;
        lastWasNone = true;
    }

    void FieldRotation::harmonicMatrix (const Rotation3& rotation, HarmonicMatrix& matrix) noexcept
    {
        constexpr auto n = maxAmbisonicChannels;
        const auto& fit = theFit();
        matrix.fill (0.0);
        matrix[0] = 1.0;

        for (int k = 0; k < HarmonicFit::numDirections; ++k)
        {
            const auto& d = fit.directions[(size_t) k];
            double turned[3];

            for (size_t r = 0; r < 3; ++r)
                turned[r] = rotation[r][0] * d[0] + rotation[r][1] * d[1] + rotation[r][2] * d[2];

            double h[n];
            sn3d::ofDirection (turned[0], turned[1], turned[2], h);
            const auto* p = fit.pseudoInverse.data() + (size_t) k * n;

            // Only within an order: between orders the fit's terms are rounding, and the true matrix is 0.
            for (int l = 1; l <= sn3d::maxOrder; ++l)
                for (int a = l * l; a < (l + 1) * (l + 1); ++a)
                    for (int b = l * l; b < (l + 1) * (l + 1); ++b)
                        matrix[(size_t) (a * n + b)] += h[a] * p[b];
        }
    }

    void FieldRotation::process (float* const* channels, int numSamples, const Rotation3& rotation) noexcept
    {
        if (numSamples <= 0 || capacity == 0)
            return;

        constexpr auto n = maxAmbisonicChannels;
        const auto none = rotation == noRotation;

        if (none && lastWasNone)
        {
            hasLast = true;
            return;
        }

        // No rotation is the identity exactly, so a glide back to it ends where an unturned field is.
        static constexpr auto identity = []
        {
            decltype (next) m {};

            for (int c = 0; c < n; ++c)
                m[(size_t) (c * n + c)] = 1.0f;

            return m;
        }();

        if (none)
        {
            next = identity;
        }
        else
        {
            HarmonicMatrix matrix;
            harmonicMatrix (rotation, matrix);
            std::transform (matrix.begin(), matrix.end(), next.begin(), [] (double m) { return (float) m; });
        }

        if (! hasLast)
            last = next;
        else if (lastWasNone)
            last = identity;

        const auto moving = last != next;
        const auto numChannels = numAmbisonicChannels (order);

        // A call longer than the scratch space is turned in pieces, the glide running across the whole call.
        for (int done = 0; done < numSamples; done += capacity)
        {
            const auto count = std::min (capacity, numSamples - done);

            for (int c = 1; c < numChannels; ++c)
                std::copy (channels[c] + done, channels[c] + done + count, dry.data() + (size_t) (c - 1) * (size_t) capacity);

            for (int k = 0; k < count; ++k)
                glide[(size_t) k] = (float) (done + k + 1) / (float) numSamples;

            for (int l = 1; l <= order; ++l)
            {
                const auto first = l * l, end = (l + 1) * (l + 1);

                for (int a = first; a < end; ++a)
                {
                    auto* out = channels[a] + done;
                    std::fill (out, out + count, 0.0f);

                    for (int b = first; b < end; ++b)
                    {
                        const auto* in = dry.data() + (size_t) (b - 1) * (size_t) capacity;
                        const auto to = next[(size_t) (a * n + b)];

                        if (! moving)
                        {
                            for (int k = 0; k < count; ++k)
                                out[k] += to * in[k];

                            continue;
                        }

                        const auto from = last[(size_t) (a * n + b)];
                        const auto step = to - from;
                        const auto* t = glide.data();

                        for (int k = 0; k < count; ++k)
                            out[k] += (from + t[k] * step) * in[k];
                    }
                }
            }
        }

        last = next;
        lastWasNone = none;
        hasLast = true;
    }
}
