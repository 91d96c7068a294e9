#include "tracking/HeadOrientation.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double pi = 3.14159265358979323846;
    constexpr double radiansPerDegree = pi / 180.0;
    constexpr double degreesPerRadian = 180.0 / pi;

    /** Below this the head's front has no horizontal part left to read a yaw from: it points straight up or
        down (|cos pitch| < 1e-9, a pitch within some 6e-8 degrees of the pole).
    */
    constexpr double poleTolerance = 1.0e-9;

    /** An angle already wrapped into [-180, 180) as a float, which may round up to 180 on its way. */
    float toWrappedFloat (double degrees) noexcept
    {
        const auto single = static_cast<float> (degrees);
        return single >= 180.0f ? single - 360.0f : single;
    }
}

std::optional<HeadOrientation> HeadOrientation::fromQuaternion (double w, double x, double y, double z) noexcept
{
    if (! (std::isfinite (w) && std::isfinite (x) && std::isfinite (y) && std::isfinite (z)))
        return std::nullopt;

    // Scaled by the largest component first, so that neither a tiny nor a huge quaternion under- or overflows
    // when squared.
    const auto largest = std::max ({ std::abs (w), std::abs (x), std::abs (y), std::abs (z) });

    if (! (largest > 0.0))
        return std::nullopt;

    w /= largest;
    x /= largest;
    y /= largest;
    z /= largest;

    const auto length = std::sqrt (w * w + x * x + y * y + z * z);
    w /= length;
    x /= length;
    y /= length;
    z /= length;

    const Matrix rotation { { { 1.0 - 2.0 * (y * y + z * z), 2.0 * (x * y - w * z),       2.0 * (x * z + w * y) },
                              { 2.0 * (x * y + w * z),       1.0 - 2.0 * (x * x + z * z), 2.0 * (y * z - w * x) },
                              { 2.0 * (x * z - w * y),       2.0 * (y * z + w * x),       1.0 - 2.0 * (x * x + y * y) } } };

    return fromMatrix (rotation);
}

HeadOrientation::Matrix HeadOrientation::toMatrix() const noexcept
{
    return spatial::headRotation (yaw, pitch, roll);
}

HeadOrientation HeadOrientation::fromMatrix (const Matrix& r) noexcept
{
    // The first column is the head's front: its height is sin (pitch), its horizontal part cos (pitch) times
    // (cos yaw, sin yaw). The bottom row is (sin pitch, cos pitch sin roll, cos pitch cos roll).
    const auto horizontal = std::sqrt (r[0][0] * r[0][0] + r[1][0] * r[1][0]);

    double yawDegrees = 0.0, pitchDegrees = 0.0, rollDegrees = 0.0;

    if (horizontal > poleTolerance)
    {
        pitchDegrees = std::atan2 (r[2][0], horizontal) * degreesPerRadian;
        yawDegrees = std::atan2 (r[1][0], r[0][0]) * degreesPerRadian;
        rollDegrees = std::atan2 (r[2][1], r[2][2]) * degreesPerRadian;
    }
    else
    {
        // At a pole, R = Rz (yaw -+ roll) * Ry (-+90): only the sum (pitch +90) or the difference (pitch -90)
        // is defined, and the second column, (-sin, cos, 0) of it, holds it. All of it goes to the yaw.
        pitchDegrees = r[2][0] > 0.0 ? 90.0 : -90.0;
        yawDegrees = std::atan2 (-r[0][1], r[1][1]) * degreesPerRadian;
    }

    return { toWrappedFloat (wrapDegrees (yawDegrees)),
             static_cast<float> (pitchDegrees),
             toWrappedFloat (wrapDegrees (rollDegrees)) };
}

HeadOrientation HeadOrientation::relativeTo (const HeadOrientation& front) const noexcept
{
    const auto head = toMatrix();
    const auto reference = front.toMatrix();

    Matrix relative {};

    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            for (int k = 0; k < 3; ++k)
                relative[(size_t) row][(size_t) column] += reference[(size_t) k][(size_t) row] * head[(size_t) k][(size_t) column];

    return fromMatrix (relative);
}

HeadOrientation HeadOrientation::normalised() const noexcept
{
    if (! isFinite())
        return *this;

    auto yawDegrees = wrapDegrees (yaw);
    auto pitchDegrees = wrapDegrees (pitch);
    auto rollDegrees = wrapDegrees (roll);

    // Rz (yaw + 180) * Ry (-(180 - pitch)) * Rx (roll + 180) is the same rotation as the one asked for.
    if (pitchDegrees > 90.0 || pitchDegrees < -90.0)
    {
        pitchDegrees = (pitchDegrees > 0.0 ? 180.0 : -180.0) - pitchDegrees;
        yawDegrees = wrapDegrees (yawDegrees + 180.0);
        rollDegrees = wrapDegrees (rollDegrees + 180.0);
    }

    return { toWrappedFloat (yawDegrees), static_cast<float> (pitchDegrees), toWrappedFloat (rollDegrees) };
}

double HeadOrientation::wrapDegrees (double degrees) noexcept
{
    if (! std::isfinite (degrees))
        return degrees;

    auto wrapped = std::fmod (degrees + 180.0, 360.0);

    if (wrapped < 0.0)
        wrapped += 360.0;

    wrapped -= 180.0;
    return wrapped >= 180.0 ? wrapped - 360.0 : wrapped;
}

bool HeadOrientation::isFinite() const noexcept
{
    return std::isfinite (yaw) && std::isfinite (pitch) && std::isfinite (roll);
}
