// The SN3D harmonics the synth shares between its AmbiX encoder and its binaural decoder's fit
// (spatial/Sn3dHarmonics.h), held against the AmbiX definition worked out the long way (Sn3dReference.h).
#include <gtest/gtest.h>

#include "Sn3dReference.h"

#include "spatial/Sn3dHarmonics.h"
#include "spatial/AmbisonicOrders.h"

#include <cmath>
#include <string>

namespace sn3d = spatial::sn3d;

namespace
{
    constexpr double pi = 3.14159265358979323846;
}

TEST (Sn3dHarmonics, ChannelsAreNumberedByOrderThenDegreeAsAcnCountsThem)
{
    // ACN counts the harmonics order by order, each order from degree -l to l.
    int acn = 0;

    for (int l = 0; l <= sn3d::maxOrder; ++l)
    {
        for (int m = -l; m <= l; ++m, ++acn)
        {
            SCOPED_TRACE ("ACN " + std::to_string (acn));
            EXPECT_EQ (sn3d::orderOf (acn), l);
            EXPECT_EQ (sn3d::degreeOf (acn), m);
            EXPECT_EQ (sn3d::isOddLeftRight (acn), m < 0);
        }

        EXPECT_EQ (sn3d::numHarmonics (l), acn) << "harmonics up to order " << l;
    }

    EXPECT_EQ (sn3d::maxHarmonics, acn);
    EXPECT_EQ (spatial::maxAmbisonicChannels, 16); // what a third-order AmbiX bus carries
}

TEST (Sn3dHarmonics, FactorsAreTheirSquareRootsRoundedOnceInEachPrecision)
{
    struct Factor
    {
        const char* name;
        double inDouble;
        float inFloat;
        double squared; // the exact square of the factor
    };

    const Factor factors[] {
        { "sqrt (3)", sn3d::sqrt3<double>, sn3d::sqrt3<float>, 3.0 },
        { "sqrt (3) / 2", sn3d::halfSqrt3<double>, sn3d::halfSqrt3<float>, 0.75 },
        { "sqrt (15)", sn3d::sqrt15<double>, sn3d::sqrt15<float>, 15.0 },
        { "sqrt (15) / 2", sn3d::halfSqrt15<double>, sn3d::halfSqrt15<float>, 3.75 },
        { "sqrt (5 / 8)", sn3d::sqrt5Over8<double>, sn3d::sqrt5Over8<float>, 0.625 },
        { "sqrt (3 / 8)", sn3d::sqrt3Over8<double>, sn3d::sqrt3Over8<float>, 0.375 },
    };

    // Every square here is exact in float and double, and IEEE square roots are correctly rounded.
    for (const auto& factor : factors)
    {
        SCOPED_TRACE (factor.name);
        EXPECT_EQ (factor.inDouble, std::sqrt (factor.squared));
        EXPECT_EQ (factor.inFloat, std::sqrt ((float) factor.squared));
    }
}

TEST (Sn3dHarmonics, TheFitsHarmonicsAreTheAmbixDefinitionInEveryDirection)
{
    // Directions every 5 degrees of azimuth and elevation, poles included.
    double largestDifference = 0.0;
    int directions = 0;

    for (int elevation = -90; elevation <= 90; elevation += 5)
    {
        for (int azimuth = -180; azimuth < 180; azimuth += 5)
        {
            const auto e = elevation * pi / 180.0;
            const auto a = azimuth * pi / 180.0;
            const auto x = std::cos (e) * std::cos (a), y = std::cos (e) * std::sin (a), z = std::sin (e);

            double harmonics[sn3d::maxHarmonics];
            sn3d::ofDirection (x, y, z, harmonics);
            const auto expected = sn3d_reference::ofDirection (x, y, z);

            for (int n = 0; n < sn3d::maxHarmonics; ++n)
                largestDifference = std::max (largestDifference, std::abs (harmonics[n] - expected[(size_t) n]));

            ++directions;
        }
    }

    EXPECT_EQ (directions, 37 * 72);
    EXPECT_LT (largestDifference, 1.0e-13);
}
