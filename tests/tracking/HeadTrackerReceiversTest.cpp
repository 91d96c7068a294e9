// The receivers on real sockets of the loopback (127.0.0.1), on ports found free when the test runs: what an OSC
// sender and an OpenTrack datagram set, hostile datagrams ignored, a flood of 10,000 datagrams a second that
// leaves the receiver taking the next good message, a port that is already held reported busy, and a prompt
// stop. Every wait polls with a deadline. The OSC datagrams are written out by hand here (big-endian, padded
// to four bytes) so that malformed ones can be made too.
#include "tests/tracking/OrientationReference.h"

#include "tracking/HeadTrackerReceivers.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
    using Bytes = std::vector<uint8_t>;

    const juce::String loopback ("127.0.0.1");

    /** Long enough for a loaded machine running other tests beside these; a pass takes milliseconds. */
    constexpr double deadlineMs = 5000.0;

    double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

    /** Polls until the condition holds or the deadline passes; true when it held. */
    template <typename Condition>
    bool waitUntil (Condition condition, double timeoutMs = deadlineMs)
    {
        const auto end = nowMs() + timeoutMs;

        while (! condition())
        {
            if (nowMs() > end)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        return true;
    }

    /** Sends, and sends again every 200 ms (a datagram may be lost), until the condition holds or the deadline
        passes. Returns how many sends it took, or 0 when the condition never held.
    */
    template <typename Send, typename Condition>
    int sendUntil (Send send, Condition condition, double timeoutMs = deadlineMs)
    {
        const auto end = nowMs() + timeoutMs;
        auto sends = 0;

        while (nowMs() < end)
        {
            send();
            ++sends;

            if (waitUntil (condition, std::min (200.0, std::max (0.0, end - nowMs()))))
                return sends;
        }

        return 0;
    }

    bool isNear (const HeadOrientation& o, double yaw, double pitch, double roll, double tolerance = 1.0e-3)
    {
        return reference::angularDistance (o.yaw, yaw) <= tolerance
            && std::abs (o.pitch - pitch) <= tolerance
            && reference::angularDistance (o.roll, roll) <= tolerance;
    }

    /** Listens on a port found free now: random ones below the kernel's ephemeral range until one binds. */
    template <typename Receiver>
    int listenOnAFreePort (Receiver& receiver)
    {
        std::mt19937 generator (std::random_device {}());
        std::uniform_int_distribution<int> ports (20000, 32000);

        for (int attempt = 0; attempt < 200; ++attempt)
        {
            const auto port = ports (generator);

            if (receiver.listen (port, loopback))
                return port;
        }

        return 0;
    }

    /** A UDP socket that sends to one port of the loopback. */
    class LoopbackSender
    {
    public:
        explicit LoopbackSender (int portToSendTo) : port (portToSendTo) {}

        bool send (const void* data, size_t size)
        {
            return socket.write (loopback, port, data, (int) size) == (int) size;
        }

        bool send (const Bytes& bytes) { return send (bytes.data(), bytes.size()); }

    private:
        juce::DatagramSocket socket;
        int port;
    };

    //==============================================================================
    /** OSC written out by hand: strings NUL-terminated and padded to four bytes, numbers big-endian. */
    struct Osc
    {
        Bytes bytes;

        Osc& string (const std::string& text)
        {
            bytes.insert (bytes.end(), text.begin(), text.end());

            do
                bytes.push_back (0);
            while (bytes.size() % 4 != 0);

            return *this;
        }

        Osc& int32 (uint32_t value)
        {
            for (int shift = 24; shift >= 0; shift -= 8)
                bytes.push_back ((uint8_t) (value >> shift));

            return *this;
        }

        Osc& float32 (float value)
        {
            uint32_t bits = 0;
            std::memcpy (&bits, &value, sizeof (bits));
            return int32 (bits);
        }

        Osc& raw (const Bytes& more)
        {
            bytes.insert (bytes.end(), more.begin(), more.end());
            return *this;
        }
    };

    Bytes oscFloats (const std::string& address, std::initializer_list<float> values)
    {
        Osc osc;
        osc.string (address).string ("," + std::string (values.size(), 'f'));

        for (const auto value : values)
            osc.float32 (value);

        return osc.bytes;
    }

    /** A bundle ("#bundle", the time tag "immediately") holding each element behind its size. */
    Bytes oscBundle (const std::vector<Bytes>& elements)
    {
        Osc osc;
        osc.string ("#bundle").int32 (0).int32 (1);

        for (const auto& element : elements)
            osc.int32 ((uint32_t) element.size()).raw (element);

        return osc.bytes;
    }

    /** A message inside `depth` bundles, each the only element of the one around it. */
    Bytes nestedBundle (const Bytes& message, int depth)
    {
        auto bytes = oscBundle ({ message });

        for (int level = 1; level < depth; ++level)
            bytes = oscBundle ({ bytes });

        return bytes;
    }

    Bytes randomBytes (std::mt19937& generator, size_t size)
    {
        Bytes bytes (size);

        for (auto& byte : bytes)
            byte = (uint8_t) generator();

        return bytes;
    }

    //==============================================================================
    Bytes openTrackDatagram (double yaw, double pitch, double roll, double x = 0.0)
    {
        Bytes bytes;

        for (const auto value : { x, 0.0, 0.0, yaw, pitch, roll })
        {
            uint64_t bits = 0;
            std::memcpy (&bits, &value, sizeof (bits));

            for (int i = 0; i < 8; ++i)
                bytes.push_back ((uint8_t) (bits >> (8 * i)));
        }

        return bytes;
    }

    /** 10,000 datagrams in one second, paced by the clock in bursts of ten per millisecond; returns how long
        the sending took.
    */
    template <typename Datagram>
    double flood (LoopbackSender& sender, Datagram datagram, int count = 10000, double durationMs = 1000.0)
    {
        const auto start = nowMs();
        auto sent = 0;

        while (sent < count)
        {
            const auto due = std::min (count, (int) ((nowMs() - start) / durationMs * count) + 10);

            for (; sent < due; ++sent)
                sender.send (datagram (sent));

            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }

        return nowMs() - start;
    }
}

//==============================================================================
TEST (OscOrientationReceiver, TakesYprAndAQuaternionFromAnOscSender)
{
    SharedOrientation shared;
    OscOrientationReceiver receiver (shared);
    const auto port = listenOnAFreePort (receiver);
    ASSERT_NE (port, 0);
    EXPECT_EQ (receiver.getStatus(), "Listening on UDP port " + juce::String (port));

    juce::OSCSender sender;
    ASSERT_TRUE (sender.connect (loopback, port));

    EXPECT_GT (sendUntil ([&] { sender.send ("/ypr", 30.0f, -10.0f, 5.0f); },
                          [&] { return isNear (shared.load(), 30, -10, 5); }), 0);

    // Yaw 90 to the right, sent as SceneRotator sends it.
    const auto half = (float) std::sqrt (0.5);
    EXPECT_GT (sendUntil ([&] { sender.send ("/SceneRotator/quaternion", half, 0.0f, 0.0f, -half); },
                          [&] { return isNear (shared.load(), -90, 0, 0); }), 0);

    // One angle at a time, starting from the quaternion's.
    EXPECT_GT (sendUntil ([&] { sender.send ("/SceneRotator/pitch", 20.0f); },
                          [&] { return isNear (shared.load(), -90, 20, 0); }), 0);
    EXPECT_GT (sendUntil ([&] { sender.send ("/roll", (juce::int32) -15); },
                          [&] { return isNear (shared.load(), -90, 20, -15); }), 0);

    EXPECT_GE (receiver.getNumTaken(), 4u);
    EXPECT_TRUE (receiver.isListening());
}

TEST (OscOrientationReceiver, TakesTheMessagesInsideBundlesUpToItsDepth)
{
    SharedOrientation shared;
    OscOrientationReceiver receiver (shared);
    const auto port = listenOnAFreePort (receiver);
    ASSERT_NE (port, 0);
    LoopbackSender sender (port);

    // Two messages in one bundle, both taken in order.
    EXPECT_GT (sendUntil ([&] { sender.send (oscBundle ({ oscFloats ("/yaw", { 40.0f }), oscFloats ("/pitch", { -20.0f }) })); },
                          [&] { return isNear (shared.load(), 40, -20, 0); }), 0);

    // As deep as it goes: a message in the innermost of eight bundles.
    const auto deepest = OscOrientationReceiver::maxBundleDepth;
    EXPECT_GT (sendUntil ([&] { sender.send (nestedBundle (oscFloats ("/a/roll", { 12.0f }), deepest)); },
                          [&] { return isNear (shared.load(), 40, -20, 12); }), 0);

    // One deeper is not followed: the roll stays, as the /yaw sent after it shows once it is taken.
    const auto ignoredBefore = receiver.getNumIgnored();
    sender.send (nestedBundle (oscFloats ("/roll", { 33.0f }), deepest + 1));
    EXPECT_GT (sendUntil ([&] { sender.send (oscFloats ("/yaw", { 44.0f })); },
                          [&] { return isNear (shared.load(), 44, -20, 12); }), 0);
    EXPECT_GE (receiver.getNumIgnored(), ignoredBefore + 1);
}

TEST (OscOrientationReceiver, IgnoresMalformedDatagrams)
{
    SharedOrientation shared;
    OscOrientationReceiver receiver (shared);
    const auto port = listenOnAFreePort (receiver);
    ASSERT_NE (port, 0);
    LoopbackSender sender (port);

    ASSERT_GT (sendUntil ([&] { sender.send (oscFloats ("/ypr", { 1.0f, 2.0f, 3.0f })); },
                          [&] { return isNear (shared.load(), 1, 2, 3); }), 0);

    std::mt19937 generator (9000);
    const auto good = oscFloats ("/ypr", { 50.0f, 60.0f, 70.0f });
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    std::vector<Bytes> malformed {
        {},                                                         // empty
        { '/', 'y', 'p' },                                          // shorter than any OSC
        Bytes (good.begin(), good.begin() + 10),                    // cut inside the type tags
        Bytes (good.begin(), good.end() - 4),                       // one float short
        oscFloats ("/ypr", { 1.0f, nan, 3.0f }),                    // NaN
        oscFloats ("/roll", { std::numeric_limits<float>::infinity() }),
        Osc().string ("/ypr").string (",sss").string ("a").string ("b").string ("c").bytes, // strings
        Osc().string ("/roll").string (",b").int32 (4).int32 (0x42b40000).bytes,            // a blob
        Osc().string ("/ypr").string (",ddd").raw (Bytes (24, 0)).bytes,                     // doubles: not OSC 1.0
        Osc().string ("/ypr").raw (Bytes (12, 0)).bytes,                                     // no type tags
        Osc().string ("/ypr").string (",fff").float32 (1).bytes,                             // arguments missing
        Osc().string ("ypr").string (",f").float32 (1).bytes,                                // no leading slash
        Osc().string ("/y pr").string (",f").float32 (1).bytes,                              // a space in the address
        oscFloats ("/quaternion", { 0.0f, 0.0f, 0.0f, 0.0f }),      // no rotation
        oscFloats ("/quaternion", { 1.0f, 0.0f, 0.0f }),            // three components
        oscFloats ("/headpose", { 1.0f, 2.0f, 3.0f }),              // not ours
        Osc().string ("#bundle").int32 (0).int32 (1).int32 (400).raw (good).bytes,          // element longer than the rest
        Osc().string ("#bundle").int32 (0).int32 (1).int32 (3).raw (good).bytes,            // element too short
        Osc().string ("#bundle").int32 (0).bytes,                                            // bundle cut short
        nestedBundle (oscFloats ("/roll", { 33.0f }), 1000),        // a thousand bundles deep
    };

    // Random bytes: the largest datagram UDP carries, 64 KiB more in pieces of every size, and pieces that
    // start like an address or a bundle.
    malformed.push_back (randomBytes (generator, 65507));

    for (size_t total = 0; total < 65536;)
    {
        auto piece = randomBytes (generator, 1 + generator() % 1500);
        total += piece.size();
        malformed.push_back (std::move (piece));
    }

    for (int i = 0; i < 50; ++i)
    {
        auto slash = randomBytes (generator, 4 + generator() % 200);
        slash[0] = '/';
        malformed.push_back (slash);
        malformed.push_back (Osc().string ("#bundle").raw (randomBytes (generator, generator() % 200)).bytes);
    }

    const auto ignoredBefore = receiver.getNumIgnored();
    const auto takenBefore = receiver.getNumTaken();

    for (const auto& datagram : malformed)
    {
        sender.send (datagram);
        std::this_thread::sleep_for (std::chrono::microseconds (300));
    }

    // The /yaw sent after them is taken; the pitch and roll are still the first message's.
    const auto sends = sendUntil ([&] { sender.send (oscFloats ("/SceneRotator/yaw", { -25.0f })); },
                                  [&] { return isNear (shared.load(), -25, 2, 3); });
    ASSERT_GT (sends, 0);
    EXPECT_TRUE (isNear (shared.load(), -25, 2, 3)) << reference::describe (shared.load());
    EXPECT_LE (receiver.getNumTaken() - takenBefore, (uint64_t) sends);
    EXPECT_GT (receiver.getNumIgnored() - ignoredBefore, 50u);
    EXPECT_TRUE (receiver.isListening());
}

TEST (OscOrientationReceiver, TakesTheNextGoodMessageAfterAFlood)
{
    SharedOrientation shared;
    OscOrientationReceiver receiver (shared);
    const auto port = listenOnAFreePort (receiver);
    ASSERT_NE (port, 0);
    LoopbackSender sender (port);

    // A pool of what a flood brings: good messages, NaNs, wrong types, garbage.
    std::mt19937 generator (10000);
    std::vector<Bytes> pool;

    for (int i = 0; i < 64; ++i)
    {
        switch (i % 4)
        {
            case 0:  pool.push_back (oscFloats ("/ypr", { (float) i, (float) -i, (float) (2 * i) })); break;
            case 1:  pool.push_back (oscFloats ("/ypr", { std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f })); break;
            case 2:  pool.push_back (Osc().string ("/quaternion").string (",ss").string ("w").string ("x").bytes); break;
            default: pool.push_back (randomBytes (generator, 1 + generator() % 300)); break;
        }
    }

    const auto floodMs = flood (sender, [&] (int i) -> const Bytes& { return pool[(size_t) i % pool.size()]; });
    const auto seen = receiver.getNumTaken() + receiver.getNumIgnored();

    const auto start = nowMs();
    EXPECT_GT (sendUntil ([&] { sender.send (oscFloats ("/ypr", { 11.0f, 22.0f, 33.0f })); },
                          [&] { return isNear (shared.load(), 11, 22, 33); }), 0);
    const auto tookMs = nowMs() - start;

    EXPECT_TRUE (receiver.isListening());
    EXPECT_LT (tookMs, 2000.0);
    std::cout << "flood of 10000 sent in " << floodMs << " ms, " << seen << " read by its end; the next good message taken after "
              << tookMs << " ms" << std::endl;
}

//==============================================================================
TEST (OpenTrackReceiver, TakesADatagram)
{
    SharedOrientation shared;
    OpenTrackReceiver receiver (shared);
    const auto port = listenOnAFreePort (receiver);
    ASSERT_NE (port, 0);
    EXPECT_EQ (receiver.getStatus(), "Listening on UDP port " + juce::String (port));
    LoopbackSender sender (port);

    EXPECT_GT (sendUntil ([&] { sender.send (openTrackDatagram (25.0, -30.0, 40.0, 12.0)); },
                          [&] { return isNear (shared.load(), 25, -30, 40); }), 0);
    EXPECT_GT (sendUntil ([&] { sender.send (openTrackDatagram (-170.0, 89.0, -1.0)); },
                          [&] { return isNear (shared.load(), -170, 89, -1); }), 0);
    EXPECT_GE (receiver.getNumTaken(), 2u);
}

TEST (OpenTrackReceiver, IgnoresMalformedDatagrams)
{
    SharedOrientation shared;
    OpenTrackReceiver receiver (shared);
    const auto port = listenOnAFreePort (receiver);
    ASSERT_NE (port, 0);
    LoopbackSender sender (port);

    ASSERT_GT (sendUntil ([&] { sender.send (openTrackDatagram (1.0, 2.0, 3.0)); },
                          [&] { return isNear (shared.load(), 1, 2, 3); }), 0);

    std::mt19937 generator (4242);
    const auto good = openTrackDatagram (50.0, 60.0, 70.0);
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    std::vector<Bytes> malformed {
        Bytes (good.begin(), good.end() - 1),                    // 47 bytes
        [&] { auto b = good; b.push_back (0); return b; }(),     // 49 bytes
        Bytes (1, 0x42),
        [&] { auto b = good; b.insert (b.end(), good.begin(), good.end()); return b; }(), // two at once
        openTrackDatagram (nan, 60.0, 70.0),
        openTrackDatagram (50.0, std::numeric_limits<double>::infinity(), 70.0),
        openTrackDatagram (50.0, 60.0, 70.0, nan),               // a NaN in the position
        Bytes (48, 0xff),
        oscFloats ("/ypr", { 50.0f, 60.0f, 70.0f }),             // OSC on the wrong port
        randomBytes (generator, 65507),
    };

    // 64 KiB more of random bytes in pieces of any size but 48.
    for (size_t total = 0; total < 65536;)
    {
        auto size = 1 + generator() % 1500;

        if (size == 48)
            ++size;

        total += size;
        malformed.push_back (randomBytes (generator, size));
    }

    const auto takenBefore = receiver.getNumTaken();
    const auto ignoredBefore = receiver.getNumIgnored();

    for (const auto& datagram : malformed)
    {
        sender.send (datagram);
        std::this_thread::sleep_for (std::chrono::microseconds (300));
    }

    // A datagram is all or nothing, so the one sent after them shows they were read, and the count shows none of
    // them was taken.
    const auto sends = sendUntil ([&] { sender.send (openTrackDatagram (-5.0, -6.0, -7.0)); },
                                  [&] { return isNear (shared.load(), -5, -6, -7); });
    ASSERT_GT (sends, 0);
    EXPECT_LE (receiver.getNumTaken() - takenBefore, (uint64_t) sends);
    EXPECT_GT (receiver.getNumIgnored() - ignoredBefore, 40u);
    EXPECT_TRUE (receiver.isListening());
}

TEST (OpenTrackReceiver, TakesTheNextGoodDatagramAfterAFlood)
{
    SharedOrientation shared;
    OpenTrackReceiver receiver (shared);
    const auto port = listenOnAFreePort (receiver);
    ASSERT_NE (port, 0);
    LoopbackSender sender (port);

    std::mt19937 generator (4243);
    std::vector<Bytes> pool;

    for (int i = 0; i < 64; ++i)
    {
        switch (i % 3)
        {
            case 0:  pool.push_back (openTrackDatagram (i, -i, 2 * i)); break;
            case 1:  pool.push_back (openTrackDatagram (std::numeric_limits<double>::quiet_NaN(), 0, 0)); break;
            default: pool.push_back (randomBytes (generator, 49 + generator() % 300)); break;
        }
    }

    const auto floodMs = flood (sender, [&] (int i) -> const Bytes& { return pool[(size_t) i % pool.size()]; });
    const auto seen = receiver.getNumTaken() + receiver.getNumIgnored();

    const auto start = nowMs();
    EXPECT_GT (sendUntil ([&] { sender.send (openTrackDatagram (11.0, 22.0, 33.0)); },
                          [&] { return isNear (shared.load(), 11, 22, 33); }), 0);
    const auto tookMs = nowMs() - start;

    EXPECT_TRUE (receiver.isListening());
    EXPECT_LT (tookMs, 2000.0);
    std::cout << "flood of 10000 sent in " << floodMs << " ms, " << seen << " read by its end; the next good datagram taken after "
              << tookMs << " ms" << std::endl;
}

//==============================================================================
TEST (HeadTrackerReceivers, ASecondReceiverOnAPortIsToldItIsBusy)
{
    SharedOrientation shared;
    OscOrientationReceiver first (shared);
    const auto port = listenOnAFreePort (first);
    ASSERT_NE (port, 0);

    OscOrientationReceiver second (shared);
    EXPECT_FALSE (second.listen (port, loopback));
    EXPECT_EQ (second.getState(), ReceiverState::busy);
    EXPECT_EQ (second.getStatus(), "Port " + juce::String (port) + " is busy");
    EXPECT_FALSE (second.isListening());

    OpenTrackReceiver third (shared);
    EXPECT_FALSE (third.listen (port, loopback));
    EXPECT_EQ (third.getStatus(), "Port " + juce::String (port) + " is busy");

    // The first still hears its port: the second took none of its datagrams.
    LoopbackSender sender (port);
    EXPECT_GT (sendUntil ([&] { sender.send (oscFloats ("/ypr", { 7.0f, 8.0f, 9.0f })); },
                          [&] { return isNear (shared.load(), 7, 8, 9); }), 0);

    // Once the first lets it go, the port is free.
    first.stop();
    EXPECT_EQ (first.getStatus(), "Off");
    EXPECT_TRUE (second.listen (port, loopback));
    EXPECT_EQ (second.getStatus(), "Listening on UDP port " + juce::String (port));

    // And the other way round: an OpenTrack receiver's port is busy to an OSC one.
    OpenTrackReceiver openTrack (shared);
    const auto openTrackPort = listenOnAFreePort (openTrack);
    ASSERT_NE (openTrackPort, 0);
    OscOrientationReceiver late (shared);
    EXPECT_FALSE (late.listen (openTrackPort, loopback));
    EXPECT_EQ (late.getState(), ReceiverState::busy);
}

TEST (HeadTrackerReceivers, APortAnotherProgramHoldsIsBusyEvenIfItAllowsSharing)
{
    // JUCE's own datagram sockets allow address reuse, with which Linux lets two sockets bind one UDP port; the
    // receivers switch it off, so a port already held (even by a socket that would share) is busy to them.
    juce::DatagramSocket holder;
    int port = 0;
    std::mt19937 generator (std::random_device {}());

    for (int attempt = 0; attempt < 200 && port == 0; ++attempt)
    {
        const auto candidate = 20000 + (int) (generator() % 12000);

        if (holder.bindToPort (candidate, loopback))
            port = candidate;
    }

    ASSERT_NE (port, 0);

    SharedOrientation shared;
    OscOrientationReceiver osc (shared);
    EXPECT_FALSE (osc.listen (port, loopback));
    EXPECT_EQ (osc.getState(), ReceiverState::busy);

    OpenTrackReceiver openTrack (shared);
    EXPECT_FALSE (openTrack.listen (port, loopback));
    EXPECT_EQ (openTrack.getState(), ReceiverState::busy);

    // Another socket that allows sharing does get in: that is what the receivers guard against.
    juce::DatagramSocket sharer;
    EXPECT_TRUE (sharer.bindToPort (port, loopback));
}

TEST (HeadTrackerReceivers, PortsThatAreNoPortsAreRefused)
{
    SharedOrientation shared;
    OscOrientationReceiver osc (shared);
    OpenTrackReceiver openTrack (shared);

    for (const auto port : { 0, -1, 65536, 70000 })
    {
        EXPECT_FALSE (osc.listen (port, loopback)) << port;
        EXPECT_EQ (osc.getState(), ReceiverState::invalidPort);
        EXPECT_EQ (osc.getStatus(), "Port " + juce::String (port) + " is not a valid port");

        EXPECT_FALSE (openTrack.listen (port, loopback)) << port;
        EXPECT_EQ (openTrack.getState(), ReceiverState::invalidPort);
        EXPECT_EQ (openTrack.getStatus(), "Port " + juce::String (port) + " is not a valid port");
    }
}

TEST (HeadTrackerReceivers, OffUntilToldToListenOnTheTrackersUsualPorts)
{
    SharedOrientation shared;
    const OscOrientationReceiver osc (shared);
    const OpenTrackReceiver openTrack (shared);

    EXPECT_EQ (osc.getStatus(), "Off");
    EXPECT_EQ (openTrack.getStatus(), "Off");
    EXPECT_FALSE (osc.isListening());
    EXPECT_FALSE (openTrack.isListening());
    EXPECT_EQ (OscOrientationReceiver::defaultPort, 9000);
    EXPECT_EQ (OpenTrackReceiver::defaultPort, 4242);
}

TEST (HeadTrackerReceivers, StopIsPromptAndFreesThePort)
{
    SharedOrientation shared;

    // Stop, a new port, and the destructor, each for both receivers: none takes longer than the 100 ms the
    // threads wait on their sockets, give or take a loaded machine.
    {
        OscOrientationReceiver osc (shared);
        const auto oldPort = listenOnAFreePort (osc);
        ASSERT_NE (oldPort, 0);

        auto start = nowMs();
        osc.stop();
        EXPECT_LT (nowMs() - start, 1000.0);
        EXPECT_EQ (osc.getStatus(), "Off");

        OpenTrackReceiver openTrack (shared);
        EXPECT_TRUE (openTrack.listen (oldPort, loopback)) << "the OSC receiver let its port go";

        const auto newPort = listenOnAFreePort (openTrack);
        ASSERT_NE (newPort, 0);
        EXPECT_NE (newPort, oldPort);
        EXPECT_TRUE (osc.listen (oldPort, loopback)) << "the OpenTrack receiver let its old port go";

        start = nowMs();
        openTrack.stop();
        EXPECT_LT (nowMs() - start, 1000.0);
        EXPECT_FALSE (openTrack.isListening());
        EXPECT_TRUE (openTrack.listen (newPort, loopback));
    }

    // Destroyed while listening, both ports are free again at once.
    int oscPort = 0, openTrackPort = 0;
    double destroyedMs = 0.0;

    {
        auto osc = std::make_unique<OscOrientationReceiver> (shared);
        auto openTrack = std::make_unique<OpenTrackReceiver> (shared);
        oscPort = listenOnAFreePort (*osc);
        openTrackPort = listenOnAFreePort (*openTrack);
        ASSERT_NE (oscPort, 0);
        ASSERT_NE (openTrackPort, 0);

        const auto start = nowMs();
        osc.reset();
        openTrack.reset();
        destroyedMs = nowMs() - start;
    }

    EXPECT_LT (destroyedMs, 2000.0);

    OpenTrackReceiver again (shared);
    EXPECT_TRUE (again.listen (oscPort, loopback));
    OscOrientationReceiver againOsc (shared);
    EXPECT_TRUE (againOsc.listen (openTrackPort, loopback));
}
