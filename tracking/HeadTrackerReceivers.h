#pragma once

#include "tracking/SharedOrientation.h"

#include <juce_core/juce_core.h>
#include <juce_osc/juce_osc.h>

#include <atomic>
#include <cstdint>
#include <memory>

/**
    The network side of the head trackers: a UDP port that listens for a tracker and stores every orientation it
    reads into a SharedOrientation, which the audio thread loads. Each receiver reads on a thread of its own and
    never blocks the audio thread.

    Both are owned, started, stopped and asked for their status on the message thread. The port is bound with
    port reuse switched off, so a port another program (or another receiver) already holds is reported busy
    instead of silently sharing its datagrams.
*/

/** Where a receiver is: off, listening on its port, or refused its port. */
enum class ReceiverState
{
    off,
    listening,
    busy,
    invalidPort
};

/**
    OSC head trackers: /ypr, /yaw, /pitch, /roll and /quaternion, bare or behind any prefix, alone or inside
    bundles (see orientationFromOsc). The messages are read on the receiver's own thread, not the message thread.
*/
class OscOrientationReceiver : private juce::OSCReceiver::Listener<juce::OSCReceiver::RealtimeCallback>
{
public:
    static constexpr int defaultPort = 9000;

    /** Bundles inside bundles are followed this deep and no deeper. */
    static constexpr int maxBundleDepth = 8;

    explicit OscOrientationReceiver (SharedOrientation& destination);
    ~OscOrientationReceiver() override;

    /** Starts listening on a UDP port (1 to 65535), on every interface or on the one at `localAddress` (an IPv4
        address such as "127.0.0.1"), stopping whatever it listened on before. False when the port is busy or
        not a port.
    */
    bool listen (int port = defaultPort, const juce::String& localAddress = {});

    /** Stops listening and frees the port; returns once the receiver's thread has finished. */
    void stop();

    bool isListening() const noexcept { return state == ReceiverState::listening; }
    ReceiverState getState() const noexcept { return state; }

    /** The port last asked for (0 before any). */
    int getPort() const noexcept { return port; }

    /** For the user: "Listening on UDP port 9000", "Port 9000 is busy", "Port 0 is not a valid port" or "Off". */
    juce::String getStatus() const;

    /** How many messages set the orientation, and how many were refused (a message we do not read, a datagram
        that is not OSC, a bundle nested too deep), since construction: for an activity light, from any thread.
    */
    uint64_t getNumTaken() const noexcept { return taken.load (std::memory_order_relaxed); }
    uint64_t getNumIgnored() const noexcept { return ignored.load (std::memory_order_relaxed); }

private:
    void oscMessageReceived (const juce::OSCMessage& message) override;
    void oscBundleReceived (const juce::OSCBundle& bundle) override;
    void handleBundle (const juce::OSCBundle& bundle, int depth);

    SharedOrientation& shared;
    juce::OSCReceiver receiver { "Head tracker OSC" };
    std::unique_ptr<juce::DatagramSocket> socket;

    /** The angles as last received, which /yaw, /pitch and /roll change one at a time (receiver thread only). */
    HeadOrientation latest;

    std::atomic<uint64_t> taken { 0 }, ignored { 0 };

    ReceiverState state = ReceiverState::off;
    int port = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OscOrientationReceiver)
};

/**
    OpenTrack's "UDP over network" output: one 48-byte datagram per orientation (see orientationFromOpenTrack).
    Anything else that arrives is ignored.
*/
class OpenTrackReceiver : private juce::Thread
{
public:
    static constexpr int defaultPort = 4242;

    /** Large enough for any UDP datagram, so nothing longer than 48 bytes is ever read as a shorter one. */
    static constexpr int bufferSize = 65536;

    explicit OpenTrackReceiver (SharedOrientation& destination);
    ~OpenTrackReceiver() override;

    /** As OscOrientationReceiver::listen. */
    bool listen (int port = defaultPort, const juce::String& localAddress = {});

    /** Stops listening and frees the port; returns within some 100 ms, once the thread has finished. */
    void stop();

    bool isListening() const noexcept { return state == ReceiverState::listening; }
    ReceiverState getState() const noexcept { return state; }
    int getPort() const noexcept { return port; }
    juce::String getStatus() const;

    /** How many datagrams set the orientation, and how many were refused, since construction. */
    uint64_t getNumTaken() const noexcept { return taken.load (std::memory_order_relaxed); }
    uint64_t getNumIgnored() const noexcept { return ignored.load (std::memory_order_relaxed); }

private:
    void run() override;

    SharedOrientation& shared;
    std::unique_ptr<juce::DatagramSocket> socket;
    juce::HeapBlock<char> buffer { (size_t) bufferSize };
    std::atomic<uint64_t> taken { 0 }, ignored { 0 };

    ReceiverState state = ReceiverState::off;
    int port = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OpenTrackReceiver)
};
