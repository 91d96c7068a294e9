// The listener's head turned: where the room's directions are heard, from the words of the convention (yaw +90
// turns the head to the left, pitch +90 lifts the nose, roll +90 drops the right ear; yaw, then pitch, then
// roll), and the AmbiX field turned by it, against the harmonics of the turned directions (Sn3dReference.h, not
// the code's own harmonics).
#include <gtest/gtest.h>

#include "spatial/FieldRotation.h"
#include "support/InstructionSets.h"
#include "tests/spatial/Sn3dReference.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace
{
    using Vector = std::array<double, 3>;

    Vector applied (const spatial::Rotation3& m, const Vector& d)
    {
        return { m[0][0] * d[0] + m[0][1] * d[1] + m[0][2] * d[2], m[1][0] * d[0] + m[1][1] * d[1] + m[1][2] * d[2],
                 m[2][0] * d[0] + m[2][1] * d[1] + m[2][2] * d[2] };
    }

    constexpr Vector front { 1, 0, 0 }, back { -1, 0, 0 }, left { 0, 1, 0 }, right { 0, -1, 0 }, up { 0, 0, 1 },
        down { 0, 0, -1 };

    /** A field of numSamples samples: every sample the harmonics of one direction. */
    std::vector<std::vector<float>> fieldOf (const Vector& d, int numSamples)
    {
        const auto h = sn3d_reference::ofDirection (d[0], d[1], d[2]);
        std::vector<std::vector<float>> field (16, std::vector<float> ((size_t) numSamples));

        for (size_t c = 0; c < 16; ++c)
            std::fill (field[c].begin(), field[c].end(), (float) h[c]);

        return field;
    }

    std::array<float*, 16> pointersTo (std::vector<std::vector<float>>& field)
    {
        std::array<float*, 16> p {};

        for (size_t c = 0; c < 16; ++c)
            p[c] = field[c].data();

        return p;
    }
}

TEST (FieldRotation, EachTurnOfTheHeadMovesTheRoomWhereTheConventionSays)
{
    struct Case
    {
        const char* name;
        double yaw, pitch, roll;
        Vector inTheRoom, heardAt;
    };

    // Worked out from the words alone: what the turned head has in front of it, on its left and above it.
    const Case cases[] {
        { "still head", 0, 0, 0, front, front },
        { "turned left: the front is on the right", 90, 0, 0, front, right },
        { "turned left: the left is in front", 90, 0, 0, left, front },
        { "turned right: the front is on the left", -90, 0, 0, front, left },
        { "turned round", 180, 0, 0, front, back },
        { "nose up: the front is below", 0, 90, 0, front, down },
        { "nose up: above is in front", 0, 90, 0, up, front },
        { "nose down: the front is above", 0, -90, 0, front, up },
        { "right ear down: the left is below", 0, 0, 90, left, down },
        { "right ear down: above is on the left", 0, 0, 90, up, left },
        { "right ear down: the front stays", 0, 0, 90, front, front },
        // Turned left, then the nose up: the head faces the ceiling, its left ear towards the back.
        { "turned left, nose up: above is in front", 90, 90, 0, up, front },
        { "turned left, nose up: the back is on the left", 90, 90, 0, back, left },
        { "turned left, nose up: the front is on the right", 90, 90, 0, front, right },
        // Nose up, then the right ear down about the head's own front (now the ceiling): the head's top points
        // to the room's right, its left ear to the back.
        { "nose up, right ear down: the back is on the left", 0, 90, 90, back, left },
        { "nose up, right ear down: the room's left is below", 0, 90, 90, left, down },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto heard = applied (spatial::headRelative (c.yaw, c.pitch, c.roll), c.inTheRoom);

        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR (heard[i], c.heardAt[i], 1.0e-12);
    }
}

// The mixing runs in vectors: on every instruction set, with blocks that are not whole vectors.
class FieldRotationOnEveryInstructionSet : public ::testing::TestWithParam<voicekernels::InstructionSet>
{
protected:
    void SetUp() override
    {
        if (! instructionSet.available)
            GTEST_SKIP() << "this processor lacks the instruction set";
    }

    oskel_test::ScopedInstructionSet instructionSet { GetParam() };
};

TEST_P (FieldRotationOnEveryInstructionSet, ATurnedFieldIsTheFieldOfTheTurnedDirection)
{
    // Orientations with the gimbal's awkward ones among them, and directions all round, each turned field
    // against the harmonics of the direction turned: every order, to the float's precision.
    const std::array<double, 3> orientations[] { { 90, 0, 0 },     { 0, 90, 0 },    { 0, 0, 90 },     { 30, -20, 10 },
                                                 { -135, 45, -60 }, { 10, 90, 40 }, { 170, -90, -170 }, { 0.5, 0.25, 0 } };
    juce::Random random (26);
    spatial::FieldRotation rotation;
    rotation.prepare (3, 64);

    for (const auto& o : orientations)
    {
        for (int trial = 0; trial < 20; ++trial)
        {
            const auto z = random.nextDouble() * 2.0 - 1.0, azimuth = random.nextDouble() * 6.283185307179586;
            const Vector d { std::sqrt (1.0 - z * z) * std::cos (azimuth), std::sqrt (1.0 - z * z) * std::sin (azimuth), z };
            const auto turn = spatial::headRelative (o[0], o[1], o[2]);

            auto field = fieldOf (d, 37);
            rotation.reset(); // the turn at once, no glide
            rotation.process (pointersTo (field).data(), 37, turn);

            const auto t = applied (turn, d);
            const auto expected = sn3d_reference::ofDirection (t[0], t[1], t[2]);

            for (size_t c = 0; c < 16; ++c)
                for (size_t k = 0; k < 37; k += 12)
                    ASSERT_NEAR (field[c][k], expected[c], 2.0e-6)
                        << "yaw " << o[0] << " pitch " << o[1] << " roll " << o[2] << ", channel " << c;
        }
    }
}

TEST_P (FieldRotationOnEveryInstructionSet, ANewTurnGlidesOverItsBlockOrAtLeastTheShortestGlide)
{
    // Along a glide, sample k is the last turn's field and the new one's mixed by (k + 1) / length: the matrices
    // glide straight from one to the other, over the block a turn comes with, or over 256 samples if the blocks
    // are shorter, a turn that comes meanwhile waiting for its end. A field that has never been turned is left
    // to the bit, and so is one whose glide back home is over.
    const Vector d { 0.6, 0.0, 0.8 };
    const auto fieldAt = [&d] (const spatial::Rotation3& turn)
    {
        const auto t = applied (turn, d);
        return sn3d_reference::ofDirection (t[0], t[1], t[2]);
    };
    const auto a = spatial::headRelative (20, 0, 0), b = spatial::headRelative (35, 10, -5),
               c = spatial::headRelative (-40, 5, 30);

    const auto expectGlide = [] (const std::vector<std::vector<float>>& field, int first, int count, int length,
                                 int done, const std::array<double, 16>& from, const std::array<double, 16>& to)
    {
        for (size_t ch = 0; ch < 16; ++ch)
            for (int k = 0; k < count; ++k)
            {
                const auto mix = std::min (1.0, (done + k + 1) / (double) length);
                ASSERT_NEAR (field[ch][(size_t) (first + k)], from[ch] + mix * (to[ch] - from[ch]), 2.0e-6)
                    << "channel " << ch << ", sample " << done + k << " of the glide";
            }
    };

    {
        SCOPED_TRACE ("a block of 301, turned in pieces of 45");
        constexpr int n = 301;
        spatial::FieldRotation rotation;
        rotation.prepare (3, 45);

        auto untouched = fieldOf (d, n);
        rotation.process (pointersTo (untouched).data(), n, spatial::noRotation);
        EXPECT_EQ (untouched, fieldOf (d, n));

        auto first = fieldOf (d, n);
        rotation.process (pointersTo (first).data(), n, a); // from no turn to the first
        expectGlide (first, 0, n, n, 0, fieldAt (spatial::noRotation), fieldAt (a));

        auto gliding = fieldOf (d, n);
        rotation.process (pointersTo (gliding).data(), n, b);
        expectGlide (gliding, 0, n, n, 0, fieldAt (a), fieldAt (b));

        auto home = fieldOf (d, n);
        rotation.process (pointersTo (home).data(), n, spatial::noRotation);
        expectGlide (home, 0, n, n, 0, fieldAt (b), fieldAt (spatial::noRotation));

        auto after = fieldOf (d, n);
        rotation.process (pointersTo (after).data(), n, spatial::noRotation);
        EXPECT_EQ (after, fieldOf (d, n));
    }

    {
        SCOPED_TRACE ("blocks of 61");
        constexpr int n = 61;
        spatial::FieldRotation rotation;
        rotation.prepare (3, n);

        auto start = fieldOf (d, n);
        rotation.reset();
        rotation.process (pointersTo (start).data(), n, a); // the first turn at once
        expectGlide (start, 0, n, 1, 1, fieldAt (a), fieldAt (a));

        // b glides over 256 samples, into the fifth block, which ends at b; c, sent from the second block on,
        // waits until then, and glides from the sixth.
        for (int block = 0; block < 10; ++block)
        {
            auto field = fieldOf (d, n);
            rotation.process (pointersTo (field).data(), n, block == 0 ? b : c);

            if (block < 5)
                expectGlide (field, 0, n, 256, block * n, fieldAt (a), fieldAt (b));
            else
                expectGlide (field, 0, n, 256, (block - 5) * n, fieldAt (b), fieldAt (c));
        }
    }
}

INSTANTIATE_TEST_SUITE_P (InstructionSets, FieldRotationOnEveryInstructionSet, oskel_test::allInstructionSets(),
                          [] (const auto& p) { return oskel_test::instructionSetLabel (p.param); });
