// The head's rotation worked out from the convention alone, for the tracking room's tests: elementary rotations
// multiplied as the convention says (R = Rz (yaw) * Ry (-pitch) * Rx (roll)), and quaternions composed and
// applied with Hamilton products. Nothing here calls the code under test.
#pragma once

#include "tracking/HeadOrientation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace reference
{
    constexpr double pi = 3.14159265358979323846;

    using Matrix = std::array<std::array<double, 3>, 3>;
    using Vector = std::array<double, 3>;

    constexpr Vector front { 1.0, 0.0, 0.0 };
    constexpr Vector back { -1.0, 0.0, 0.0 };
    constexpr Vector left { 0.0, 1.0, 0.0 };
    constexpr Vector right { 0.0, -1.0, 0.0 };
    constexpr Vector up { 0.0, 0.0, 1.0 };
    constexpr Vector down { 0.0, 0.0, -1.0 };

    inline double radians (double degrees) { return degrees * pi / 180.0; }

    inline Matrix multiply (const Matrix& a, const Matrix& b)
    {
        Matrix product {};

        for (size_t row = 0; row < 3; ++row)
            for (size_t column = 0; column < 3; ++column)
                for (size_t k = 0; k < 3; ++k)
                    product[row][column] += a[row][k] * b[k][column];

        return product;
    }

    inline Matrix transpose (const Matrix& m)
    {
        Matrix t {};

        for (size_t row = 0; row < 3; ++row)
            for (size_t column = 0; column < 3; ++column)
                t[row][column] = m[column][row];

        return t;
    }

    inline Vector apply (const Matrix& m, const Vector& v)
    {
        Vector result {};

        for (size_t row = 0; row < 3; ++row)
            for (size_t k = 0; k < 3; ++k)
                result[row] += m[row][k] * v[k];

        return result;
    }

    /** A right-handed rotation by `degrees` about the x (0), y (1) or z (2) axis. */
    inline Matrix rotationAbout (int axis, double degrees)
    {
        const auto c = std::cos (radians (degrees)), s = std::sin (radians (degrees));

        switch (axis)
        {
            case 0:  return { { { 1, 0, 0 }, { 0, c, -s }, { 0, s, c } } };
            case 1:  return { { { c, 0, s }, { 0, 1, 0 }, { -s, 0, c } } };
            default: return { { { c, -s, 0 }, { s, c, 0 }, { 0, 0, 1 } } };
        }
    }

    /** The head's rotation: yaw about z, then pitch about y (nose up is -pitch about +y), then roll about x. */
    inline Matrix headMatrix (double yaw, double pitch, double roll)
    {
        return multiply (multiply (rotationAbout (2, yaw), rotationAbout (1, -pitch)), rotationAbout (0, roll));
    }

    /** Where the head hears a source in the world direction d: R^T d. */
    inline Vector heard (const Matrix& head, const Vector& d) { return reference::apply (transpose (head), d); }

    struct Quaternion
    {
        double w, x, y, z;
    };

    inline Quaternion operator* (const Quaternion& a, const Quaternion& b)
    {
        return { a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
                 a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                 a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                 a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w };
    }

    /** A rotation by `degrees` about the unit axis (ax, ay, az). */
    inline Quaternion about (double ax, double ay, double az, double degrees)
    {
        const auto half = radians (degrees) / 2.0;
        return { std::cos (half), ax * std::sin (half), ay * std::sin (half), az * std::sin (half) };
    }

    /** The head's rotation as a quaternion, composed the same way as headMatrix. */
    inline Quaternion headQuaternion (double yaw, double pitch, double roll)
    {
        return about (0, 0, 1, yaw) * about (0, 1, 0, -pitch) * about (1, 0, 0, roll);
    }

    /** q v q*: the vector turned by the quaternion (of unit length). */
    inline Vector rotate (const Quaternion& q, const Vector& v)
    {
        const auto turned = q * Quaternion { 0.0, v[0], v[1], v[2] } * Quaternion { q.w, -q.x, -q.y, -q.z };
        return { turned.x, turned.y, turned.z };
    }

    /** The matrix of a unit quaternion: its columns are where it turns x, y and z. */
    inline Matrix matrixOf (const Quaternion& q)
    {
        Matrix m {};
        const Vector axes[] = { front, left, up };

        for (size_t column = 0; column < 3; ++column)
        {
            const auto turned = rotate (q, axes[column]);

            for (size_t row = 0; row < 3; ++row)
                m[row][column] = turned[row];
        }

        return m;
    }

    inline double largestDifference (const Matrix& a, const Matrix& b)
    {
        auto largest = 0.0;

        for (size_t row = 0; row < 3; ++row)
            for (size_t column = 0; column < 3; ++column)
                largest = std::max (largest, std::abs (a[row][column] - b[row][column]));

        return largest;
    }

    /** The difference of two angles, the short way round (0 to 180). */
    inline double angularDistance (double a, double b)
    {
        const auto d = std::abs (std::fmod (a - b, 360.0));
        return std::min (d, 360.0 - d);
    }

    inline std::string describe (const Vector& v)
    {
        return "(" + std::to_string (v[0]) + ", " + std::to_string (v[1]) + ", " + std::to_string (v[2]) + ")";
    }

    inline std::string describe (const HeadOrientation& o)
    {
        return "yaw " + std::to_string (o.yaw) + ", pitch " + std::to_string (o.pitch) + ", roll " + std::to_string (o.roll);
    }
}

#define EXPECT_MATRIX_NEAR(actual, expected, tolerance) \
    EXPECT_LE (reference::largestDifference ((actual), (expected)), (tolerance))

#define EXPECT_VECTOR_NEAR(actual, expected, tolerance)                                       \
    do                                                                                        \
    {                                                                                         \
        const auto vectorActual = (actual);                                                   \
        const auto vectorExpected = (expected);                                               \
        for (size_t i = 0; i < 3; ++i)                                                        \
            EXPECT_NEAR (vectorActual[i], vectorExpected[i], (tolerance))                     \
                << "got " << reference::describe (vectorActual)                              \
                << ", expected " << reference::describe (vectorExpected);                    \
    } while (false)

#define EXPECT_ORIENTATION_NEAR(actual, yawDegrees, pitchDegrees, rollDegrees, tolerance)                   \
    do                                                                                                     \
    {                                                                                                      \
        const HeadOrientation orientationActual = (actual);                                                \
        EXPECT_LE (reference::angularDistance (orientationActual.yaw, (yawDegrees)), (tolerance))          \
            << reference::describe (orientationActual);                                                   \
        EXPECT_NEAR (orientationActual.pitch, (pitchDegrees), (tolerance))                                 \
            << reference::describe (orientationActual);                                                   \
        EXPECT_LE (reference::angularDistance (orientationActual.roll, (rollDegrees)), (tolerance))        \
            << reference::describe (orientationActual);                                                   \
    } while (false)
