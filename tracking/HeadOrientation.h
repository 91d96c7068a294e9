#pragma once

#include "spatial/FieldRotation.h"

#include <array>
#include <optional>

/**
    Which way the listener's head points, as a head tracker reports it.

    Angles are in degrees, in AmbiX's axes: x to the front, y to the left, z up.

      - yaw +90 turns the head 90 degrees to the left (a rotation about +z);
      - pitch +90 tilts the nose straight up (a rotation about +y by -pitch: the front goes up);
      - roll +90 tilts the head onto the right shoulder, right ear down (a rotation about +x by +roll).

    They are applied yaw, then pitch, then roll, each about the head's own axes as the one before left them, so
    the head's rotation matrix is

        R = Rz (yaw) * Ry (-pitch) * Rx (roll)

    and its columns are where the head's own front, left and up point in the world. A source in the world
    direction d is heard at the head-relative direction R^T d: with yaw +90 a source in front, (1, 0, 0), is
    heard at (0, -1, 0), on the right; with pitch +90 it is heard below, (0, 0, -1); with roll +90 a source
    above, (0, 0, 1), is heard on the left, (0, 1, 0).

    A quaternion (w, x, y, z) is the same rotation R in the same axes, w first.

    The conversions are safe at the poles: with the pitch at +-90 the yaw and the roll turn about the same
    axis, and fromMatrix gives the whole turn to the yaw (roll 0), which is the same matrix.
*/
struct HeadOrientation
{
    using Matrix = spatial::Rotation3;

    float yaw = 0.0f;
    float pitch = 0.0f;
    float roll = 0.0f;

    /** The orientation of a rotation quaternion (w, x, y, z), of any length: it is normalised first. Nothing for
        a quaternion with a non-finite component or of zero length.
    */
    static std::optional<HeadOrientation> fromQuaternion (double w, double x, double y, double z) noexcept;

    /** The head's rotation matrix R = Rz (yaw) * Ry (-pitch) * Rx (roll), rows first: R[row][column]
        (spatial::headRotation, which the binaural output turns its field by).
    */
    Matrix toMatrix() const noexcept;

    /** The orientation of a rotation matrix (orthonormal, determinant +1): yaw and roll in [-180, 180), pitch in
        [-90, 90]; at a pole the roll is 0 and the yaw holds the whole turn about the vertical.
    */
    static HeadOrientation fromMatrix (const Matrix& rotation) noexcept;

    /** This orientation as seen from a head that points at `front`: R_front^T * R, for the recentre button
        (recentred on the current orientation, the head points straight ahead again).
    */
    HeadOrientation relativeTo (const HeadOrientation& front) const noexcept;

    /** The same rotation with yaw and roll wrapped into [-180, 180) and the pitch within [-90, 90]: a pitch past
        the vertical, 90 + a, is the pitch 90 - a with the yaw and the roll turned by 180. Non-finite angles
        stay non-finite.
    */
    HeadOrientation normalised() const noexcept;

    /** An angle in degrees wrapped into [-180, 180); a non-finite angle stays as it is. */
    static double wrapDegrees (double degrees) noexcept;

    /** True when all three angles are finite. */
    bool isFinite() const noexcept;
};
