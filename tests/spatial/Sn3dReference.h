#pragma once

// The real spherical harmonics of AmbiX (ACN channel order, SN3D normalisation) up to third order, worked out
// the long way for the tests: from the direction's azimuth and elevation, the associated Legendre functions of
// the elevation and the sines and cosines of multiples of the azimuth, as the AmbiX convention defines them.
// The synth writes each harmonic out as a polynomial in x, y and z (spatial/Sn3dHarmonics.h, the encoder's
// kernels); nothing here is taken from there.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace sn3d_reference
{
    constexpr int maxOrder = 3;
    constexpr int numHarmonics = (maxOrder + 1) * (maxOrder + 1);

    /** P_l^m (t) for 0 <= m <= l, without the Condon-Shortley phase (SN3D leaves it out), by the usual
        recurrences: P_m^m = (2m - 1)!! (1 - t^2)^(m/2), P_(m+1)^m = (2m + 1) t P_m^m, and
        (l - m) P_l^m = (2l - 1) t P_(l-1)^m - (l + m - 1) P_(l-2)^m.
    */
    inline double associatedLegendre (int l, int m, double t)
    {
        const auto s = std::sqrt (std::max (0.0, 1.0 - t * t));
        double below = 1.0;
        for (int i = 1; i <= m; ++i)
            below *= (2.0 * i - 1.0) * s;

        if (l == m)
            return below;

        double current = (2.0 * m + 1.0) * t * below;
        for (int n = m + 2; n <= l; ++n)
        {
            const auto next = ((2.0 * n - 1.0) * t * current - (n + m - 1.0) * below) / (n - m);
            below = current;
            current = next;
        }

        return current;
    }

    inline double factorial (int n)
    {
        double f = 1.0;
        for (int i = 2; i <= n; ++i)
            f *= i;
        return f;
    }

    /** Y_l^m with SN3D normalisation, sqrt ((2 - delta_m0) (l - |m|)! / (l + |m|)!), at an azimuth measured from
        the front towards the left and an elevation measured upwards (radians). Degrees m < 0 take sin (|m| phi).
    */
    inline double harmonic (int l, int m, double azimuth, double elevation)
    {
        const auto am = std::abs (m);
        const auto normalisation = std::sqrt ((m == 0 ? 1.0 : 2.0) * factorial (l - am) / factorial (l + am));
        const auto around = m >= 0 ? std::cos (am * azimuth) : std::sin (am * azimuth);
        return normalisation * associatedLegendre (l, am, std::sin (elevation)) * around;
    }

    /** Every harmonic to third order, ACN n = l (l + 1) + m, for the direction of (x front, y left, z up): any
        vector but zero, its length does not matter.
    */
    inline std::array<double, numHarmonics> ofDirection (double x, double y, double z)
    {
        const auto azimuth = std::atan2 (y, x);
        const auto elevation = std::atan2 (z, std::hypot (x, y));

        std::array<double, numHarmonics> harmonics {};
        for (int l = 0; l <= maxOrder; ++l)
            for (int m = -l; m <= l; ++m)
                harmonics[(size_t) (l * (l + 1) + m)] = harmonic (l, m, azimuth, elevation);

        return harmonics;
    }
}
