// The AmbiX encoder's kernels. Highway's foreach_target includes this file once per instruction set, so
// everything between HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE is compiled for each of them, and the part
// under HWY_ONCE picks one at run time (the same choice the voice's kernels make).
//
// W is the voice's sample added as it is, one float addition per sample: the same addition a mono render
// makes, which is what keeps W equal to the mono render bit for bit. Only the directional channels use fused
// multiply-adds.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "spatial/AmbisonicEncoder.cpp"

// As for the voice's kernels: SSSE3 would only be one more copy of the code.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS HWY_SSSE3
#endif

#include <hwy/foreach_target.h> // must come before highway.h

#include <hwy/highway.h>

#include "spatial/AmbisonicEncoder.h"
#include "spatial/Sn3dHarmonics.h"

HWY_BEFORE_NAMESPACE();

namespace ambisonickernels
{
    namespace HWY_NAMESPACE
    {
        namespace hn = hwy::HWY_NAMESPACE;

        using DF = hn::ScalableTag<float>;
        using VF = hn::Vec<DF>;

        // The SN3D factors of the real spherical harmonics up to order 3, in float.
        constexpr auto sqrt3 = spatial::sn3d::sqrt3<float>;
        constexpr auto halfSqrt3 = spatial::sn3d::halfSqrt3<float>;
        constexpr auto sqrt15 = spatial::sn3d::sqrt15<float>;
        constexpr auto halfSqrt15 = spatial::sn3d::halfSqrt15<float>;
        constexpr auto sqrt5Over8 = spatial::sn3d::sqrt5Over8<float>;
        constexpr auto sqrt3Over8 = spatial::sn3d::sqrt3Over8<float>;

        static_assert (spatial::sn3d::maxOrder == 3, "the gains below are written out to third order");

        /** The gains of ACN 1 to (order + 1)^2 - 1 for positions in the orbit's coordinates: the solid
            harmonics r^n Y_n, homogeneous polynomials of degree n in AmbiX's (front, left, up) = (-z, -x, y).
            Beyond the unit sphere the position is scaled back onto it.
        */
        template <int order> HWY_INLINE void directionalGains (DF d, VF x, VF y, VF z, VF* gain)
        {
            const auto one = hn::Set (d, 1.0f);

            auto front = hn::Neg (z);
            auto left = hn::Neg (x);
            auto up = y;

            auto r2 = hn::Add (hn::Add (hn::Mul (front, front), hn::Mul (left, left)), hn::Mul (up, up));
            const auto scale = hn::IfThenElse (hn::Gt (r2, one), hn::Div (one, hn::Sqrt (r2)), one);
            front = hn::Mul (front, scale);
            left = hn::Mul (left, scale);
            up = hn::Mul (up, scale);
            r2 = hn::Min (r2, one);

            gain[1] = left;
            gain[2] = up;
            gain[3] = front;

            if constexpr (order >= 2)
            {
                const auto ff = hn::Mul (front, front);
                const auto ll = hn::Mul (left, left);
                const auto uu = hn::Mul (up, up);

                gain[4] = hn::Mul (hn::Set (d, sqrt3), hn::Mul (front, left));
                gain[5] = hn::Mul (hn::Set (d, sqrt3), hn::Mul (left, up));
                gain[6] = hn::Mul (hn::Set (d, 0.5f), hn::Sub (hn::Mul (hn::Set (d, 3.0f), uu), r2));
                gain[7] = hn::Mul (hn::Set (d, sqrt3), hn::Mul (front, up));
                gain[8] = hn::Mul (hn::Set (d, halfSqrt3), hn::Sub (ff, ll));

                if constexpr (order >= 3)
                {
                    const auto fiveUU = hn::Mul (hn::Set (d, 5.0f), uu);
                    const auto fiveUUlessR2 = hn::Sub (fiveUU, r2);

                    gain[9] = hn::Mul (hn::Set (d, sqrt5Over8),
                                       hn::Mul (left, hn::Sub (hn::Mul (hn::Set (d, 3.0f), ff), ll)));
                    gain[10] = hn::Mul (hn::Set (d, sqrt15), hn::Mul (hn::Mul (front, left), up));
                    gain[11] = hn::Mul (hn::Set (d, sqrt3Over8), hn::Mul (left, fiveUUlessR2));
                    gain[12] =
                        hn::Mul (hn::Set (d, 0.5f), hn::Mul (up, hn::Sub (fiveUU, hn::Mul (hn::Set (d, 3.0f), r2))));
                    gain[13] = hn::Mul (hn::Set (d, sqrt3Over8), hn::Mul (front, fiveUUlessR2));
                    gain[14] = hn::Mul (hn::Set (d, halfSqrt15), hn::Mul (up, hn::Sub (ff, ll)));
                    gain[15] = hn::Mul (hn::Set (d, sqrt5Over8),
                                        hn::Mul (front, hn::Sub (ff, hn::Mul (hn::Set (d, 3.0f), ll))));
                }
            }
        }

        template <int order>
        HWY_INLINE void addVoiceOfOrder (const float* out, const float* x, const float* y, const float* z,
                                         int numSamples, float* const* channels)
        {
            constexpr int numChannels = spatial::sn3d::numHarmonics (order);
            const DF d;
            const auto n = (int) hn::Lanes (d);
            int i = 0;

            for (; i + n <= numSamples; i += n)
            {
                const auto o = hn::LoadU (d, out + i);
                VF gain[numChannels];
                directionalGains<order> (d, hn::LoadU (d, x + i), hn::LoadU (d, y + i), hn::LoadU (d, z + i), gain);

                hn::StoreU (hn::Add (hn::LoadU (d, channels[0] + i), o), d, channels[0] + i);

#pragma GCC unroll 16
                for (int c = 1; c < numChannels; ++c)
                    hn::StoreU (hn::MulAdd (o, gain[c], hn::LoadU (d, channels[c] + i)), d, channels[c] + i);
            }

            if (i == numSamples)
                return;

            // The last part of a vector: the same arithmetic as a whole vector (the inputs are padded), so a
            // sample rounds the same wherever the block boundaries fall. Each channel's last samples go through
            // a whole vector of scratch, and only the part before numSamples is written back.
            const auto remaining = numSamples - i;
            const auto o = hn::LoadU (d, out + i);
            VF gain[numChannels];
            directionalGains<order> (d, hn::LoadU (d, x + i), hn::LoadU (d, y + i), hn::LoadU (d, z + i), gain);

            for (int k = 0; k < remaining; ++k)
                channels[0][i + k] += out[i + k];

            alignas (64) float part[HWY_MAX_BYTES / sizeof (float)] = {};

            for (int c = 1; c < numChannels; ++c)
            {
                for (int k = 0; k < remaining; ++k)
                    part[k] = channels[c][i + k];

                hn::Store (hn::MulAdd (o, gain[c], hn::Load (d, part)), d, part);

                for (int k = 0; k < remaining; ++k)
                    channels[c][i + k] = part[k];
            }
        }

        void AddVoice (const float* out, const float* x, const float* y, const float* z, int numSamples,
                       float* const* channels, int order)
        {
            switch (order)
            {
                case 1: addVoiceOfOrder<1> (out, x, y, z, numSamples, channels); break;
                case 2: addVoiceOfOrder<2> (out, x, y, z, numSamples, channels); break;
                case 3: addVoiceOfOrder<3> (out, x, y, z, numSamples, channels); break;
                default: break;
            }
        }
    } // namespace HWY_NAMESPACE
} // namespace ambisonickernels

HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace ambisonickernels
{
    HWY_EXPORT (AddVoice);
}

void AmbisonicEncoder::addVoice (const float* out, const float* x, const float* y, const float* z, int numSamples,
                                 float* const* channels, int order) noexcept
{
    static_assert (inputPadding * sizeof (float) >= HWY_MAX_BYTES, "the padding covers one whole vector");

    if (numSamples > 0)
        HWY_DYNAMIC_DISPATCH (ambisonickernels::AddVoice) (out, x, y, z, numSamples, channels, order);
}

#endif
