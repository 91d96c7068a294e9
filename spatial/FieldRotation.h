#pragma once

#include "spatial/AmbisonicOrders.h"

#include <array>
#include <cstddef>
#include <vector>

namespace spatial
{
    /** A rotation of directions in AmbiX's axes (x front, y left, z up), row-major: direction d goes to M d. */
    using Rotation3 = std::array<std::array<double, 3>, 3>;

    constexpr Rotation3 noRotation { { { 1.0, 0.0, 0.0 }, { 0.0, 1.0, 0.0 }, { 0.0, 0.0, 1.0 } } };

    /** The listener's head, turned by yaw, pitch and roll in degrees: yaw +90 turns the head 90 degrees to the
        left, pitch +90 tilts the nose straight up, roll +90 tilts the head onto the right shoulder (right ear
        down); applied yaw, then pitch, then roll, each about the head's own axes as the one before left them.
        That is R = Rz (yaw) Ry (-pitch) Rx (roll), rotations by the right-hand rule about AmbiX's z (up), y
        (left) and x (front). A direction d in the room is heard at R^T d: headRelative gives R^T.
    */
    Rotation3 headRotation (double yawDegrees, double pitchDegrees, double rollDegrees) noexcept;

    /** Where the room's directions are heard by a head turned so: R^T. */
    Rotation3 headRelative (double yawDegrees, double pitchDegrees, double rollDegrees) noexcept;

    /** Turns an AmbiX field (ACN channel order, SN3D, order 1 to 3) so that what was heard from direction d is
        heard from M d: each order's harmonics mix among themselves by the matrix that rotation makes of them,
        and W stays as it is.

        Order 1's matrix is the rotation itself (its harmonics are y, z and x). Those of orders 2 and 3 are found
        from the harmonics themselves: at a fixed set of directions d_k, the harmonics of the turned directions
        M d_k are the matrix times those of d_k, and the set is rich enough to fix it (a least-squares fit worked
        out once, exact to rounding, since the turned harmonics of an order are always a mix of that order's).

        A new rotation is glided to, straight from one matrix to the other, over the call it comes with or over
        minGlideSamples if the call is shorter (the glide then runs on through the next calls, and a rotation
        that comes while it runs waits for its end): a head that turns between blocks never jumps, and small
        blocks do not pay for a new matrix every time. The first call after prepare or reset takes its rotation
        at once. Calls with no rotation, once any glide back to none is over, leave the field untouched.
    */
    class FieldRotation
    {
    public:
        /** The shortest glide, in samples: some 5 ms at 48 kHz, well inside a tracker's own update interval. */
        static constexpr int minGlideSamples = 256;

        FieldRotation();

        /** Message thread, while nothing renders: the field's order and the longest call. Allocates. */
        void prepare (int order, int maximumBlockSize);

        /** Forgets the last rotation: the next call takes its own at once. */
        void reset() noexcept;

        /** Audio thread: turns numSamples of the field's channels, in place. No allocation, no lock. */
        void process (float* const* channels, int numSamples, const Rotation3& rotation) noexcept;

        /** The harmonics' matrix for a rotation, row-major maxAmbisonicChannels square (zero between orders). */
        using HarmonicMatrix = std::array<float, (std::size_t) maxAmbisonicChannels * maxAmbisonicChannels>;
        static void harmonicMatrix (const Rotation3& rotation, HarmonicMatrix& matrix) noexcept;

    private:
        void turn (float* const* channels, int start, int count) noexcept;

        int order = maxAmbisonicOrder;
        int capacity = 0;
        bool started = false;
        Rotation3 target = noRotation;       // the rotation the field is at, or gliding to
        HarmonicMatrix from {}, to {};       // the glide's ends; `to` alone once it is over
        int glideDone = 0, glideLength = 0;  // samples of the glide taken and in all
        std::vector<float> dry;   // the field's channels above W as they came in
        std::vector<float> glide; // where each sample of the call is along the glide, 0 to 1
    };
}
