#pragma once

#include "tracking/HeadOrientation.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_osc/juce_osc.h>

#include <array>
#include <cstddef>
#include <optional>

/**
    What head trackers send, read into a HeadOrientation: OSC messages, OpenTrack's UDP datagrams and
    MrHeadTracker's MIDI controllers. Pure parsing: no sockets here (HeadTrackerReceivers.h has those).
*/

/** The orientation an OSC message sets, starting from `current`:

      - /ypr f f f         yaw, pitch and roll;
      - /yaw f, /pitch f, /roll f   one angle, the other two kept from `current`;
      - /quaternion w x y z   a rotation quaternion (HeadOrientation::fromQuaternion), w first;

    bare or behind any prefix (/SceneRotator/ypr, /a/b/quaternion: the address's last component decides).
    Arguments are float32 or int32, angles in degrees. Anything else (another address, the wrong number of
    arguments, strings, blobs or colours, a NaN or an infinity, a quaternion of zero length) gives nothing.
    Angles are returned as they were sent; SharedOrientation::store wraps them.
*/
std::optional<HeadOrientation> orientationFromOsc (const juce::OSCMessage& message, HeadOrientation current);

/** The orientation in one datagram of OpenTrack's "UDP over network" output: exactly 48 bytes, six
    little-endian IEEE doubles x, y, z (centimetres, unused here), yaw, pitch, roll (degrees). Any other size,
    or any value that is not finite, gives nothing. Yaw and roll come back wrapped into [-180, 180), the pitch
    into [-180, 180) (SharedOrientation::store folds it into [-90, 90]).

    OpenTrack's signs are taken to be ours (yaw + to the left, pitch + nose up, roll + right ear down); a
    tracker whose axes turn the other way is put right by the user's per-axis invert.
*/
std::optional<HeadOrientation> orientationFromOpenTrack (const void* data, size_t size) noexcept;

/**
    MrHeadTracker's MIDI output: yaw, pitch and roll as 14-bit controllers, MSB on CC 16, 17, 18 and LSB on
    CC 48, 49, 50, on any channel. 8192 is 0 degrees, and the range maps linearly onto +-180:
    (value - 8192) / 8192 * 180, so 0 is -180 and 16383 is just under +180.

    An MSB alone sets its angle with an LSB of 0; the LSB that follows completes it. Everything else is
    ignored. Its signs are taken to be ours, as OpenTrack's are.

    Audio thread: handle and get never allocate, lock or throw; call both from the same thread.
*/
class MrHeadTrackerDecoder
{
public:
    static constexpr int yawMsbController = 16;
    static constexpr int yawLsbController = 48;
    static constexpr int centreValue = 8192;

    /** Takes one MIDI message; true when it changed the orientation. */
    bool handle (const juce::MidiMessage& message) noexcept;

    /** The orientation the controllers received so far say (0, 0, 0 before any). */
    HeadOrientation get() const noexcept;

    /** Back to the centre, as before any message. */
    void reset() noexcept;

private:
    std::array<int, 3> values { centreValue, centreValue, centreValue }; // yaw, pitch, roll: 14 bits each
};
