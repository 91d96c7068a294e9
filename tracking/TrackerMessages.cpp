/*
 * Turns tracker input into angles in degrees. The OSC and OpenTrack functions hold no state: each
 * call gives a complete orientation or nothing, and an OSC message for a single axis takes the
 * other two from the orientation passed in. MIDI brings half an axis at a time, so the decoder
 * keeps three 14-bit values between calls: handle updates one of them, and get converts all three.
 */
#include "tracking/TrackerMessages.h"

#include <cmath>
#include <cstring>

namespace
{
    /** An OSC argument as an angle: a finite float32, or an int32. */
    std::optional<double> numberOf (const juce::OSCArgument& argument) noexcept
    {
        if (argument.isFloat32())
        {
            const auto value = argument.getFloat32();

            if (std::isfinite (value))
                return value;

            return std::nullopt;
        }

        // An integer is finite by nature and fits a double exactly, so it needs no check.
        if (argument.isInt32())
            return argument.getInt32();

        return std::nullopt;
    }

    /** The message's arguments as numbers, when there are exactly N of them and all are numbers. */
    template <size_t N>
    std::optional<std::array<double, N>> numbersOf (const juce::OSCMessage& message) noexcept
    {
        // Checked before the loop, so each index below names an argument that exists.
        if (message.size() != (int) N)
            return std::nullopt;

        std::array<double, N> numbers {};

        for (size_t i = 0; i < N; ++i)
        {
            const auto number = numberOf (message[(int) i]);

            if (! number.has_value())
                return std::nullopt;

            numbers[i] = *number;
        }

        return numbers;
    }

    /** An angle wrapped into [-180, 180) as a float (a double just under 180 may round up to it). */
    float wrappedFloat (double degrees) noexcept
    {
        const auto single = static_cast<float> (HeadOrientation::wrapDegrees (degrees));
        // For example, 179.9999999999 rounds to 180.0f and becomes -180, which keeps the range
        // half-open.
        return single >= 180.0f ? single - 360.0f : single;
    }
}

std::optional<HeadOrientation> orientationFromOsc (const juce::OSCMessage& message, HeadOrientation current)
{
    const auto address = message.getAddressPattern().toString();
    // The comparisons below are exact and case-sensitive: /head/yaw matches, /head/Yaw does not.
    const auto name = address.fromLastOccurrenceOf ("/", false, false);

    if (name == "ypr")
    {
        if (const auto angles = numbersOf<3> (message))
            return HeadOrientation { (float) (*angles)[0], (float) (*angles)[1], (float) (*angles)[2] };

        return std::nullopt;
    }

    if (name == "yaw" || name == "pitch" || name == "roll")
    {
        const auto angle = numbersOf<1> (message);

        if (! angle.has_value())
            return std::nullopt;

        // A reference into the by-value copy: the caller's orientation stays as it was, and the
        // two other axes go back unchanged.
        auto& which = name == "yaw" ? current.yaw : (name == "pitch" ? current.pitch : current.roll);
        which = (float) (*angle)[0];
        return current;
    }

    if (name == "quaternion")
    {
        if (const auto q = numbersOf<4> (message))
            return HeadOrientation::fromQuaternion ((*q)[0], (*q)[1], (*q)[2], (*q)[3]);

        return std::nullopt;
    }

    return std::nullopt;
}

std::optional<HeadOrientation> orientationFromOpenTrack (const void* data, size_t size) noexcept
{
    constexpr size_t numValues = 6;

    if (data == nullptr || size != numValues * sizeof (double))
        return std::nullopt;

    static_assert (sizeof (double) == sizeof (juce::uint64), "OpenTrack sends IEEE doubles of 8 bytes");

    std::array<double, numValues> values {}; // x, y, z, yaw, pitch, roll
    const auto* bytes = static_cast<const char*> (data);

    for (size_t i = 0; i < numValues; ++i)
    {
        // Assembled as an integer first, so the result does not depend on the machine's byte
        // order; memcpy then carries the bits into the double without a cast between pointer
        // types.
        const auto bits = juce::ByteOrder::littleEndianInt64 (bytes + i * sizeof (double));
        std::memcpy (&values[i], &bits, sizeof (double));

        // The unused position counts too: a NaN in x refuses the datagram even when its angles are
        // good.
        if (! std::isfinite (values[i]))
            return std::nullopt;
    }

    return HeadOrientation { wrappedFloat (values[3]), wrappedFloat (values[4]), wrappedFloat (values[5]) };
}

//==============================================================================
bool MrHeadTrackerDecoder::handle (const juce::MidiMessage& message) noexcept
{
    if (! message.isController())
        return false;

    const auto number = message.getControllerNumber();
    const auto value = message.getControllerValue();

    int axis = 0;
    int combined = 0;

    if (number >= yawMsbController && number < yawMsbController + 3)
    {
        axis = number - yawMsbController;
        // Drops the low 7 bits of the previous value: 65 gives 8320, or 2.8125 degrees.
        combined = value << 7;
    }
    else if (number >= yawLsbController && number < yawLsbController + 3)
    {
        axis = number - yawLsbController;
        // Keeps the high 7 bits: after 8320, an LSB of 5 gives 8325, about 2.92 degrees. Before
        // any MSB it builds on the centre, giving 8197.
        combined = (values[(size_t) axis] & ~0x7f) | value;
    }
    else
    {
        return false;
    }

    auto& stored = values[(size_t) axis];

    // A repeated value reports no change. An MSB sent again after a non-zero LSB does, since it
    // clears those low bits.
    if (stored == combined)
        return false;

    stored = combined;
    return true;
}

HeadOrientation MrHeadTrackerDecoder::get() const noexcept
{
    const auto angle = [] (int value) { return (float) ((value - centreValue) * (180.0 / centreValue)); };
    return { angle (values[0]), angle (values[1]), angle (values[2]) };
}

void MrHeadTrackerDecoder::reset() noexcept
{
    values = { centreValue, centreValue, centreValue };
}
