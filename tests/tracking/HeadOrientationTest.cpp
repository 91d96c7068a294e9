// The head's orientation: which way each angle turns the head and where a source is then heard, quaternions and
// yaw-pitch-roll giving the same rotation (at the poles too), the matrix round trip, recentring, and the wrap
// into the usual ranges. Every expected matrix and direction is worked out from the convention in
// OrientationReference.h, with elementary rotations and Hamilton products, never from the code.
#include "tests/tracking/OrientationReference.h"

#include <limits>
#include <vector>

namespace
{
    struct Angles
    {
        double yaw, pitch, roll;
    };

    std::string describe (const Angles& a)
    {
        return "yaw " + std::to_string (a.yaw) + ", pitch " + std::to_string (a.pitch) + ", roll " + std::to_string (a.roll);
    }

    /** Straight ahead, each axis on its own both ways, the poles with yaw and roll on top, yaw 180, and turns
        on all three axes at once.
    */
    const std::vector<Angles> rotations {
        { 0, 0, 0 },        { 90, 0, 0 },       { -90, 0, 0 },      { 180, 0, 0 },     { -180, 0, 0 },
        { 0, 90, 0 },       { 0, -90, 0 },      { 0, 0, 90 },       { 0, 0, -90 },     { 0, 0, 180 },
        { 45, 90, 30 },     { -120, 90, -45 },  { 60, -90, 15 },    { 180, -90, 180 }, { 180, 90, 0 },
        { 180, 45, 0 },     { 180, 0, 180 },    { 30, 45, 60 },     { -150, -30, 120 }, { 170, 80, -100 },
        { 10, 89.9, 5 },    { -10, -89.99, -5 }, { 0, 30, 180 },    { -179.5, 12, 179.5 }, { 135, -60, -170 },
    };

    constexpr double exact = 1.0e-12;   // double arithmetic on the same angles
    constexpr double floatAngles = 2.0e-6; // through float degrees (a float angle near 180 is within 1e-5 degrees)

    reference::Matrix matrixOf (const Angles& a) { return reference::headMatrix (a.yaw, a.pitch, a.roll); }

    HeadOrientation orientationOf (const Angles& a) { return { (float) a.yaw, (float) a.pitch, (float) a.roll }; }

    /** The reference matrix of the angles as a HeadOrientation holds them (floats). */
    reference::Matrix floatMatrixOf (const Angles& a)
    {
        return reference::headMatrix ((float) a.yaw, (float) a.pitch, (float) a.roll);
    }
}

TEST (HeadOrientation, ToMatrixIsYawThenPitchThenRollAboutTheHeadsOwnAxes)
{
    for (const auto& angles : rotations)
    {
        SCOPED_TRACE (describe (angles));
        EXPECT_MATRIX_NEAR (orientationOf (angles).toMatrix(), floatMatrixOf (angles), exact);
    }
}

TEST (HeadOrientation, TheReferenceQuaternionsAreTheReferenceMatrices)
{
    // The two references agree with each other before either is held against the code.
    for (const auto& angles : rotations)
    {
        SCOPED_TRACE (describe (angles));
        const auto q = reference::headQuaternion (angles.yaw, angles.pitch, angles.roll);
        EXPECT_MATRIX_NEAR (reference::matrixOf (q), matrixOf (angles), exact);
    }
}

TEST (HeadOrientation, AQuaternionAndItsYawPitchRollGiveTheSameMatrix)
{
    for (const auto& angles : rotations)
    {
        SCOPED_TRACE (describe (angles));
        const auto q = reference::headQuaternion (angles.yaw, angles.pitch, angles.roll);

        // The quaternion as it is, negated (the same rotation) and at any length: it is normalised.
        for (const auto scale : { 1.0, -1.0, 2.5, 1.0e-3, -40.0 })
        {
            const auto orientation = HeadOrientation::fromQuaternion (q.w * scale, q.x * scale, q.y * scale, q.z * scale);
            ASSERT_TRUE (orientation.has_value()) << "scale " << scale;
            EXPECT_MATRIX_NEAR (orientation->toMatrix(), matrixOf (angles), floatAngles) << "scale " << scale;

            EXPECT_GE (orientation->yaw, -180.0f);
            EXPECT_LT (orientation->yaw, 180.0f);
            EXPECT_GE (orientation->pitch, -90.0f);
            EXPECT_LE (orientation->pitch, 90.0f);
            EXPECT_GE (orientation->roll, -180.0f);
            EXPECT_LT (orientation->roll, 180.0f);
        }
    }
}

TEST (HeadOrientation, QuaternionsOfOneTurnEachAreThatTurn)
{
    const auto half = std::sqrt (0.5);

    struct Case
    {
        const char* what;
        double w, x, y, z;
        Angles expected;
    };

    const Case cases[] {
        { "identity", 1, 0, 0, 0, { 0, 0, 0 } },
        { "90 about +z: yaw left", half, 0, 0, half, { 90, 0, 0 } },
        { "90 about -z: yaw right", half, 0, 0, -half, { -90, 0, 0 } },
        { "180 about z: facing back (yaw wrapped to -180)", 0, 0, 0, 1, { -180, 0, 0 } },
        { "90 about -y: nose up", half, 0, -half, 0, { 0, 90, 0 } },
        { "90 about +y: nose down", half, 0, half, 0, { 0, -90, 0 } },
        { "90 about +x: right ear down", half, half, 0, 0, { 0, 0, 90 } },
        { "90 about -x: left ear down", half, -half, 0, 0, { 0, 0, -90 } },
        { "huge components", 0, 1.0e300, 0, 0, { 0, 0, -180 } },
        { "tiny components", 1.0e-300, 0, 0, 1.0e-300, { 90, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto orientation = HeadOrientation::fromQuaternion (c.w, c.x, c.y, c.z);
        ASSERT_TRUE (orientation.has_value());
        EXPECT_ORIENTATION_NEAR (*orientation, c.expected.yaw, c.expected.pitch, c.expected.roll, 1.0e-4);
    }

    // Facing back comes out exactly at the wrap, as -180, never +180.
    EXPECT_EQ (HeadOrientation::fromQuaternion (0, 0, 0, 1)->yaw, -180.0f);
}

TEST (HeadOrientation, AQuaternionThatIsNoRotationGivesNothing)
{
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto infinity = std::numeric_limits<double>::infinity();

    const std::array<double, 4> cases[] {
        { 0, 0, 0, 0 },       { -0.0, 0, -0.0, 0 }, { nan, 0, 0, 0 },   { 1, nan, 0, 0 },
        { 1, 0, 0, nan },     { infinity, 0, 0, 0 }, { 1, 0, -infinity, 0 }, { nan, nan, nan, nan },
    };

    for (const auto& q : cases)
        EXPECT_FALSE (HeadOrientation::fromQuaternion (q[0], q[1], q[2], q[3]).has_value())
            << q[0] << " " << q[1] << " " << q[2] << " " << q[3];
}

TEST (HeadOrientation, YawLeftPutsAFrontSourceOnTheRight)
{
    const auto head = HeadOrientation { 90.0f, 0.0f, 0.0f }.toMatrix();

    EXPECT_VECTOR_NEAR (reference::heard (head, reference::front), reference::right, 1.0e-12);
    EXPECT_VECTOR_NEAR (reference::heard (head, reference::left), reference::front, 1.0e-12);
    EXPECT_VECTOR_NEAR (reference::heard (head, reference::up), reference::up, 1.0e-12);
    // The head's own front (R's first column) points left in the world.
    EXPECT_VECTOR_NEAR (reference::apply (head, reference::front), reference::left, 1.0e-12);

    const auto turnedRight = HeadOrientation { -90.0f, 0.0f, 0.0f }.toMatrix();
    EXPECT_VECTOR_NEAR (reference::heard (turnedRight, reference::front), reference::left, 1.0e-12);
}

TEST (HeadOrientation, PitchUpPutsAFrontSourceBelow)
{
    const auto head = HeadOrientation { 0.0f, 90.0f, 0.0f }.toMatrix();

    EXPECT_VECTOR_NEAR (reference::heard (head, reference::front), reference::down, 1.0e-12);
    EXPECT_VECTOR_NEAR (reference::heard (head, reference::up), reference::front, 1.0e-12);
    EXPECT_VECTOR_NEAR (reference::heard (head, reference::left), reference::left, 1.0e-12);
    // The nose points up.
    EXPECT_VECTOR_NEAR (reference::apply (head, reference::front), reference::up, 1.0e-12);

    const auto noseDown = HeadOrientation { 0.0f, -90.0f, 0.0f }.toMatrix();
    EXPECT_VECTOR_NEAR (reference::heard (noseDown, reference::front), reference::up, 1.0e-12);
}

TEST (HeadOrientation, RollOntoTheRightShoulderPutsASourceAboveOnTheLeft)
{
    const auto head = HeadOrientation { 0.0f, 0.0f, 90.0f }.toMatrix();

    EXPECT_VECTOR_NEAR (reference::heard (head, reference::up), reference::left, 1.0e-12);
    EXPECT_VECTOR_NEAR (reference::heard (head, reference::right), reference::up, 1.0e-12);
    EXPECT_VECTOR_NEAR (reference::heard (head, reference::left), reference::down, 1.0e-12);
    EXPECT_VECTOR_NEAR (reference::heard (head, reference::front), reference::front, 1.0e-12);
    // The right ear points down.
    EXPECT_VECTOR_NEAR (reference::apply (head, reference::right), reference::down, 1.0e-12);
}

TEST (HeadOrientation, TheTurnsComeYawFirstThenPitchThenRoll)
{
    // Yaw 90: the face turns to the left, the left ear to the back. Pitch 90 then tilts the nose up about the
    // turned head's own ear-to-ear axis: the nose points up, the left ear still back, the crown to the right.
    const auto head = HeadOrientation { 90.0f, 90.0f, 0.0f }.toMatrix();
    EXPECT_VECTOR_NEAR (reference::apply (head, reference::front), reference::up, 1.0e-12);
    EXPECT_VECTOR_NEAR (reference::apply (head, reference::left), reference::back, 1.0e-12);
    EXPECT_VECTOR_NEAR (reference::apply (head, reference::up), reference::right, 1.0e-12);

    // Roll 90 then turns about the nose (now vertical): the right ear goes where the chin pointed (left), the
    // crown where the right ear pointed (front).
    const auto rolled = HeadOrientation { 90.0f, 90.0f, 90.0f }.toMatrix();
    EXPECT_VECTOR_NEAR (reference::apply (rolled, reference::front), reference::up, 1.0e-12);
    EXPECT_VECTOR_NEAR (reference::apply (rolled, reference::right), reference::left, 1.0e-12);
    EXPECT_VECTOR_NEAR (reference::apply (rolled, reference::up), reference::front, 1.0e-12);
}

TEST (HeadOrientation, FromMatrixRoundTripsEveryRotationIncludingThePoles)
{
    for (const auto& angles : rotations)
    {
        SCOPED_TRACE (describe (angles));
        const auto expected = matrixOf (angles);
        const auto orientation = HeadOrientation::fromMatrix (expected);

        EXPECT_MATRIX_NEAR (orientation.toMatrix(), expected, floatAngles);
        EXPECT_GE (orientation.pitch, -90.0f);
        EXPECT_LE (orientation.pitch, 90.0f);
        EXPECT_GE (orientation.yaw, -180.0f);
        EXPECT_LT (orientation.yaw, 180.0f);
        EXPECT_GE (orientation.roll, -180.0f);
        EXPECT_LT (orientation.roll, 180.0f);

        // Away from the poles the angles themselves come back (yaw and roll modulo 360).
        if (std::abs (angles.pitch) < 89.0)
            EXPECT_ORIENTATION_NEAR (orientation, angles.yaw, angles.pitch, angles.roll, 1.0e-4);
    }
}

TEST (HeadOrientation, AtThePolesTheWholeTurnAboutTheVerticalGoesToTheYaw)
{
    // Nose up: yaw and roll turn about the same (vertical) axis, yaw + roll of them in all.
    const auto up = HeadOrientation::fromMatrix (reference::headMatrix (30, 90, 20));
    EXPECT_ORIENTATION_NEAR (up, 50.0, 90.0, 0.0, 1.0e-4);

    // Nose down: yaw - roll.
    const auto down = HeadOrientation::fromMatrix (reference::headMatrix (30, -90, 20));
    EXPECT_ORIENTATION_NEAR (down, 10.0, -90.0, 0.0, 1.0e-4);

    EXPECT_EQ (up.pitch, 90.0f);
    EXPECT_EQ (down.pitch, -90.0f);
}

TEST (HeadOrientation, RelativeToTheFrontItWasRecentredOn)
{
    struct Case
    {
        const char* what;
        Angles head, front, expected;
    };

    const Case cases[] {
        { "turned 30 left of a front 10 left", { 30, 0, 0 }, { 10, 0, 0 }, { 20, 0, 0 } },
        { "straight ahead, recentred 90 to the left: 90 right of the front", { 0, 0, 0 }, { 90, 0, 0 }, { -90, 0, 0 } },
        { "across the back", { 170, 0, 0 }, { -170, 0, 0 }, { -20, 0, 0 } },
        { "nodding after turning to the front", { 90, 30, 0 }, { 90, 0, 0 }, { 0, 30, 0 } },
        { "rolling after turning to the front", { -45, 0, 25 }, { -45, 0, 0 }, { 0, 0, 25 } },
        { "recentred on a nose up front", { 0, 90, 0 }, { 0, 90, 0 }, { 0, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto relative = orientationOf (c.head).relativeTo (orientationOf (c.front));
        EXPECT_ORIENTATION_NEAR (relative, c.expected.yaw, c.expected.pitch, c.expected.roll, 1.0e-4);
    }
}

TEST (HeadOrientation, RelativeToIsTheFrontsTransposeTimesTheHead)
{
    for (const auto& head : rotations)
    {
        for (const auto& front : rotations)
        {
            SCOPED_TRACE (describe (head) + " relative to " + describe (front));
            const auto expected = reference::multiply (reference::transpose (matrixOf (front)), matrixOf (head));
            const auto relative = orientationOf (head).relativeTo (orientationOf (front));
            EXPECT_MATRIX_NEAR (relative.toMatrix(), expected, 5.0e-6);
        }

        // Recentred on itself, the head points straight ahead.
        const auto itself = orientationOf (head).relativeTo (orientationOf (head));
        EXPECT_MATRIX_NEAR (itself.toMatrix(), reference::headMatrix (0, 0, 0), 5.0e-6);
    }
}

TEST (HeadOrientation, AfterRecentringASourceWhereTheHeadPointedIsHeardInFront)
{
    // The listener looks up and to the left, presses recentre, and keeps looking there: the source they look at
    // (world direction: the head's own front then) is heard straight ahead.
    const HeadOrientation front { 60.0f, 20.0f, -10.0f };
    const auto lookedAt = reference::apply (front.toMatrix(), reference::front);
    const auto relative = front.relativeTo (front);
    EXPECT_VECTOR_NEAR (reference::apply (reference::transpose (relative.toMatrix()),
                                          reference::apply (reference::transpose (front.toMatrix()), lookedAt)),
                        reference::front, 1.0e-6);
    EXPECT_VECTOR_NEAR (reference::heard (front.toMatrix(), lookedAt), reference::front, 1.0e-12);
}

TEST (HeadOrientation, NormalisedIsTheSameRotationInTheUsualRanges)
{
    struct Case
    {
        Angles given, expected;
    };

    const Case cases[] {
        { { 0, 0, 0 }, { 0, 0, 0 } },
        { { 180, 0, 0 }, { -180, 0, 0 } },
        { { 540, 0, -540 }, { -180, 0, -180 } },
        { { 370, -10, -190 }, { 10, -10, 170 } },
        { { 0, 100, 0 }, { -180, 80, -180 } },
        { { 30, -120, 10 }, { -150, -60, -170 } },
        { { 0, 180, 0 }, { -180, 0, -180 } },
        { { 0, 270, 0 }, { 0, -90, 0 } },
        { { 20, 90, 30 }, { 20, 90, 30 } },
        { { -20, -90, -30 }, { -20, -90, -30 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (describe (c.given));
        const auto normalised = orientationOf (c.given).normalised();
        EXPECT_NEAR (normalised.yaw, c.expected.yaw, 1.0e-4);
        EXPECT_NEAR (normalised.pitch, c.expected.pitch, 1.0e-4);
        EXPECT_NEAR (normalised.roll, c.expected.roll, 1.0e-4);
        EXPECT_MATRIX_NEAR (normalised.toMatrix(), matrixOf (c.given), floatAngles);
    }

    // Not finite: left alone (SharedOrientation refuses it).
    const HeadOrientation notFinite { std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f };
    EXPECT_FALSE (notFinite.normalised().isFinite());
    EXPECT_FALSE (notFinite.isFinite());
    EXPECT_TRUE ((HeadOrientation { 1.0f, 2.0f, 3.0f }.isFinite()));
}

TEST (HeadOrientation, WrapDegreesIntoMinus180To180)
{
    const std::pair<double, double> cases[] {
        { 0, 0 },        { 179.5, 179.5 },   { 180, -180 },  { -180, -180 }, { 360, 0 },
        { -360, 0 },     { 725, 5 },         { -725, -5 },   { -190, 170 },  { 1.0e-9, 1.0e-9 },
    };

    for (const auto& [given, expected] : cases)
        EXPECT_NEAR (HeadOrientation::wrapDegrees (given), expected, 1.0e-9) << given;

    EXPECT_TRUE (std::isnan (HeadOrientation::wrapDegrees (std::numeric_limits<double>::quiet_NaN())));
}
