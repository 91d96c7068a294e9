#pragma once

#include "tracking/HeadOrientation.h"

#include <atomic>
#include <cmath>
#include <cstdint>

/**
    The latest head orientation, handed from whichever thread receives it (a network thread, the message
    thread, the audio thread itself) to the audio thread, without a lock and without tearing: yaw, pitch and
    roll travel together in one 64-bit atomic, so a reader always gets the three angles of one store.

    Each angle is held in 21 bits of fixed point over [-180, 180): a step of 360 / 2^21, about 0.00017 degrees,
    so an angle comes back within half a step, under 0.0001 degrees, of what was stored (0, +-90 and -180 come
    back exactly). What is stored is normalised first (HeadOrientation::normalised): yaw and roll wrapped into
    [-180, 180), the pitch within [-90, 90] (a pitch past the vertical is the same rotation with the yaw and the
    roll turned by 180). An orientation with a non-finite angle is ignored.

    store and load never allocate, lock or throw: either may run on the audio thread.
*/
class SharedOrientation
{
public:
    static_assert (std::atomic<uint64_t>::is_always_lock_free, "the audio thread must never wait on a lock");

    static constexpr int bitsPerAngle = 21;
    static constexpr double degreesPerStep = 360.0 / double (1 << bitsPerAngle);

    SharedOrientation() noexcept { store ({}); }
    explicit SharedOrientation (const HeadOrientation& initial) noexcept { store (initial); }

    /** Publishes an orientation, from any thread; one with a non-finite angle is ignored. */
    void store (const HeadOrientation& orientation) noexcept
    {
        if (! orientation.isFinite())
            return;

        const auto wrapped = orientation.normalised();
        packed.store (encode (wrapped.yaw)
                        | (encode (wrapped.pitch) << bitsPerAngle)
                        | (encode (wrapped.roll) << (2 * bitsPerAngle)),
                      std::memory_order_release);
    }

    /** The orientation last stored, as one whole. Lock-free, for the audio thread. */
    HeadOrientation load() const noexcept
    {
        const auto bits = packed.load (std::memory_order_acquire);
        return { decode (bits), decode (bits >> bitsPerAngle), decode (bits >> (2 * bitsPerAngle)) };
    }

private:
    static constexpr uint64_t steps = uint64_t { 1 } << bitsPerAngle;
    static constexpr uint64_t mask = steps - 1;

    /** An angle in [-180, 180] as its step from -180; 180 itself is -180 again. */
    static uint64_t encode (float degrees) noexcept
    {
        const auto step = std::llround ((double (degrees) + 180.0) / degreesPerStep);
        return uint64_t (step) & mask;
    }

    static float decode (uint64_t bits) noexcept
    {
        return float (double (bits & mask) * degreesPerStep - 180.0);
    }

    std::atomic<uint64_t> packed { 0 };
};
