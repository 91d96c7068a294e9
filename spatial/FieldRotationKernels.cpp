// The field rotation's mixing, per instruction set: Highway's foreach_target includes this file once per set, so
// everything between HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE is compiled for each of them, and the part
// under HWY_ONCE picks one at run time, as the voice's kernels and the AmbiX encoder do.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "spatial/FieldRotationKernels.cpp"

#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS HWY_SSSE3
#endif

#include <hwy/foreach_target.h> // must come before highway.h

#include <hwy/highway.h>

#include "spatial/FieldRotationKernels.h"

HWY_BEFORE_NAMESPACE();

namespace fieldrotationkernels
{
    namespace HWY_NAMESPACE
    {
        namespace hn = hwy::HWY_NAMESPACE;

        /** One order's channels, first to end, each the sum of that order's dry channels times its row of the
            matrix, the row gliding from `from` to `to` by glide[k] at sample k when glide is given.
        */
        void MixOrder (const MixArguments& m, int first, int end)
        {
            const hn::ScalableTag<float> df;
            const auto lanes = (int) hn::Lanes (df);
            const auto n = m.matrixSize;
            const auto whole = m.numSamples / lanes * lanes;

            for (int a = first; a < end; ++a)
            {
                auto* out = m.out[a];
                const auto* to = m.to + a * n;
                const auto* from = m.from + a * n;

                for (int k = 0; k < whole; k += lanes)
                {
                    auto sum = hn::Zero (df);

                    if (m.glide != nullptr)
                    {
                        const auto t = hn::LoadU (df, m.glide + k);

                        for (int b = first; b < end; ++b)
                        {
                            const auto m0 = hn::Set (df, from[b]);
                            const auto coefficient = hn::MulAdd (t, hn::Set (df, to[b] - from[b]), m0);
                            sum = hn::MulAdd (coefficient, hn::LoadU (df, m.dry[b] + k), sum);
                        }
                    }
                    else
                    {
                        for (int b = first; b < end; ++b)
                            sum = hn::MulAdd (hn::Set (df, to[b]), hn::LoadU (df, m.dry[b] + k), sum);
                    }

                    hn::StoreU (sum, df, out + k);
                }

                for (int k = whole; k < m.numSamples; ++k)
                {
                    auto sum = 0.0f;

                    for (int b = first; b < end; ++b)
                    {
                        const auto coefficient = m.glide != nullptr ? from[b] + m.glide[k] * (to[b] - from[b]) : to[b];
                        sum += coefficient * m.dry[b][k];
                    }

                    out[k] = sum;
                }
            }
        }

        void Mix (const MixArguments& m)
        {
            for (int l = 1; l <= m.order; ++l)
                MixOrder (m, l * l, (l + 1) * (l + 1));
        }
    } // namespace HWY_NAMESPACE
} // namespace fieldrotationkernels

HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace fieldrotationkernels
{
    HWY_EXPORT (Mix);

    void mix (const MixArguments& arguments) noexcept
    {
        if (arguments.numSamples > 0)
            HWY_DYNAMIC_DISPATCH (Mix) (arguments);
    }
}

#endif
