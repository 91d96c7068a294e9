// What the trackers send, read into an orientation: every OSC form we accept and every malformed one we refuse,
// OpenTrack's 48-byte datagrams (little-endian doubles, written out byte by byte here), and MrHeadTracker's 14-bit
// controllers. Expected angles come from the message formats, not from the code.
#include "tests/tracking/OrientationReference.h"

#include "tracking/TrackerMessages.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
    // Expected angles are doubles, so a literal such as 12.25 or -170 is exact and the tolerance
    // only has to cover the error in the parsed floats.
    struct Angles
    {
        double yaw, pitch, roll;
    };

    // Three different, nonzero angles, so a message for one axis shows whether the other two were
    // kept: /yaw 45 must give 45, 20, 30, and a swapped or zeroed axis would show.
    const HeadOrientation current { 10.0f, 20.0f, 30.0f };
    constexpr auto notANumberF = std::numeric_limits<float>::quiet_NaN();
    constexpr auto infinityF = std::numeric_limits<float>::infinity();

    // Makes the argument visibly an OSC int32, beside the float32 that a literal such as 1.5f
    // becomes.
    juce::int32 i32 (int value) { return (juce::int32) value; }

    //==============================================================================
    /** A double's 8 bytes, least significant first, shifted out of its bit pattern by hand. */
    void appendLittleEndian (std::vector<uint8_t>& bytes, double value)
    {
        // The bit pattern is copied with memcpy because reading a double through an integer
        // pointer is undefined. The shifts below then work on the integer's value, so the bytes
        // come out in the same order on a machine of either endianness.
        uint64_t bits = 0;
        std::memcpy (&bits, &value, sizeof (bits));

        // i = 0 takes the lowest mantissa bits and i = 7 the sign and the top seven exponent bits:
        // 90.0, 0x4056800000000000, becomes five zeros, then 0x80, 0x56, 0x40.
        for (int i = 0; i < 8; ++i)
            bytes.push_back ((uint8_t) (bits >> (8 * i)));
    }

    // The same bytes in the reverse order, for the test that feeds the parser the wrong
    // endianness.
    void appendBigEndian (std::vector<uint8_t>& bytes, double value)
    {
        uint64_t bits = 0;
        std::memcpy (&bits, &value, sizeof (bits));

        for (int i = 7; i >= 0; --i)
            bytes.push_back ((uint8_t) (bits >> (8 * i)));
    }

    // The position comes first, so yaw starts at byte 24, pitch at 32 and roll at 40, and the
    // whole is 6 * 8 = 48 bytes.
    std::vector<uint8_t> openTrackDatagram (double x, double y, double z, double yaw, double pitch, double roll)
    {
        std::vector<uint8_t> bytes;

        for (const auto value : { x, y, z, yaw, pitch, roll })
            appendLittleEndian (bytes, value);

        return bytes;
    }

    // The vector's own length is passed on, so a test chooses the datagram's size simply by
    // resizing the vector.
    std::optional<HeadOrientation> parse (const std::vector<uint8_t>& bytes)
    {
        return orientationFromOpenTrack (bytes.data(), bytes.size());
    }

    //==============================================================================
    juce::MidiMessage cc (int channel, int number, int value)
    {
        // JUCE counts channels from 1 to 16, and a controller's value is 7 bits, 0 to 127.
        return juce::MidiMessage::controllerEvent (channel, number, value);
    }

    /** The angle MrHeadTracker means by a 14-bit value: 8192 is 0, the range is +-180 degrees. */
    double mrHeadTrackerAngle (int value) { return (value - 8192) / 8192.0 * 180.0; }
}

//==============================================================================
TEST (TrackerMessages, OscFormsThatSetTheOrientation)
{
    // cos 45 and sin 45 are both sqrt (0.5), and a quaternion holds half the angle, so w = half
    // with one other component of +-half is a turn of 90 degrees about that axis.
    const auto half = (float) std::sqrt (0.5);

    struct Case
    {
        const char* what;
        juce::OSCMessage message;
        Angles expected;
    };

    // Quaternion arguments are in the order w, x, y, z. Nose up has a negative y because positive
    // pitch is a negative turn about +y. The angles are compared as plain numbers, not round the
    // circle, so 180 and -180 differ here: /ypr must keep 180, and even 720, as sent, while a
    // quaternion facing back must give -180.
    const Case cases[] {
        { "/ypr floats", { "/ypr", 1.5f, -2.5f, 3.5f }, { 1.5, -2.5, 3.5 } },
        { "/ypr int32s", { "/ypr", i32 (90), i32 (-45), i32 (180) }, { 90, -45, 180 } },
        { "/ypr mixed", { "/ypr", i32 (-30), 12.25f, i32 (0) }, { -30, 12.25, 0 } },
        { "/ypr behind the SceneRotator prefix", { "/SceneRotator/ypr", 100.0f, 45.0f, -170.0f }, { 100, 45, -170 } },
        { "/ypr behind a long prefix", { "/my/head/tracker/ypr", -1.0f, -2.0f, -3.0f }, { -1, -2, -3 } },
        { "/ypr as sent, unwrapped", { "/ypr", 720.0f, 120.0f, -400.0f }, { 720, 120, -400 } },
        { "/yaw alone keeps the pitch and the roll", { "/yaw", 45.0f }, { 45, 20, 30 } },
        { "/pitch alone", { "/pitch", -12.0f }, { 10, -12, 30 } },
        { "/roll alone", { "/roll", i32 (7) }, { 10, 20, 7 } },
        { "/yaw behind a prefix", { "/SceneRotator/yaw", i32 (-90) }, { -90, 20, 30 } },
        { "/quaternion yaw left", { "/quaternion", half, 0.0f, 0.0f, half }, { 90, 0, 0 } },
        { "/quaternion behind the SceneRotator prefix: nose up",
          { "/SceneRotator/quaternion", half, 0.0f, -half, 0.0f }, { 0, 90, 0 } },
        { "/quaternion behind a long prefix: right ear down", { "/a/b/quaternion", half, half, 0.0f, 0.0f }, { 0, 0, 90 } },
        { "/quaternion int32s: facing back", { "/quaternion", i32 (0), i32 (0), i32 (0), i32 (1) }, { -180, 0, 0 } },
        { "/quaternion not normalised", { "/quaternion", 2.0f, 0.0f, 0.0f, 0.0f }, { 0, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto orientation = orientationFromOsc (c.message, current);
        // ASSERT rather than EXPECT: it leaves the test before an empty optional is dereferenced
        // below.
        ASSERT_TRUE (orientation.has_value());
        EXPECT_NEAR (orientation->yaw, c.expected.yaw, 1.0e-4);
        EXPECT_NEAR (orientation->pitch, c.expected.pitch, 1.0e-4);
        EXPECT_NEAR (orientation->roll, c.expected.roll, 1.0e-4);
    }
}

// Compared as matrices, not angles, because with the pitch at 90 yaw and roll turn about the same
// axis and many pairs of them are one rotation. The case { 0, 90, 0 } would otherwise depend on
// which pair the conversion picks.
TEST (TrackerMessages, OscQuaternionsAreTheReferenceRotations)
{
    for (const auto& [yaw, pitch, roll] : { std::array<double, 3> { 30, 45, 60 }, std::array<double, 3> { -150, -30, 120 },
                                            std::array<double, 3> { 0, 90, 0 }, std::array<double, 3> { 170, -80, -100 } })
    {
        const auto q = reference::headQuaternion (yaw, pitch, roll);
        const juce::OSCMessage message { "/SceneRotator/quaternion", (float) q.w, (float) q.x, (float) q.y, (float) q.z };
        const auto orientation = orientationFromOsc (message, current);
        ASSERT_TRUE (orientation.has_value());
        // float32 components: some 1e-7 of error each.
        EXPECT_MATRIX_NEAR (orientation->toMatrix(), reference::headMatrix (yaw, pitch, roll), 1.0e-6);
    }
}

TEST (TrackerMessages, MalformedOscIsRefused)
{
    juce::MemoryBlock blob (12, true);
    const juce::OSCColour colour { 1, 2, 3, 4 };
    // Text that would read as a number, so it has to be refused for its type and not because it
    // cannot be converted.
    const juce::String text ("90");

    struct Case
    {
        const char* what;
        juce::OSCMessage message;
    };

    // Each case breaks one rule: the number of arguments, their type, their finiteness, a
    // quaternion's length, or the address. Length zero has no direction to normalise, unlike the
    // length of 2 accepted above. The addresses show that the last part must match whole and in
    // lower case: /yprs, /YPR and /ypr/x all fail.
    const Case cases[] {
        { "/ypr with no arguments", juce::OSCMessage ("/ypr") },
        { "/ypr with two", { "/ypr", 1.0f, 2.0f } },
        { "/ypr with four", { "/ypr", 1.0f, 2.0f, 3.0f, 4.0f } },
        { "/ypr with a string", { "/ypr", 1.0f, text, 3.0f } },
        { "/ypr with a blob", { "/ypr", 1.0f, 2.0f, blob } },
        { "/ypr with a colour", { "/ypr", colour, 2.0f, 3.0f } },
        { "/ypr with a NaN", { "/ypr", 1.0f, notANumberF, 3.0f } },
        { "/ypr with an infinity", { "/ypr", infinityF, 2.0f, 3.0f } },
        { "/ypr with minus infinity", { "/ypr", 1.0f, 2.0f, -infinityF } },
        { "/yaw with none", juce::OSCMessage ("/yaw") },
        { "/yaw with two", { "/yaw", 1.0f, 2.0f } },
        { "/pitch with a string", { "/pitch", text } },
        { "/roll with a NaN", { "/roll", notANumberF } },
        { "/SceneRotator/yaw with a blob", { "/SceneRotator/yaw", blob } },
        { "/quaternion with three", { "/quaternion", 1.0f, 0.0f, 0.0f } },
        { "/quaternion with five", { "/quaternion", 1.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
        { "/quaternion of zero length", { "/quaternion", 0.0f, 0.0f, 0.0f, 0.0f } },
        { "/quaternion with a NaN", { "/quaternion", 1.0f, notANumberF, 0.0f, 0.0f } },
        { "/quaternion with an infinity", { "/quaternion", 1.0f, 0.0f, 0.0f, infinityF } },
        { "/quaternion with a string", { "/quaternion", 1.0f, 0.0f, text, 0.0f } },
        { "an unknown address", { "/orientation", 1.0f, 2.0f, 3.0f } },
        { "a near miss", { "/yprs", 1.0f, 2.0f, 3.0f } },
        { "another case", { "/YPR", 1.0f, 2.0f, 3.0f } },
        { "ypr not last", { "/ypr/x", 1.0f, 2.0f, 3.0f } },
        { "quaternion not last", { "/quaternion/w", 1.0f, 0.0f, 0.0f, 0.0f } },
        { "the root", { "/", 1.0f, 2.0f, 3.0f } },
        { "yaw inside a longer name", { "/SceneRotator/yawn", 1.0f } },
    };

    // EXPECT is enough here since no value is dereferenced, and one wrongly accepted form does not
    // hide the rest.
    for (const auto& c : cases)
        EXPECT_FALSE (orientationFromOsc (c.message, current).has_value()) << c.what;
}

//==============================================================================
TEST (TrackerMessages, OpenTrackDatagramIsSixLittleEndianDoubles)
{
    // The position is nonzero and differs from the angles, so reading from the wrong offset would
    // show.
    const auto orientation = parse (openTrackDatagram (1.5, -2.0, 30.0, 25.0, -30.0, 40.0));
    ASSERT_TRUE (orientation.has_value());
    EXPECT_FLOAT_EQ (orientation->yaw, 25.0f);
    EXPECT_FLOAT_EQ (orientation->pitch, -30.0f);
    EXPECT_FLOAT_EQ (orientation->roll, 40.0f);

    // The same, as literal bytes: 90.0 is 0x4056800000000000, -45.0 is 0xC046800000000000 and 12.5 is
    // 0x4029000000000000, least significant byte first.
    const std::vector<uint8_t> literal {
        0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0x80, 0x56, 0x40,
        0, 0, 0, 0, 0, 0x80, 0x46, 0xc0,
        0, 0, 0, 0, 0, 0, 0x29, 0x40,
    };
    // This half does not go through appendLittleEndian, so a mistake in that helper cannot cancel
    // one in the parser. The three angles are exact in a float, hence EXPECT_EQ.
    const auto fromLiteral = parse (literal);
    ASSERT_TRUE (fromLiteral.has_value());
    EXPECT_EQ (fromLiteral->yaw, 90.0f);
    EXPECT_EQ (fromLiteral->pitch, -45.0f);
    EXPECT_EQ (fromLiteral->roll, 12.5f);

    // Yaw and roll wrapped into [-180, 180).
    const auto wrapped = parse (openTrackDatagram (0, 0, 0, 180.0, 10.0, 540.0));
    // 540 - 360 is 180, and the range excludes +180, so both angles land on -180.
    ASSERT_TRUE (wrapped.has_value());
    EXPECT_EQ (wrapped->yaw, -180.0f);
    EXPECT_EQ (wrapped->roll, -180.0f);

    // Reading from an odd address is fine: no alignment is assumed.
    std::vector<uint8_t> shifted (1, 0xee);
    const auto datagram = openTrackDatagram (0, 0, 0, -5.0, 6.0, -7.0);
    shifted.insert (shifted.end(), datagram.begin(), datagram.end());
    // The size is the datagram's 48, not the 49 of the shifted vector, which would be refused for
    // its length.
    const auto fromOdd = orientationFromOpenTrack (shifted.data() + 1, datagram.size());
    ASSERT_TRUE (fromOdd.has_value());
    EXPECT_EQ (fromOdd->yaw, -5.0f);
    EXPECT_EQ (fromOdd->pitch, 6.0f);
    EXPECT_EQ (fromOdd->roll, -7.0f);
}

TEST (TrackerMessages, OpenTrackRefusesAnyOtherSizeAndWhatIsNotFinite)
{
    const auto good = openTrackDatagram (0, 0, 0, 10, 20, 30);

    // Nothing, a lone byte, one double, five, one byte either side of 48, seven doubles, and two
    // whole datagrams in one.
    for (const auto size : std::initializer_list<size_t> { 0, 1, 8, 40, 47, 49, 56, 96 })
    {
        auto bytes = good;
        // Cuts the datagram or pads it with zeros. The full-length original is valid, so the
        // refusal tests the size check.
        bytes.resize (size, 0);
        EXPECT_FALSE (parse (bytes).has_value()) << size << " bytes";
    }

    // The size is right here, so the null pointer itself has to be caught before anything is read.
    EXPECT_FALSE (orientationFromOpenTrack (nullptr, 48).has_value());

    const auto notANumber = std::numeric_limits<double>::quiet_NaN();
    const auto infinite = std::numeric_limits<double>::infinity();

    // Any of the six: the position is not used, but a datagram with a NaN in it is not trusted.
    for (int which = 0; which < 6; ++which)
    {
        for (const auto bad : { notANumber, infinite, -infinite })
        {
            // Built afresh for each bad value, so exactly one of the six is not finite.
            std::array<double, 6> values { 1, 2, 3, 10, 20, 30 };
            values[(size_t) which] = bad;
            EXPECT_FALSE (parse (openTrackDatagram (values[0], values[1], values[2], values[3], values[4], values[5])).has_value())
                << "value " << which << " = " << bad;
        }
    }
}

TEST (TrackerMessages, OpenTrackReadsBigEndianBytesAsSomethingElse)
{
    // Doubles written most significant byte first are not what was meant: 90 read back to front is a tiny
    // denormal, never 90.
    std::vector<uint8_t> bigEndian;

    for (const auto value : { 0.0, 0.0, 0.0, 90.0, -45.0, 12.5 })
        appendBigEndian (bigEndian, value);

    // Reversed, 90.0 becomes 0x0000000000805640: its exponent bits are all zero, which leaves
    // about 4e-317. That is finite, so the datagram is accepted; nothing in the format tells the
    // parser the byte order was wrong.
    const auto misread = parse (bigEndian);
    ASSERT_TRUE (misread.has_value());
    EXPECT_NEAR (misread->yaw, 0.0, 1.0e-30);
    EXPECT_NEAR (misread->pitch, 0.0, 1.0e-30);
    EXPECT_NEAR (misread->roll, 0.0, 1.0e-30);

    // All ones: NaN whichever way round it is read.
    EXPECT_FALSE (parse (std::vector<uint8_t> (48, 0xff)).has_value());

    // Garbage: refused exactly when one of the six little-endian doubles has all its exponent bits set
    // (infinite or NaN), otherwise finite angles in their ranges.
    std::mt19937 generator (4242);
    // Counted so the end of the test can show that the refusing branch really ran. The generator's
    // fixed seed makes a failing datagram number reproducible.
    int refused = 0;

    for (int i = 0; i < 20000; ++i)
    {
        std::vector<uint8_t> bytes (48);

        for (auto& byte : bytes)
            byte = (uint8_t) generator();

        // Make some of them not finite: a double's top byte is its last.
        if (i % 3 == 0)
        {
            const auto which = (size_t) (generator() % 6);
            // A double has 11 exponent bits: seven in the top byte below the sign (0x7f) and four
            // at the top of the next (0xf0). OR sets them all and leaves the sign and the mantissa
            // random.
            bytes[which * 8 + 7] |= 0x7f;
            bytes[which * 8 + 6] |= 0xf0;
        }

        // Worked out from the bytes rather than from i % 3, because random bytes can also have a
        // full exponent by chance, about once in 2048 doubles.
        auto anyNotFinite = false;

        for (size_t d = 0; d < 6; ++d)
            anyNotFinite |= (bytes[d * 8 + 7] & 0x7f) == 0x7f && (bytes[d * 8 + 6] & 0xf0) == 0xf0;

        const auto orientation = parse (bytes);
        // Checks both directions: nothing finite is refused and nothing infinite or NaN gets
        // through.
        ASSERT_EQ (orientation.has_value(), ! anyNotFinite) << "datagram " << i;

        if (orientation.has_value())
        {
            EXPECT_TRUE (orientation->isFinite());
            EXPECT_GE (orientation->yaw, -180.0f);
            EXPECT_LT (orientation->yaw, 180.0f);
            // Pitch is held only to the same range as yaw and roll, not to +-90, so callers can
            // receive a pitch past the vertical from here.
            EXPECT_GE (orientation->pitch, -180.0f);
            EXPECT_LT (orientation->pitch, 180.0f);
            EXPECT_GE (orientation->roll, -180.0f);
            EXPECT_LT (orientation->roll, 180.0f);
        }
        else
        {
            ++refused;
        }
    }

    // i % 3 == 0 holds for 6667 of the 20000 datagrams, so at least that many must be refused.
    EXPECT_GT (refused, 6000);
}

//==============================================================================
TEST (TrackerMessages, MrHeadTrackerMsbThenLsbOnEachAxis)
{
    MrHeadTrackerDecoder decoder;
    EXPECT_ORIENTATION_NEAR (decoder.get(), 0.0, 0.0, 0.0, 0.0);

    // Yaw: MSB 96 alone is 96 * 128 = 12288, +90 degrees; the LSB 64 that follows makes it 12352.
    EXPECT_TRUE (decoder.handle (cc (1, 16, 96)));
    // (12288 - 8192) / 8192 * 180 = 90. The MSB takes effect at once, without waiting for its LSB.
    EXPECT_DOUBLE_EQ (decoder.get().yaw, 90.0);
    EXPECT_TRUE (decoder.handle (cc (1, 48, 64)));
    // The decoder's angles are floats, so the expected value is rounded to float too before the
    // comparison: 4160 / 8192 * 180 = 91.40625.
    EXPECT_DOUBLE_EQ (decoder.get().yaw, (float) mrHeadTrackerAngle (12352));

    // Pitch on another channel: 32 * 128 + 127 = 4223.
    EXPECT_TRUE (decoder.handle (cc (5, 17, 32)));
    // 32 * 128 = 4096, which is 4096 below the centre: -90 degrees.
    EXPECT_DOUBLE_EQ (decoder.get().pitch, -90.0);
    EXPECT_TRUE (decoder.handle (cc (5, 49, 127)));
    EXPECT_DOUBLE_EQ (decoder.get().pitch, (float) mrHeadTrackerAngle (4223));

    // Roll on channel 16: 80 * 128 + 1 = 10241.
    EXPECT_TRUE (decoder.handle (cc (16, 18, 80)));
    // Each LSB controller is its MSB's number plus 32: 16 and 48 for yaw, 17 and 49 for pitch, 18
    // and 50 for roll.
    EXPECT_TRUE (decoder.handle (cc (16, 50, 1)));
    EXPECT_DOUBLE_EQ (decoder.get().roll, (float) mrHeadTrackerAngle (10241));

    // The other two axes kept theirs throughout.
    EXPECT_DOUBLE_EQ (decoder.get().yaw, (float) mrHeadTrackerAngle (12352));
    EXPECT_DOUBLE_EQ (decoder.get().pitch, (float) mrHeadTrackerAngle (4223));
}

// An LSB left over from the previous MSB would make the angle jump: after 100 and 50, a new MSB of
// 101 must give 12928, not 12978.
TEST (TrackerMessages, MrHeadTrackerANewMsbStartsWithAnLsbOfZero)
{
    MrHeadTrackerDecoder decoder;
    decoder.handle (cc (1, 16, 100));
    decoder.handle (cc (1, 48, 50));
    EXPECT_DOUBLE_EQ (decoder.get().yaw, (float) mrHeadTrackerAngle (100 * 128 + 50));

    EXPECT_TRUE (decoder.handle (cc (1, 16, 101)));
    EXPECT_DOUBLE_EQ (decoder.get().yaw, (float) mrHeadTrackerAngle (101 * 128));

    EXPECT_TRUE (decoder.handle (cc (1, 48, 50)));
    EXPECT_DOUBLE_EQ (decoder.get().yaw, (float) mrHeadTrackerAngle (101 * 128 + 50));

    // The same value again changes nothing.
    EXPECT_FALSE (decoder.handle (cc (1, 48, 50)));
    // Another channel makes no difference: the axis already holds this value, so there is again no
    // change to report.
    EXPECT_FALSE (decoder.handle (cc (2, 48, 50)));

    // An LSB with no MSB yet completes the centre's MSB, 64.
    MrHeadTrackerDecoder fresh;
    // 64 * 128 + 10 = 8202, ten steps above the centre, or about 0.22 degrees.
    EXPECT_TRUE (fresh.handle (cc (1, 49, 10)));
    EXPECT_DOUBLE_EQ (fresh.get().pitch, (float) mrHeadTrackerAngle (64 * 128 + 10));
}

TEST (TrackerMessages, MrHeadTrackerExtremes)
{
    // In the lists below each MSB comes right before its LSB, and the order matters: a new MSB
    // clears the LSB, so sending 48 before 16 would leave 127 * 128 = 16256, about 177.19 degrees,
    // instead of 16383.
    MrHeadTrackerDecoder decoder;

    // 0: -180 exactly.
    for (const auto number : { 16, 48, 17, 49, 18, 50 })
        decoder.handle (cc (1, number, 0));

    EXPECT_EQ (decoder.get().yaw, -180.0f);
    EXPECT_EQ (decoder.get().pitch, -180.0f);
    EXPECT_EQ (decoder.get().roll, -180.0f);

    // 16383: one step short of +180, 180 * 8191 / 8192.
    for (const auto number : { 16, 48, 17, 49, 18, 50 })
        decoder.handle (cc (1, number, 127));

    EXPECT_DOUBLE_EQ (decoder.get().yaw, (float) (180.0 * 8191.0 / 8192.0));
    EXPECT_DOUBLE_EQ (decoder.get().pitch, (float) (180.0 * 8191.0 / 8192.0));
    EXPECT_DOUBLE_EQ (decoder.get().roll, (float) (180.0 * 8191.0 / 8192.0));

    // 8192 (MSB 64, LSB 0): the centre.
    for (const auto number : { 16, 48, 17, 49, 18, 50 })
        decoder.handle (cc (1, number, number < 48 ? 64 : 0));

    EXPECT_ORIENTATION_NEAR (decoder.get(), 0.0, 0.0, 0.0, 0.0);

    // Moves yaw well away from the centre first, so that reset has something to undo.
    decoder.handle (cc (1, 16, 127));
    decoder.reset();
    EXPECT_ORIENTATION_NEAR (decoder.get(), 0.0, 0.0, 0.0, 0.0);
}

TEST (TrackerMessages, MrHeadTrackerIgnoresEverythingElse)
{
    MrHeadTrackerDecoder decoder;
    // Off the centre, at 70 * 128 = 8960 or 16.875 degrees, so a message that wrongly reset the
    // decoder would show as well as one that moved it.
    decoder.handle (cc (1, 16, 70));
    const auto before = decoder.get();

    std::vector<juce::MidiMessage> others;

    // Includes the neighbours of both controller groups (15, 19, 47, 51), controller 32, which is
    // the LSB of controller 0, and channel mode messages such as 121, reset all controllers, which
    // must not recentre the head.
    for (const auto number : { 0, 1, 7, 10, 11, 15, 19, 20, 32, 47, 51, 64, 74, 120, 121, 123, 127 })
        others.push_back (cc (3, number, 99));

    // These are not controllers, but most carry 16, 17, 18 or 48 as a note, pressure, program or
    // data byte, so a decoder that looked at the data without checking the message type would
    // react to them.
    others.push_back (juce::MidiMessage::noteOn (1, 16, (juce::uint8) 100));
    others.push_back (juce::MidiMessage::noteOff (1, 48));
    others.push_back (juce::MidiMessage::pitchWheel (1, 0));
    others.push_back (juce::MidiMessage::channelPressureChange (1, 17));
    others.push_back (juce::MidiMessage::aftertouchChange (1, 18, 127));
    others.push_back (juce::MidiMessage::programChange (1, 16));
    const juce::uint8 sysex[] = { 0x7d, 16, 48 };
    others.push_back (juce::MidiMessage::createSysExMessage (sysex, 3));

    for (const auto& message : others)
    {
        // Both halves of the contract are checked: handle reports no change, and the angles stay
        // exactly what they were.
        EXPECT_FALSE (decoder.handle (message)) << message.getDescription();
        EXPECT_EQ (decoder.get().yaw, before.yaw);
        EXPECT_EQ (decoder.get().pitch, before.pitch);
        EXPECT_EQ (decoder.get().roll, before.roll);
    }
}
