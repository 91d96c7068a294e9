// The voice's vector kernels. Highway's foreach_target includes this file once per instruction set, so
// everything between HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE is compiled for each of them, and the
// part under HWY_ONCE picks one at run time.
//
// Built with -ffp-contract=off: a fused multiply-add rounds once where the per-sample formulas round twice,
// and the filter and gain steps must round exactly as they are written. Only inside the elementary
// functions (Highway's own sin, cos, exp and tanh) is fusing part of the algorithm.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "voice/VoiceKernels.cpp"

// SSSE3 would only be one more copy of the code: processors with it and without SSE4 take the baseline.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS HWY_SSSE3
#endif

#include <hwy/foreach_target.h> // must come before highway.h

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include "voice/VoiceKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

HWY_BEFORE_NAMESPACE();

namespace voicekernels
{
    namespace HWY_NAMESPACE
    {
        namespace hn = hwy::HWY_NAMESPACE;

        using DD = hn::ScalableTag<double>;
        using DF = hn::ScalableTag<float>;
        using DH = hn::Rebind<float, DD>; // as many floats as a vector holds doubles

        using VD = hn::Vec<DD>;
        using VH = hn::Vec<DH>;

        constexpr double twoPi = 6.283185307179586;
        constexpr double pi = 3.141592653589793;
        constexpr double ln2 = 0.6931471805599453;
        constexpr float minCutoffHz = 30.0f;

        /** tan(x) for x in [0, pi/2), in double, with one division. Cephes' rational approximation on
            [0, pi/4]; above that, tan x = 1 / tan (pi/2 - x), with pi/2 in two parts so that the reflection
            loses nothing. Within 5e-16 relative of the library's tan on the cutoffs the filter can be given,
            so the float coefficient rounds to the same value.
        */
        HWY_INLINE VD tanOfPositive (DD d, VD x)
        {
            const auto reflect = hn::Gt (x, hn::Set (d, 0.78539816339744830962));
            const auto reflected =
                hn::Add (hn::Sub (hn::Set (d, 1.5707963267948966), x), hn::Set (d, 6.123233995736766e-17));
            const auto y = hn::IfThenElse (reflect, reflected, x);
            const auto z = hn::Mul (y, y);

            auto p =
                hn::Add (hn::Mul (hn::Set (d, -1.30936939181383777646e4), z), hn::Set (d, 1.15351664838587416140e6));
            p = hn::Sub (hn::Mul (p, z), hn::Set (d, 1.79565251976484877988e7));

            auto q = hn::Add (z, hn::Set (d, 1.36812963470692954678e4));
            q = hn::Sub (hn::Mul (q, z), hn::Set (d, 1.32089234440210967447e6));
            q = hn::Add (hn::Mul (q, z), hn::Set (d, 2.50083801823357915839e7));
            q = hn::Sub (hn::Mul (q, z), hn::Set (d, 5.38695755929454629881e7));

            const auto num = hn::Add (hn::Mul (y, q), hn::Mul (hn::Mul (y, z), p));
            return hn::Div (hn::IfThenElse (reflect, q, num), hn::IfThenElse (reflect, num, q));
        }

        // The filter's coefficients as the framework's filter computes them when it is given the swept and
        // limited cutoff: fc = powf (2, (filterEnv * env) * 5) * cutoff, limited to [30, highest];
        // g = float (tan (pi * fc / rate)); h = float (1 / (1 + R2 * g + g * g)). Three steps, so that a
        // sweeping chunk can take each over all its samples in turn: every step is a long chain of dependent
        // operations, and a loop of independent samples lets the processor run several of them at once.

        /** The cutoff swept by the envelope values env and limited. */
        HWY_INLINE VH sweptCutoff (const CallSettings& s, VH env)
        {
            const DD dd;
            const DH dh;

            const auto exponent = hn::Mul (hn::Mul (hn::Set (dh, s.filterEnv), env), hn::Set (dh, 5.0f));
            const auto octaves =
                hn::DemoteTo (dh, hn::Exp (dd, hn::Mul (hn::PromoteTo (dd, exponent), hn::Set (dd, ln2))));
            const auto cutoff = hn::Mul (octaves, hn::Set (dh, s.cutoff));
            return hn::Min (hn::Max (cutoff, hn::Set (dh, minCutoffHz)), hn::Set (dh, s.highestCutoff));
        }

        /** The cutoff swept by the envelope values env, raised by the pressures p and limited: the exponent in
            octaves is (filterEnv * env) * 5 + pressureOctaves * p, so a pressure of 0 gives sweptCutoff's value.
        */
        HWY_INLINE VH pressedCutoff (const CallSettings& s, VH env, VH p)
        {
            const DD dd;
            const DH dh;

            auto exponent = hn::Mul (hn::Mul (hn::Set (dh, s.filterEnv), env), hn::Set (dh, 5.0f));
            exponent = hn::Add (exponent, hn::Mul (hn::Set (dh, pressureOctaves), p));
            const auto octaves =
                hn::DemoteTo (dh, hn::Exp (dd, hn::Mul (hn::PromoteTo (dd, exponent), hn::Set (dd, ln2))));
            const auto cutoff = hn::Mul (octaves, hn::Set (dh, s.cutoff));
            return hn::Min (hn::Max (cutoff, hn::Set (dh, minCutoffHz)), hn::Set (dh, s.highestCutoff));
        }

        /** g for a limited cutoff. */
        HWY_INLINE VH coefficientG (const CallSettings& s, VH cutoff)
        {
            const DD dd;
            const DH dh;

            const auto angle =
                hn::Div (hn::Mul (hn::Set (dd, pi), hn::PromoteTo (dd, cutoff)), hn::Set (dd, s.sampleRate));
            return hn::DemoteTo (dh, tanOfPositive (dd, angle));
        }

        /** h for a g. */
        HWY_INLINE VH coefficientH (const CallSettings& s, VH g)
        {
            const DD dd;
            const DH dh;

            const auto r2g = hn::PromoteTo (dd, hn::Mul (hn::Set (dh, s.resonanceReciprocal), g));
            const auto gg = hn::PromoteTo (dd, hn::Mul (g, g));
            const auto one = hn::Set (dd, 1.0);
            return hn::DemoteTo (dh, hn::Div (one, hn::Add (hn::Add (one, r2g), gg)));
        }

        template <typename T> HWY_INLINE void repeatLast (T* values, int numSamples, int count)
        {
            for (int k = numSamples; k < count; ++k)
                values[k] = values[numSamples - 1];
        }

        HWY_INLINE void addInto (float* destination, const float* values, int numSamples)
        {
            const DF df;
            const auto n = (int) hn::Lanes (df);
            int k = 0;

            for (; k + n <= numSamples; k += n)
                hn::StoreU (hn::Add (hn::LoadU (df, destination + k), hn::Load (df, values + k)), df, destination + k);

            for (; k < numSamples; ++k)
                destination[k] += values[k];
        }

        /** sin and cos of a small angle (well below 0.1 rad) from their Taylor series, which there are exact to
            far below a double's last bit.
        */
        HWY_INLINE void smallAngleSinCos (DD d, VD x, VD& sine, VD& cosine)
        {
            const auto x2 = hn::Mul (x, x);

            auto sp = hn::Add (hn::Set (d, 1.0 / 120.0), hn::Mul (x2, hn::Set (d, -1.0 / 5040.0)));
            sp = hn::Add (hn::Set (d, -1.0 / 6.0), hn::Mul (x2, sp));
            sine = hn::Add (x, hn::Mul (hn::Mul (x, x2), sp));

            auto cp = hn::Add (hn::Set (d, -1.0 / 720.0), hn::Mul (x2, hn::Set (d, 1.0 / 40320.0)));
            cp = hn::Add (hn::Set (d, 1.0 / 24.0), hn::Mul (x2, cp));
            cp = hn::Add (hn::Set (d, -0.5), hn::Mul (x2, cp));
            cosine = hn::Add (hn::Set (d, 1.0), hn::Mul (x2, cp));
        }

        /** Fills the table with sin and cos of scale * (k * step), unless it holds that step already. */
        HWY_INLINE void updateTable (RotationTable& table, double step, double scale)
        {
            if (std::equal_to<double>() (table.step, step))
                return;

            const DD dd;
            const auto nd = (int) hn::Lanes (dd);

            for (int i = 0; i < maxChunkSize; i += nd)
            {
                const auto angle =
                    hn::Mul (hn::Set (dd, scale), hn::Mul (hn::Iota (dd, (double) i), hn::Set (dd, step)));
                hn::Store (hn::Sin (dd, angle), dd, table.sine + i);
                hn::Store (hn::Cos (dd, angle), dd, table.cosine + i);
            }

            table.step = step;
        }

        /** sin and cos of a + d from those of a and a small d: the angle-sum formulas. */
        struct Rotation
        {
            VD sinStart, cosStart;

            HWY_INLINE void at (DD d, VD offset, VD& sine, VD& cosine) const
            {
                VD s, c;
                smallAngleSinCos (d, offset, s, c);
                by (s, c, sine, cosine);
            }

            /** Turned on by the angle whose sine and cosine are s and c. */
            HWY_INLINE void by (VD s, VD c, VD& sine, VD& cosine) const
            {
                sine = hn::Add (hn::Mul (sinStart, c), hn::Mul (cosStart, s));
                cosine = hn::Sub (hn::Mul (cosStart, c), hn::Mul (sinStart, s));
            }
        };

        HWY_INLINE Rotation rotationFrom (DD d, double angle)
        {
            const auto a = hn::Set (d, angle);
            return { hn::Set (d, hn::GetLane (hn::Sin (d, a))), hn::Set (d, hn::GetLane (hn::Cos (d, a))) };
        }

        /** The angles at a chunk's first sample whose sine and cosine are taken exactly, all in one go. */
        struct StartAngles
        {
            static constexpr int capacity = 8; // at least the most doubles a vector holds

            alignas (64) double angle[capacity] = {};
            alignas (64) double sine[capacity];
            alignas (64) double cosine[capacity];
            int count = 0;

            int add (double a)
            {
                angle[count] = a;
                return count++;
            }

            HWY_INLINE void evaluate (DD d)
            {
                const auto n = (int) hn::Lanes (d);

                for (int i = 0; i < count; i += n)
                {
                    const auto a = hn::Load (d, angle + i);
                    hn::Store (hn::Sin (d, a), d, sine + i);
                    hn::Store (hn::Cos (d, a), d, cosine + i);
                }
            }

            HWY_INLINE Rotation rotation (DD d, int index) const
            {
                return { hn::Set (d, sine[index]), hn::Set (d, cosine[index]) };
            }
        };

        /** One oscillator's waveform at each phase of the chunk: saw 2p - 1 and sine sin (2 pi p) in double,
            square +1 below half a cycle and -1 from there, any other index a saw.
        */
        HWY_INLINE void oscillator (int waveform, const double* phase, double step, RotationTable& table,
                                    const StartAngles& starts, int startIndex, float* out, int count)
        {
            const DD dd;
            const DH dh;
            const auto n = (int) hn::Lanes (dd);

            if (waveform == 2)
            {
                // The phase of sample k is the first one plus k steps, less whole cycles, to within k roundings
                // of the running sum; the sine is carried from the first sample's by the angle-sum formulas.
                updateTable (table, step, twoPi);
                const auto start = starts.rotation (dd, startIndex);

                for (int i = 0; i < count; i += n)
                {
                    VD sine, cosine;
                    start.by (hn::Load (dd, table.sine + i), hn::Load (dd, table.cosine + i), sine, cosine);
                    hn::Store (hn::DemoteTo (dh, sine), dh, out + i);
                }

                return;
            }

            for (int i = 0; i < count; i += n)
            {
                const auto p = hn::Load (dd, phase + i);
                const auto v = waveform == 1 ? hn::IfThenElse (hn::Lt (p, hn::Set (dd, 0.5)), hn::Set (dd, 1.0),
                                                               hn::Set (dd, -1.0))
                                             : hn::Sub (hn::Mul (hn::Set (dd, 2.0), p), hn::Set (dd, 1.0));
                hn::Store (hn::DemoteTo (dh, v), dh, out + i);
            }
        }

        /** The orbit position published from each angle of the chunk:
                phi = 0.9 sin (0.91 voiceIndex + 0.63 theta), c = cos phi,
                x = float (cos theta * c) * spread, y = float (sin phi) * spread,
                z = (float (sin theta * c) * spread) * depth,
            in double until each coordinate is taken to float (the square-root pan magnifies an error in x near
            the edges). Within a chunk the angle turns by a few thousandths of a radian, so the sines and cosines
            are taken exactly at the chunk's first angle and carried to the others with the angle-sum formulas;
            a chunk in which the angle wraps (or starts more than a turn round) takes them all exactly.
        */
        HWY_INLINE bool orbitTurnsSmoothly (const VoiceChunk& chunk)
        {
            const auto* theta = chunk.theta;
            auto smooth = theta[chunk.numSamples - 1] - theta[0] < 0.1;

            for (int k = 1; k < chunk.numSamples && smooth; ++k)
                smooth = theta[k] >= theta[k - 1];

            return smooth;
        }

        /** Whether a lifted height angle moves little enough within the chunk to be carried from its middle
            sample: it moves by at most the orbit's own height's change plus (liftAngle + 0.9) times the lift's,
            and under 0.2 radians each way the small-angle series is exact to some 1e-12. A slide that ramps
            across much of its range (a jump of the MIDI, not its steps) takes it exactly at every sample.
        */
        HWY_INLINE bool liftMovesLittle (const CallSettings& s, const VoiceChunk& chunk)
        {
            const auto* lift = chunk.lift;
            const auto [lowest, highest] = std::minmax_element (lift, lift + chunk.numSamples);
            const auto heightMoves = 0.9 * 0.63 * s.orbitStep * chunk.numSamples;
            return heightMoves + (liftAngle + 0.9) * (double) (*highest - *lowest) < 0.2;
        }

        /** The lifted height angle at one sample of the chunk, worked out on its own. */
        double liftedAngleAt (const CallSettings& s, const VoiceChunk& chunk, int k)
        {
            const auto phi = 0.9 * std::sin (0.91 * s.voiceIndex + 0.63 * chunk.theta[k]);
            const auto lift = (double) chunk.lift[k];
            return phi + (lift * liftAngle - std::abs (lift) * phi);
        }

        HWY_INLINE void orbitPositions (const CallSettings& s, VoiceChunk& chunk, RotationTables& tables, bool smooth,
                                        const StartAngles& starts, int thetaIndex, int heightIndex, int liftedIndex,
                                        int count)
        {
            const DD dd;
            const DH dh;
            const auto nd = (int) hn::Lanes (dd);

            const auto heightPhase = hn::Set (dd, 0.91 * s.voiceIndex);
            const auto heightRate = hn::Set (dd, 0.63);
            const auto heightDepth = hn::Set (dd, 0.9);
            const auto spread = hn::Set (dh, s.spread);
            const auto depth = hn::Set (dh, s.depth);

            const auto exactHeightAngle = [&] (VD t)
            { return hn::Mul (heightDepth, hn::Sin (dd, hn::Add (heightPhase, hn::Mul (heightRate, t)))); };

            const auto store = [&] (int i, VD sinTheta, VD cosTheta, VD sinPhi, VD cosPhi)
            {
                hn::Store (hn::Mul (hn::DemoteTo (dh, hn::Mul (cosTheta, cosPhi)), spread), dh, chunk.x + i);
                hn::Store (hn::Mul (hn::DemoteTo (dh, sinPhi), spread), dh, chunk.y + i);
                hn::Store (hn::Mul (hn::Mul (hn::DemoteTo (dh, hn::Mul (sinTheta, cosPhi)), spread), depth), dh,
                           chunk.z + i);
            };

            const auto* theta = chunk.theta;

            // A slide draws the height angle towards the pole it points at. Where it moves fast (liftMovesLittle),
            // the height angle is taken exactly at every sample, and the angle round the orbit is carried, or
            // taken exactly in a chunk that wraps; otherwise it is carried as below.
            if (chunk.lifted && liftedIndex < 0)
            {
                const auto pole = hn::Set (dd, liftAngle);

                if (smooth)
                    updateTable (tables.orbit, s.orbitStep, 1.0);

                const auto turn = smooth ? starts.rotation (dd, thetaIndex) : Rotation { hn::Zero (dd), hn::Zero (dd) };

                for (int i = 0; i < count; i += nd)
                {
                    const auto t = hn::Load (dd, theta + i);
                    const auto phi = exactHeightAngle (t);
                    const auto lift = hn::PromoteTo (dd, hn::Load (dh, chunk.lift + i));
                    const auto lifted = hn::Add (phi, hn::Sub (hn::Mul (lift, pole), hn::Mul (hn::Abs (lift), phi)));
                    VD sinTheta, cosTheta;

                    if (smooth)
                    {
                        turn.by (hn::Load (dd, tables.orbit.sine + i), hn::Load (dd, tables.orbit.cosine + i), sinTheta,
                                 cosTheta);
                    }
                    else
                    {
                        sinTheta = hn::Sin (dd, t);
                        cosTheta = hn::Cos (dd, t);
                    }

                    store (i, sinTheta, cosTheta, hn::Sin (dd, lifted), hn::Cos (dd, lifted));
                }

                return;
            }

            if (! smooth)
            {
                for (int i = 0; i < count; i += nd)
                {
                    const auto t = hn::Load (dd, theta + i);
                    const auto phi = exactHeightAngle (t);
                    store (i, hn::Sin (dd, t), hn::Cos (dd, t), hn::Sin (dd, phi), hn::Cos (dd, phi));
                }

                return;
            }

            // Sample k's angle is the first one plus k steps, to within k roundings of the running sum: some
            // 1e-14 radians, far below what a float coordinate can show.
            updateTable (tables.orbit, s.orbitStep, 1.0);
            updateTable (tables.height, s.orbitStep, 0.63);

            const auto turn = starts.rotation (dd, thetaIndex);
            const auto rise = starts.rotation (dd, heightIndex);
            const auto phi0 = 0.9 * hn::GetLane (rise.sinStart);

            // A lifted height is carried from the chunk's middle sample, where its sine and cosine were taken.
            const auto lifting = liftedIndex >= 0;
            const auto tilt = lifting ? starts.rotation (dd, liftedIndex) : rotationFrom (dd, phi0);
            const auto tiltFrom = lifting ? starts.angle[liftedIndex] : phi0;
            const auto pole = hn::Set (dd, liftAngle);

            for (int i = 0; i < count; i += nd)
            {
                VD sinTheta, cosTheta, sinHeight, cosHeight, sinPhi, cosPhi;
                turn.by (hn::Load (dd, tables.orbit.sine + i), hn::Load (dd, tables.orbit.cosine + i), sinTheta,
                         cosTheta);
                rise.by (hn::Load (dd, tables.height.sine + i), hn::Load (dd, tables.height.cosine + i), sinHeight,
                         cosHeight);

                // The height angle does not move by a fixed step; it moves little, so its own sine and cosine
                // are carried from the chunk's first sample by the small-angle series.
                auto phi = hn::Mul (heightDepth, sinHeight);

                if (lifting)
                {
                    const auto lift = hn::PromoteTo (dd, hn::Load (dh, chunk.lift + i));
                    phi = hn::Add (phi, hn::Sub (hn::Mul (lift, pole), hn::Mul (hn::Abs (lift), phi)));
                }

                tilt.at (dd, hn::Sub (phi, hn::Set (dd, tiltFrom)), sinPhi, cosPhi);

                // The height itself, where it is heard, exactly as a chunk that wraps takes it (x and z keep
                // the carried values the pan has always used).
                if (s.exactHeight && ! lifting)
                    sinPhi = hn::Sin (dd, exactHeightAngle (hn::Load (dd, theta + i)));

                store (i, sinTheta, cosTheta, sinPhi, cosPhi);
            }
        }

        void PrepareVoiceChunk (const CallSettings& s, VoiceChunk& chunk, RotationTables& tables)
        {
            const DD dd;
            const DH dh;
            const DF df;
            const auto nd = (int) hn::Lanes (dd);
            const auto nf = (int) hn::Lanes (df);

            const auto numSamples = chunk.numSamples;

            if (numSamples <= 0)
                return;

            // Whole vectors of floats: the tail past numSamples repeats the last sample and is thrown away.
            const auto count = (numSamples + nf - 1) / nf * nf;

            repeatLast (chunk.phase1, numSamples, count);
            repeatLast (chunk.phase2, numSamples, count);
            repeatLast (chunk.envelope, numSamples, count);
            repeatLast (chunk.random, numSamples, count);

            if (chunk.pressed)
                repeatLast (chunk.pressure, numSamples, count);

            if (chunk.lifted)
                repeatLast (chunk.lift, numSamples, count);

            // The sines and cosines the chunk starts from, taken together.
            StartAngles starts;
            const auto smooth = chunk.orbitTurns && orbitTurnsSmoothly (chunk);
            const auto thetaIndex = smooth ? starts.add (chunk.theta[0]) : -1;
            const auto heightIndex = smooth ? starts.add (0.91 * s.voiceIndex + 0.63 * chunk.theta[0]) : -1;
            const auto liftedIndex = smooth && chunk.lifted && liftMovesLittle (s, chunk)
                                       ? starts.add (liftedAngleAt (s, chunk, numSamples / 2))
                                       : -1;
            const auto phase1Index = s.waveform1 == 2 ? starts.add (twoPi * chunk.phase1[0]) : -1;
            const auto phase2Index = s.waveform2 == 2 ? starts.add (twoPi * chunk.phase2[0]) : -1;
            starts.evaluate (dd);

            if (chunk.orbitTurns)
            {
                repeatLast (chunk.theta, numSamples, count);
                orbitPositions (s, chunk, tables, smooth, starts, thetaIndex, heightIndex, liftedIndex, count);
            }

            alignas (64) float osc1[maxChunkSize];
            alignas (64) float osc2[maxChunkSize];
            oscillator (s.waveform1, chunk.phase1, s.phaseStep1, tables.phase1, starts, phase1Index, osc1, count);
            oscillator (s.waveform2, chunk.phase2, s.phaseStep2, tables.phase2, starts, phase2Index, osc2, count);

            // Mix in exactly the written order: o1 + (o2 - o1) * oscMix, then the noise as 2r * noise - noise,
            // and the drive's tanh.
            {
                const auto oscMix = hn::Set (df, s.oscMix);
                const auto noise = hn::Set (df, s.noise);
                const auto driveGain = hn::Set (df, s.driveGain);

                for (int i = 0; i < count; i += nf)
                {
                    const auto o1 = hn::Load (df, osc1 + i);
                    const auto r = hn::Load (df, chunk.random + i);
                    auto mix = hn::Sub (hn::Load (df, osc2 + i), o1);
                    mix = hn::Mul (mix, oscMix);
                    mix = hn::Add (mix, o1);
                    mix = hn::Add (mix, hn::Mul (hn::Add (r, r), noise));
                    mix = hn::Sub (mix, noise);
                    hn::Store (hn::Tanh (df, hn::Mul (mix, driveGain)), df, chunk.driven + i);
                }
            }

            // The cutoff follows the envelope, so it only changes while the envelope moves: through a
            // sustain, or with no sweep at all, one set of coefficients serves the whole chunk.
            const std::equal_to<float> same;
            auto steady = true;

            if (! same (s.filterEnv, 0.0f))
                for (int k = 1; k < numSamples && steady; ++k)
                    steady = same (chunk.envelope[k], chunk.envelope[0]);

            if (steady && ! chunk.pressed)
            {
                const auto g = coefficientG (s, sweptCutoff (s, hn::Set (dh, chunk.envelope[0])));
                const auto h = coefficientH (s, g);

                for (int i = 0; i < count; i += nd)
                {
                    hn::Store (g, dh, chunk.g + i);
                    hn::Store (h, dh, chunk.h + i);
                }
            }
            else if (! chunk.pressed)
            {
                alignas (64) float cutoffs[maxChunkSize];

                for (int i = 0; i < count; i += nd)
                    hn::Store (sweptCutoff (s, hn::Load (dh, chunk.envelope + i)), dh, cutoffs + i);

                for (int i = 0; i < count; i += nd)
                    hn::Store (coefficientG (s, hn::Load (dh, cutoffs + i)), dh, chunk.g + i);

                for (int i = 0; i < count; i += nd)
                    hn::Store (coefficientH (s, hn::Load (dh, chunk.g + i)), dh, chunk.h + i);
            }
            else
            {
                // The stretches of the pressure the cutoff hears: where each begins, and its pressure.
                alignas (64) float stretchPressure[maxChunkSize + 8];
                int stretchStart[maxChunkSize + 2];
                int numStretches = 0;

                if (chunk.firstStretch > 0)
                {
                    stretchStart[numStretches] = 0;
                    stretchPressure[numStretches++] = chunk.heldPressure;
                }

                for (int k = chunk.firstStretch; k < numSamples; k += cutoffStretch)
                {
                    stretchStart[numStretches] = k;
                    stretchPressure[numStretches++] = chunk.pressure[k];
                }

                stretchStart[numStretches] = count; // the last stretch runs on through the vector's tail

                if (steady)
                {
                    // A steady envelope: one set of coefficients a stretch, all worked out together.
                    alignas (64) float stretchG[maxChunkSize + 8];
                    alignas (64) float stretchH[maxChunkSize + 8];
                    const auto stretchCount = (numStretches + nd - 1) / nd * nd;
                    repeatLast (stretchPressure, numStretches, stretchCount);
                    const auto env = hn::Set (dh, chunk.envelope[0]);

                    for (int i = 0; i < stretchCount; i += nd)
                    {
                        const auto g = coefficientG (s, pressedCutoff (s, env, hn::Load (dh, stretchPressure + i)));
                        hn::Store (g, dh, stretchG + i);
                        hn::Store (coefficientH (s, g), dh, stretchH + i);
                    }

                    for (int r = 0; r < numStretches; ++r)
                    {
                        std::fill (chunk.g + stretchStart[r], chunk.g + stretchStart[r + 1], stretchG[r]);
                        std::fill (chunk.h + stretchStart[r], chunk.h + stretchStart[r + 1], stretchH[r]);
                    }
                }
                else
                {
                    alignas (64) float cutoffPressure[maxChunkSize];
                    alignas (64) float cutoffs[maxChunkSize];

                    for (int r = 0; r < numStretches; ++r)
                        std::fill (cutoffPressure + stretchStart[r], cutoffPressure + stretchStart[r + 1],
                                   stretchPressure[r]);

                    for (int i = 0; i < count; i += nd)
                        hn::Store (pressedCutoff (s, hn::Load (dh, chunk.envelope + i), hn::Load (dh, cutoffPressure + i)),
                                   dh, cutoffs + i);

                    for (int i = 0; i < count; i += nd)
                        hn::Store (coefficientG (s, hn::Load (dh, cutoffs + i)), dh, chunk.g + i);

                    for (int i = 0; i < count; i += nd)
                        hn::Store (coefficientH (s, hn::Load (dh, chunk.g + i)), dh, chunk.h + i);
                }
            }
        }

        /** A pressed chunk's level: each filtered sample times 1 + its pressure, before the gains. */
        HWY_INLINE void swell (VoiceChunk& chunk, int count)
        {
            if (! chunk.pressed)
                return;

            const DF df;
            const auto one = hn::Set (df, 1.0f);

            for (int i = 0; i < count; i += (int) hn::Lanes (df))
                hn::Store (hn::Mul (hn::Load (df, chunk.filtered + i), hn::Add (one, hn::Load (df, chunk.pressure + i))),
                           df, chunk.filtered + i);
        }

        void FinishVoiceChunk (const CallSettings& s, VoiceChunk& chunk, float* left, float* right)
        {
            const DF df;
            const auto nf = (int) hn::Lanes (df);
            const auto numSamples = chunk.numSamples;

            if (numSamples <= 0 || left == nullptr)
                return;

            const auto count = (numSamples + nf - 1) / nf * nf;
            repeatLast (chunk.filtered, numSamples, count);
            swell (chunk, count);

            if (! chunk.orbitTurns)
            {
                repeatLast (chunk.x, numSamples, count);
                repeatLast (chunk.z, numSamples, count);
            }

            // Amplitude ((env * velocity) * y) * outputGain, the depth gain from z (0.72 far to 1 near, as
            // jmap computes it) and the equal-power square-root pan from x.
            alignas (64) float toLeft[maxChunkSize];
            alignas (64) float toRight[maxChunkSize];
            {
                const auto velocity = hn::Set (df, s.velocity);
                const auto outputGain = hn::Set (df, s.outputGain);
                const auto one = hn::Set (df, 1.0f);
                const auto half = hn::Set (df, 0.5f);

                for (int i = 0; i < count; i += nf)
                {
                    const auto amplitude = hn::Mul (hn::Mul (hn::Mul (hn::Load (df, chunk.envelope + i), velocity),
                                                             hn::Load (df, chunk.filtered + i)),
                                                    outputGain);
                    const auto z = hn::Load (df, chunk.z + i);
                    const auto depthGain = hn::Add (
                        hn::Set (df, 0.72f),
                        hn::Mul (hn::Mul (hn::Set (df, 1.0f - 0.72f), hn::Sub (z, hn::Set (df, -1.0f))), half));
                    const auto out = hn::Mul (depthGain, amplitude);

                    if (right == nullptr)
                    {
                        hn::Store (out, df, toLeft + i);
                    }
                    else
                    {
                        const auto pan = hn::Min (hn::Max (hn::Load (df, chunk.x + i), hn::Neg (one)), one);
                        hn::Store (hn::Mul (out, hn::Sqrt (hn::Mul (hn::Sub (one, pan), half))), df, toLeft + i);
                        hn::Store (hn::Mul (out, hn::Sqrt (hn::Mul (hn::Add (pan, one), half))), df, toRight + i);
                    }
                }
            }

            addInto (left, toLeft, numSamples);

            if (right != nullptr)
                addInto (right, toRight, numSamples);
        }

        // The spatial output's half of FinishVoiceChunk: the same amplitude and depth gain, operation for
        // operation, so that the AmbiX W channel equals the mono render bit for bit. Kept beside it, not
        // shared with it, so that the stereo and mono path stays exactly as it was built and measured.
        void VoiceOutput (const CallSettings& s, VoiceChunk& chunk, float* out)
        {
            const DF df;
            const auto nf = (int) hn::Lanes (df);
            const auto numSamples = chunk.numSamples;

            if (numSamples <= 0)
                return;

            const auto count = (numSamples + nf - 1) / nf * nf;
            repeatLast (chunk.filtered, numSamples, count);
            swell (chunk, count);

            if (! chunk.orbitTurns)
            {
                repeatLast (chunk.x, numSamples, count);
                repeatLast (chunk.y, numSamples, count);
                repeatLast (chunk.z, numSamples, count);
            }

            const auto velocity = hn::Set (df, s.velocity);
            const auto outputGain = hn::Set (df, s.outputGain);
            const auto half = hn::Set (df, 0.5f);

            for (int i = 0; i < count; i += nf)
            {
                const auto amplitude = hn::Mul (
                    hn::Mul (hn::Mul (hn::Load (df, chunk.envelope + i), velocity), hn::Load (df, chunk.filtered + i)),
                    outputGain);
                const auto z = hn::Load (df, chunk.z + i);
                const auto depthGain =
                    hn::Add (hn::Set (df, 0.72f),
                             hn::Mul (hn::Mul (hn::Set (df, 1.0f - 0.72f), hn::Sub (z, hn::Set (df, -1.0f))), half));
                hn::Store (hn::Mul (depthGain, amplitude), df, out + i);
            }

            for (int k = count; k < maxChunkSize; ++k)
                out[k] = out[numSamples - 1];
        }

        void RunFilterLanes (FilterLanes& lanes)
        {
            const DF df;
            constexpr int n = (int) HWY_LANES (float);
            constexpr int groups = maxLanes / n;
            static_assert (groups * n == maxLanes, "the lanes fill whole vectors");

            // The groups are independent, so while one group's step waits on its previous sample the next
            // group's step runs: all sixteen filters cost about what one costs alone.
            hn::Vec<DF> s1[groups], s2[groups], r2[groups];

            for (int j = 0; j < groups; ++j)
            {
                s1[j] = hn::Load (df, lanes.s1 + j * n);
                s2[j] = hn::Load (df, lanes.s2 + j * n);
                r2[j] = hn::Load (df, lanes.resonanceReciprocal + j * n);
            }

            for (int k = 0; k < lanes.numSamples; ++k)
            {
                const auto row = k * maxLanes;

#pragma GCC unroll 16
                for (int j = 0; j < groups; ++j)
                {
                    const auto at = row + j * n;
                    const auto g = hn::Load (df, lanes.g + at);
                    const auto highpass = hn::Mul (
                        hn::Load (df, lanes.h + at),
                        hn::Sub (hn::Sub (hn::Load (df, lanes.driven + at), hn::Mul (s1[j], hn::Add (g, r2[j]))),
                                 s2[j]));
                    const auto bandpass = hn::Add (hn::Mul (highpass, g), s1[j]);
                    s1[j] = hn::Add (hn::Mul (highpass, g), bandpass);
                    const auto lowpass = hn::Add (hn::Mul (bandpass, g), s2[j]);
                    s2[j] = hn::Add (hn::Mul (bandpass, g), lowpass);
                    hn::Store (lowpass, df, lanes.filtered + at);
                }
            }

            for (int j = 0; j < groups; ++j)
            {
                hn::Store (s1[j], df, lanes.s1 + j * n);
                hn::Store (s2[j], df, lanes.s2 + j * n);
            }
        }

        const char* KernelTargetName()
        {
            return hwy::TargetName (HWY_TARGET);
        }
    } // namespace HWY_NAMESPACE
} // namespace voicekernels

HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace voicekernels
{
    HWY_EXPORT (PrepareVoiceChunk);
    HWY_EXPORT (FinishVoiceChunk);
    HWY_EXPORT (RunFilterLanes);
    HWY_EXPORT (VoiceOutput);
    HWY_EXPORT (KernelTargetName);

    void prepareVoiceChunk (const CallSettings& settings, VoiceChunk& chunk, RotationTables& tables)
    {
        HWY_DYNAMIC_DISPATCH (PrepareVoiceChunk) (settings, chunk, tables);
    }

    void finishVoiceChunk (const CallSettings& settings, VoiceChunk& chunk, float* left, float* right)
    {
        HWY_DYNAMIC_DISPATCH (FinishVoiceChunk) (settings, chunk, left, right);
    }

    void voiceOutput (const CallSettings& settings, VoiceChunk& chunk, float* out)
    {
        HWY_DYNAMIC_DISPATCH (VoiceOutput) (settings, chunk, out);
    }

    void runFilterLanes (FilterLanes& lanes)
    {
        HWY_DYNAMIC_DISPATCH (RunFilterLanes) (lanes);
    }

    void chooseInstructionSet()
    {
        // The first dispatch would otherwise detect the processor on the audio thread.
        if (! hwy::GetChosenTarget().IsInitialized())
            hwy::GetChosenTarget().Update (hwy::SupportedTargets());
    }

    bool useInstructionSet (InstructionSet set)
    {
        hwy::SetSupportedTargetsForTest (0);
        const auto available = hwy::SupportedTargets();

        std::int64_t wanted = 0;

        switch (set)
        {
            case InstructionSet::best: wanted = 0; break;
            case InstructionSet::avx2: wanted = HWY_AVX2; break;
            case InstructionSet::sse4: wanted = HWY_SSE4; break;
            case InstructionSet::baseline: wanted = HWY_STATIC_TARGET; break;
        }

        if (wanted != 0 && wanted != HWY_STATIC_TARGET && (available & wanted) == 0)
        {
            hwy::GetChosenTarget().Update (available);
            return false;
        }

        hwy::SetSupportedTargetsForTest (wanted);
        hwy::GetChosenTarget().Update (hwy::SupportedTargets());
        return true;
    }

    const char* instructionSetName()
    {
        return HWY_DYNAMIC_DISPATCH (KernelTargetName)();
    }
} // namespace voicekernels

#endif
