/*
 * Turns an ambisonic field in place by a 3 by 3 rotation, gliding between successive rotations.
 * The head functions build a rotation from angles, and harmonicMatrix expands it into a matrix
 * over the field's channels, using a fit computed once and shared by all instances. process
 * decides whether a call starts, continues or skips a glide, then hands pieces to turn, which
 * copies the input aside and has the vector kernel mix it. prepare must come before process, which
 * does nothing while the capacity is still zero.
 */
#include "spatial/FieldRotation.h"

#include "spatial/FieldRotationKernels.h"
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

        // The result applies b first, then a. It starts zeroed because the loop accumulates into
        // it.
        Rotation3 product (const Rotation3& a, const Rotation3& b) noexcept
        {
            Rotation3 p {};

            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    for (int k = 0; k < 3; ++k)
                        p[(size_t) r][(size_t) c] += a[(size_t) r][(size_t) k] * b[(size_t) k][(size_t) c];

            return p;
        }

        /** Orders 2 and 3 are fitted on 16 directions of a Fibonacci lattice, spread evenly enough that each
            order's harmonics there are far from dependent: for each order l, P_l = Y_l^T (Y_l Y_l^T)^-1, where
            Y_l holds the order's 2l + 1 harmonics of each direction in a column. For the turned directions'
            harmonics T_l, the order's block of the matrix is T_l P_l.
        */
        struct HarmonicFit
        {
            // More directions than the 7 harmonics of order 3, the largest block solved here, so
            // each order's system is overdetermined.
            static constexpr int numDirections = 16;
            static constexpr int n = maxAmbisonicChannels;

            std::array<std::array<double, 3>, numDirections> directions {};
            std::array<double, (size_t) numDirections * n> pseudoInverse {}; // row k: each order's P_l row, by ACN

            HarmonicFit()
            {
                const auto goldenAngle = 3.14159265358979323846 * (3.0 - std::sqrt (5.0));
                std::array<std::array<double, n>, numDirections> harmonics {};

                for (int k = 0; k < numDirections; ++k)
                {
                    // Equal steps in z give each point an equal share of the sphere. z runs from
                    // 0.9375 at k = 0 to -0.9375 at k = 15, so no point falls on a pole and the
                    // radius stays above zero.
                    const auto z = 1.0 - (2.0 * k + 1.0) / numDirections;
                    const auto radius = std::sqrt (1.0 - z * z);
                    auto& d = directions[(size_t) k];
                    d = { radius * std::cos (goldenAngle * k), radius * std::sin (goldenAngle * k), z };
                    sn3d::ofDirection (d[0], d[1], d[2], harmonics[(size_t) k].data());
                }

                for (int l = 2; l <= sn3d::maxOrder; ++l)
                {
                    // An order's channels are contiguous in ACN: order 2 has 5 from channel 4,
                    // order 3 has 7 from channel 9.
                    const auto first = l * l, size = 2 * l + 1;
                    std::vector<double> gram ((size_t) (size * size), 0.0), y ((size_t) (size * numDirections));

                    for (int a = 0; a < size; ++a)
                        for (int k = 0; k < numDirections; ++k)
                            y[(size_t) (a * numDirections + k)] = harmonics[(size_t) k][(size_t) (first + a)];

                    for (int a = 0; a < size; ++a)
                        for (int b = 0; b < size; ++b)
                            for (int k = 0; k < numDirections; ++k)
                                gram[(size_t) (a * size + b)] += y[(size_t) (a * numDirections + k)] * y[(size_t) (b * numDirections + k)];

                    // X = (Y Y^T)^-1 Y, and P = X^T since Y Y^T is symmetric.
                    [[maybe_unused]] const auto solved = leastsquares::solveInPlace (gram, y, size, numDirections);
                    jassert (solved);

                    // The solve left X in y, one row per harmonic; this stores it transposed, one
                    // row per direction. Columns 0 to 3 stay zero, and harmonicMatrix never reads
                    // them.
                    for (int a = 0; a < size; ++a)
                        for (int k = 0; k < numDirections; ++k)
                            pseudoInverse[(size_t) (k * n + first + a)] = y[(size_t) (a * numDirections + k)];
                }
            }
        };

        // A function-local static is built on the first call, once even if threads race. The
        // FieldRotation constructor makes that call early, so process finds the fit ready.
        const HarmonicFit& theFit()
        {
            static const HarmonicFit fit;
            return fit;
        }
    }

    Rotation3 headRotation (double yawDegrees, double pitchDegrees, double rollDegrees) noexcept
    {
        const auto cy = std::cos (yawDegrees * degrees), sy = std::sin (yawDegrees * degrees);
        // The pitch is negated because a positive right-hand turn about y (left) takes front
        // towards down. With pitch +90, sp is -1 and the matrix below takes (1, 0, 0) to (0, 0,
        // 1), straight up.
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

        // A rotation's inverse is its transpose. With yaw +90, a source in front, (1, 0, 0), comes
        // out at (0, -1, 0), on the listener's right.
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
        // W is never mixed and gets no room here: order 3 needs 15 stretches of capacity samples.
        dry.assign ((size_t) (numAmbisonicChannels (order) - 1) * (size_t) capacity, 0.0f);
        glide.assign ((size_t) capacity, 0.0f);
        reset();
    }

    void FieldRotation::reset() noexcept
    {
        // The matrices keep their old contents, which is harmless: with started cleared, the next
        // process call refills `to` before anything reads it.
        started = false;
        target = noRotation;
        glideDone = glideLength = 0;
    }

    void FieldRotation::harmonicMatrix (const Rotation3& rotation, HarmonicMatrix& matrix) noexcept
    {
        constexpr auto n = maxAmbisonicChannels;
        matrix.fill (0.0f);

        // No rotation is the identity exactly, so a glide back to it ends where an unturned field is.
        if (rotation == noRotation)
        {
            for (int c = 0; c < n; ++c)
                matrix[(size_t) (c * n + c)] = 1.0f;

            return;
        }

        matrix[0] = 1.0f;

        // Order 1: the harmonics y, z, x are the direction itself.
        constexpr size_t axisOf[] { 0, 1, 2, 0 }; // ACN 1, 2, 3: y, z, x

        // For yaw +90 by headRotation, the entry for output y from input x is rotation[1][0] = 1:
        // what was in front moves left.
        for (size_t a = 1; a < 4; ++a)
            for (size_t b = 1; b < 4; ++b)
                matrix[a * n + b] = (float) rotation[axisOf[a]][axisOf[b]];

        const auto& fit = theFit();
        std::array<double, (size_t) n * n> sum {};

        for (int k = 0; k < HarmonicFit::numDirections; ++k)
        {
            const auto& d = fit.directions[(size_t) k];
            double turned[3];

            for (size_t r = 0; r < 3; ++r)
                turned[r] = rotation[r][0] * d[0] + rotation[r][1] * d[1] + rotation[r][2] * d[2];

            double h[n];
            sn3d::ofDirection (turned[0], turned[1], turned[2], h);
            const auto* p = fit.pseudoInverse.data() + (size_t) k * n;

            // Adds direction k's share of T_l P_l. Harmonics of different orders are never paired,
            // so those entries stay zero.
            for (int l = 2; l <= sn3d::maxOrder; ++l)
                for (int a = l * l; a < (l + 1) * (l + 1); ++a)
                    for (int b = l * l; b < (l + 1) * (l + 1); ++b)
                        sum[(size_t) (a * n + b)] += h[a] * p[b];
        }

        for (int a = 4; a < n; ++a)
            for (int b = 4; b < n; ++b)
                matrix[(size_t) (a * n + b)] = (float) sum[(size_t) (a * n + b)];
    }

    void FieldRotation::process (float* const* channels, int numSamples, const Rotation3& rotation) noexcept
    {
        if (numSamples <= 0 || capacity == 0)
            return;

        if (! started)
        {
            started = true;
            target = rotation;
            harmonicMatrix (rotation, to);
            glideDone = glideLength = 0;
        }
        else if (glideDone >= glideLength && rotation != target)
        {
            // The previous glide is over here, so `to` is exactly where the field stands and the
            // new glide starts without a jump. A rotation arriving mid-glide is not stored; the
            // first call after the end compares its own.
            from = to;
            target = rotation;
            harmonicMatrix (rotation, to);
            glideDone = 0;
            // A 64-sample call gets a 256-sample glide spread over four calls; a 512-sample call
            // glides over its whole length.
            glideLength = std::max (numSamples, minGlideSamples);
        }

        // Both tests are needed: while a glide back to no rotation still runs, the field must go
        // on being mixed.
        if (glideDone >= glideLength && target == noRotation)
            return;

        // A call longer than the scratch space is turned in pieces.
        for (int done = 0; done < numSamples; done += capacity)
            turn (channels, done, std::min (capacity, numSamples - done));
    }

    void FieldRotation::turn (float* const* channels, int start, int count) noexcept
    {
        const auto numChannels = numAmbisonicChannels (order);
        const auto gliding = glideDone < glideLength;
        std::array<const float*, maxAmbisonicChannels> dryChannels {};
        std::array<float*, maxAmbisonicChannels> out {};

        // The copy is needed because the output overwrites the input, while each output channel
        // sums all the input channels of its order.
        for (int c = 1; c < numChannels; ++c)
        {
            auto* copy = dry.data() + (size_t) (c - 1) * (size_t) capacity;
            std::copy (channels[c] + start, channels[c] + start + count, copy);
            dryChannels[(size_t) c] = copy;
            out[(size_t) c] = channels[c] + start;
        }

        // The + 1 makes the glide's last sample land on 1 exactly. With a length of 256 and calls
        // of 100, the third call starts at 200, reaches 1 at k = 55 and holds it for the remaining
        // 44 samples.
        if (gliding)
            for (int k = 0; k < count; ++k)
                glide[(size_t) k] = (float) std::min (1.0, (double) (glideDone + k + 1) / glideLength);

        fieldrotationkernels::MixArguments arguments;
        arguments.dry = dryChannels.data();
        arguments.out = out.data();
        arguments.numSamples = count;
        arguments.order = order;
        arguments.from = from.data();
        arguments.to = to.data();
        arguments.matrixSize = maxAmbisonicChannels;
        arguments.glide = gliding ? glide.data() : nullptr;
        fieldrotationkernels::mix (arguments);

        // Advancing here lets the next piece or call continue the ramp. The cap makes glideDone
        // equal glideLength at the end, which process takes as the glide being over.
        glideDone = std::min (glideLength, glideDone + count);
    }
}
