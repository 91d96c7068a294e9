#include "tracking/HeadTrackerReceivers.h"

#include "tracking/TrackerMessages.h"

namespace
{
    bool isUdpPort (int port) noexcept
    {
        return port >= 1 && port <= 65535;
    }

    /** A datagram socket bound to the port, or nothing when the port is taken. JUCE's datagram sockets allow
        address reuse from the start, with which Linux lets a second socket bind a UDP port that is already
        bound and steal its datagrams: it is switched off before binding, so a taken port fails to bind.
    */
    std::unique_ptr<juce::DatagramSocket> bindSocket (int port, const juce::String& localAddress)
    {
        auto socket = std::make_unique<juce::DatagramSocket> (false);
        socket->setEnablePortReuse (false);

        if (! socket->bindToPort (port, localAddress))
            return {};

        return socket;
    }

    /** Binds the socket for a receiver: listening, or why not (not a port, or taken). */
    ReceiverState openPort (int port, const juce::String& localAddress, std::unique_ptr<juce::DatagramSocket>& socket)
    {
        if (! isUdpPort (port))
            return ReceiverState::invalidPort;

        socket = bindSocket (port, localAddress);
        return socket != nullptr ? ReceiverState::listening : ReceiverState::busy;
    }

    juce::String statusText (ReceiverState state, int port)
    {
        switch (state)
        {
            case ReceiverState::listening:   return "Listening on UDP port " + juce::String (port);
            case ReceiverState::busy:        return "Port " + juce::String (port) + " is busy";
            case ReceiverState::invalidPort: return "Port " + juce::String (port) + " is not a valid port";
            case ReceiverState::off:         break;
        }

        return "Off";
    }
}

//==============================================================================
OscOrientationReceiver::OscOrientationReceiver (SharedOrientation& destination)
    : shared (destination)
{
    receiver.addListener (this);
    receiver.registerFormatErrorHandler ([this] (const char*, int) { ignored.fetch_add (1, std::memory_order_relaxed); });
}

OscOrientationReceiver::~OscOrientationReceiver()
{
    stop();
    receiver.removeListener (this);
}

bool OscOrientationReceiver::listen (int newPort, const juce::String& localAddress)
{
    stop();
    port = newPort;
    state = openPort (newPort, localAddress, socket);

    if (state != ReceiverState::listening)
        return false;

    // Set before the receiver's thread starts, which then owns it until stop.
    latest = shared.load();

    if (! receiver.connectToSocket (*socket))
    {
        socket.reset();
        state = ReceiverState::busy;
        return false;
    }

    state = ReceiverState::listening;
    return true;
}

void OscOrientationReceiver::stop()
{
    // Waits for the receiver's thread, which looks at its exit flag at least every 100 ms, before the socket
    // it reads goes.
    receiver.disconnect();
    socket.reset();
    state = ReceiverState::off;
}

juce::String OscOrientationReceiver::getStatus() const
{
    return statusText (state, port);
}

void OscOrientationReceiver::oscMessageReceived (const juce::OSCMessage& message)
{
    if (const auto orientation = orientationFromOsc (message, latest))
    {
        latest = *orientation;
        shared.store (*orientation);
        taken.fetch_add (1, std::memory_order_relaxed);
    }
    else
    {
        ignored.fetch_add (1, std::memory_order_relaxed);
    }
}

void OscOrientationReceiver::oscBundleReceived (const juce::OSCBundle& bundle)
{
    handleBundle (bundle, 1);
}

void OscOrientationReceiver::handleBundle (const juce::OSCBundle& bundle, int depth)
{
    // The time tags are not waited for: an orientation is used as soon as it arrives.
    for (const auto& element : bundle)
    {
        if (element.isMessage())
            oscMessageReceived (element.getMessage());
        else if (element.isBundle() && depth < maxBundleDepth)
            handleBundle (element.getBundle(), depth + 1);
        else
            ignored.fetch_add (1, std::memory_order_relaxed);
    }
}

//==============================================================================
OpenTrackReceiver::OpenTrackReceiver (SharedOrientation& destination)
    : juce::Thread ("Head tracker OpenTrack"),
      shared (destination)
{
}

OpenTrackReceiver::~OpenTrackReceiver()
{
    stop();
}

bool OpenTrackReceiver::listen (int newPort, const juce::String& localAddress)
{
    stop();
    port = newPort;
    state = openPort (newPort, localAddress, socket);

    if (state != ReceiverState::listening)
        return false;

    if (! startThread())
    {
        socket.reset();
        state = ReceiverState::off;
        return false;
    }

    state = ReceiverState::listening;
    return true;
}

void OpenTrackReceiver::stop()
{
    // The thread looks at its exit flag at least every 100 ms; the timeout is only there for a machine that
    // is badly overloaded.
    stopThread (5000);
    socket.reset();
    state = ReceiverState::off;
}

juce::String OpenTrackReceiver::getStatus() const
{
    return statusText (state, port);
}

void OpenTrackReceiver::run()
{
    while (! threadShouldExit())
    {
        const auto ready = socket->waitUntilReady (true, 100);

        if (ready < 0)
            return;

        if (ready == 0)
            continue;

        const auto bytesRead = socket->read (buffer.getData(), bufferSize, false);

        if (bytesRead <= 0)
            continue;

        if (const auto orientation = orientationFromOpenTrack (buffer.getData(), (size_t) bytesRead))
        {
            shared.store (*orientation);
            taken.fetch_add (1, std::memory_order_relaxed);
        }
        else
        {
            ignored.fetch_add (1, std::memory_order_relaxed);
        }
    }
}
