#pragma once

/** The real spherical harmonics of AmbiX, orders 0 to 3: ACN channel order, SN3D normalisation.

    In axes x front, y left, z up (AmbiX's and SOFA's), harmonic ACN n = l (l + 1) + m is of order l and degree
    m; those of degree m < 0 are odd in y, they change sign from left to right. Every harmonic is a polynomial
    in the direction, and its SN3D factor is one of the few square roots below.

    Two things evaluate them and must not be merged into one function: the AmbiX encoder (AmbisonicEncoder.cpp),
    in float vectors, for positions inside the sphere as well (solid harmonics, with r^2 where a unit vector
    has 1), and the binaural decoder's fit, in double, on the measured directions (ofDirection below). Each
    rounds its own way, in its own order of operations, and the renders are held to the bit, so a change to
    either order is a change to the sound. What they share is written here once: the factors, the channel
    numbering, the order the formulas reach. The tests hold both against an independent formula.
*/
namespace spatial::sn3d
{
    /** The highest order written out here, and so the highest the encoder and the decoder can use. */
    constexpr int maxOrder = 3;

    constexpr int numHarmonics (int order) noexcept
    {
        return (order + 1) * (order + 1);
    }

    constexpr int maxHarmonics = numHarmonics (maxOrder);

    /** The order l of ACN channel n. */
    constexpr int orderOf (int acn) noexcept
    {
        int l = 0;
        while (numHarmonics (l) <= acn)
            ++l;
        return l;
    }

    /** The degree m of ACN channel n, from -l to l. */
    constexpr int degreeOf (int acn) noexcept
    {
        const auto l = orderOf (acn);
        return acn - l * (l + 1);
    }

    /** True for the harmonics that change sign between left and right (degree m < 0). */
    constexpr bool isOddLeftRight (int acn) noexcept
    {
        return degreeOf (acn) < 0;
    }

    /** The SN3D factors of orders 2 and 3, in the precision they are used in (float for the encoder, double for
        the fit). Each is the square root rounded once: the decimal below converts to the nearest double, and
        that double to the nearest float (the tests hold both against std::sqrt).
    */
    template <typename T> constexpr T sqrt3 = T (1.7320508075688772);      // sqrt (3)
    template <typename T> constexpr T halfSqrt3 = T (0.8660254037844386);  // sqrt (3) / 2
    template <typename T> constexpr T sqrt15 = T (3.872983346207417);      // sqrt (15)
    template <typename T> constexpr T halfSqrt15 = T (1.9364916731037085); // sqrt (15) / 2
    template <typename T> constexpr T sqrt5Over8 = T (0.7905694150420949); // sqrt (5 / 8)
    template <typename T> constexpr T sqrt3Over8 = T (0.6123724356957945); // sqrt (3 / 8)

    /** The maxHarmonics harmonics of a unit vector (x front, y left, z up), in double: what the binaural
        decoder fits its filters with.
    */
    inline void ofDirection (double x, double y, double z, double* harmonics) noexcept
    {
        harmonics[0] = 1.0;
        harmonics[1] = y;
        harmonics[2] = z;
        harmonics[3] = x;
        harmonics[4] = sqrt3<double> * x * y;
        harmonics[5] = sqrt3<double> * y * z;
        harmonics[6] = 0.5 * (3.0 * z * z - 1.0);
        harmonics[7] = sqrt3<double> * x * z;
        harmonics[8] = halfSqrt3<double> * (x * x - y * y);
        harmonics[9] = sqrt5Over8<double> * y * (3.0 * x * x - y * y);
        harmonics[10] = sqrt15<double> * x * y * z;
        harmonics[11] = sqrt3Over8<double> * y * (5.0 * z * z - 1.0);
        harmonics[12] = 0.5 * z * (5.0 * z * z - 3.0);
        harmonics[13] = sqrt3Over8<double> * x * (5.0 * z * z - 1.0);
        harmonics[14] = halfSqrt15<double> * z * (x * x - y * y);
        harmonics[15] = sqrt5Over8<double> * x * (x * x - 3.0 * y * y);
    }
}
