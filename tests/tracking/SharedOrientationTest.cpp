// The orientation handed to the audio thread: it comes back within its resolution (half of 360 / 2^21 degrees),
// wrapped into the usual ranges as the same rotation, refuses what is not finite, and a reader racing a writer
// never sees the angles of two different stores mixed.
#include "tests/tracking/OrientationReference.h"

#include "tracking/SharedOrientation.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

namespace
{
    // Half a step of the fixed point, plus the float's own rounding near 180 degrees.
    constexpr double resolution = 0.5 * 360.0 / 2097152.0 + 1.0e-5;

    /** The same float, bit for bit. */
    bool same (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }
}

static_assert (noexcept (std::declval<SharedOrientation&>().store (HeadOrientation {})));
static_assert (noexcept (std::declval<const SharedOrientation&>().load()));
static_assert (std::atomic<uint64_t>::is_always_lock_free);

TEST (SharedOrientation, StartsStraightAhead)
{
    const SharedOrientation shared;
    const auto loaded = shared.load();

    EXPECT_EQ (loaded.yaw, 0.0f);
    EXPECT_EQ (loaded.pitch, 0.0f);
    EXPECT_EQ (loaded.roll, 0.0f);
}

TEST (SharedOrientation, RoundTripsWithinItsResolution)
{
    struct Case
    {
        HeadOrientation stored;
        double yaw, pitch, roll;
    };

    const Case cases[] {
        { { 0.0f, 0.0f, 0.0f }, 0, 0, 0 },
        { { 12.345f, -67.891f, 101.5f }, 12.345, -67.891, 101.5 },
        { { -180.0f, -90.0f, -180.0f }, -180, -90, -180 },
        { { 179.9999f, 90.0f, 179.9999f }, 179.9999, 90, 179.9999 },
        { { 0.00001f, -0.00001f, 0.0001f }, 0.00001, -0.00001, 0.0001 },
        { { 33.333333f, 45.0f, -33.333333f }, 33.333333, 45, -33.333333 },
        // Wrapped into [-180, 180): +180 is -180, whole turns are dropped.
        { { 180.0f, 0.0f, 180.0f }, -180, 0, -180 },
        { { 405.0f, 0.0f, -370.0f }, 45, 0, -10 },
        // A pitch past the vertical is the same rotation turned round.
        { { 10.0f, 100.0f, 20.0f }, -170, 80, -160 },
        { { 10.0f, -135.0f, 20.0f }, -170, -45, -160 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (reference::describe (c.stored));
        SharedOrientation shared;
        shared.store (c.stored);
        const auto loaded = shared.load();

        EXPECT_LE (reference::angularDistance (loaded.yaw, c.yaw), resolution);
        EXPECT_NEAR (loaded.pitch, c.pitch, resolution);
        EXPECT_LE (reference::angularDistance (loaded.roll, c.roll), resolution);
        EXPECT_GE (loaded.yaw, -180.0f);
        EXPECT_LT (loaded.yaw, 180.0f);
        EXPECT_GE (loaded.roll, -180.0f);
        EXPECT_LT (loaded.roll, 180.0f);
        EXPECT_LE (reference::largestDifference (loaded.toMatrix(), c.stored.toMatrix()), 1.0e-5);
    }
}

TEST (SharedOrientation, TheStepsThatFallOnTheGridComeBackExactly)
{
    SharedOrientation shared;

    for (const auto& [yaw, pitch, roll] : { std::array<float, 3> { -180.0f, -90.0f, 0.0f },
                                            std::array<float, 3> { 0.0f, 90.0f, -180.0f },
                                            std::array<float, 3> { 90.0f, 45.0f, -90.0f } })
    {
        shared.store ({ yaw, pitch, roll });
        const auto loaded = shared.load();
        EXPECT_EQ (loaded.yaw, yaw);
        EXPECT_EQ (loaded.pitch, pitch);
        EXPECT_EQ (loaded.roll, roll);
    }
}

TEST (SharedOrientation, EveryAngleComesBackWithinHalfAStep)
{
    std::mt19937 generator (20240613);
    std::uniform_real_distribution<float> anyTurn (-180.0f, 180.0f);
    std::uniform_real_distribution<float> anyPitch (-90.0f, 90.0f);
    SharedOrientation shared;

    auto worst = 0.0;

    for (int i = 0; i < 100000; ++i)
    {
        const HeadOrientation stored { anyTurn (generator), anyPitch (generator), anyTurn (generator) };
        shared.store (stored);
        const auto loaded = shared.load();

        worst = std::max ({ worst,
                            reference::angularDistance (loaded.yaw, stored.yaw),
                            std::abs ((double) loaded.pitch - stored.pitch),
                            reference::angularDistance (loaded.roll, stored.roll) });
    }

    EXPECT_LE (worst, resolution);
    EXPECT_GT (worst, 0.0); // the grid is really there: 21 bits, not a float passed through
}

TEST (SharedOrientation, WhatIsNotFiniteIsIgnored)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto infinity = std::numeric_limits<float>::infinity();

    SharedOrientation shared;
    shared.store ({ 10.0f, 20.0f, 30.0f });

    for (const auto& bad : { HeadOrientation { nan, 0.0f, 0.0f }, HeadOrientation { 0.0f, nan, 0.0f },
                             HeadOrientation { 0.0f, 0.0f, nan }, HeadOrientation { infinity, 0.0f, 0.0f },
                             HeadOrientation { 0.0f, -infinity, 0.0f }, HeadOrientation { nan, nan, nan } })
    {
        shared.store (bad);
        const auto loaded = shared.load();
        EXPECT_NEAR (loaded.yaw, 10.0, resolution);
        EXPECT_NEAR (loaded.pitch, 20.0, resolution);
        EXPECT_NEAR (loaded.roll, 30.0, resolution);
    }
}

TEST (SharedOrientation, AReaderRacingAWriterNeverSeesTwoStoresMixed)
{
    // The writer stores orientations whose three angles are equal (within [-90, 90], so nothing is wrapped or
    // turned round); a torn read would show angles of two different stores.
    SharedOrientation shared;
    std::atomic<bool> running { true };
    std::atomic<long> stores { 0 };

    std::thread writer ([&]
    {
        long i = 0;

        while (running.load (std::memory_order_relaxed))
        {
            const auto angle = (float) (i % 18001) * 0.01f - 90.0f;
            shared.store ({ angle, angle, angle });
            ++i;
        }

        stores = i;
    });

    long reads = 0, torn = 0, changes = 0;
    auto previous = shared.load().yaw;

    // Half a second, or longer (up to 3 s) on a machine so busy that the two threads seldom run at once.
    const auto start = std::chrono::steady_clock::now();
    const auto enough = start + std::chrono::milliseconds (500);
    const auto limit = start + std::chrono::seconds (3);

    for (auto now = start; now < limit && (now < enough || changes < 100); now = std::chrono::steady_clock::now())
    {
        for (int i = 0; i < 1000; ++i)
        {
            const auto loaded = shared.load();
            ++reads;

            if (! same (loaded.yaw, loaded.pitch) || ! same (loaded.pitch, loaded.roll))
                ++torn;

            if (! same (loaded.yaw, previous))
                ++changes;

            previous = loaded.yaw;
        }
    }

    running = false;
    writer.join();

    EXPECT_EQ (torn, 0) << "of " << reads << " reads";
    EXPECT_GT (stores.load(), 1000);
    EXPECT_GE (changes, 10) << "the reader must really have raced the writer";
}
