/*
 * Works out once a block where the listener's head faces, from the host's angles or a tracker. A
 * tracker's reading arrives through fromNetwork or the block's MIDI, gets its chosen signs
 * flipped, is kept in tracked, then is taken relative to front and published in facing.
 */
#include "processor/HeadTracking.h"

using Source = ListenerSettings::HeadSource;

HeadTracking::HeadTracking()
{
    settings = ListenerSettings::headTracker();
    listen();
}

HeadTracking::~HeadTracking()
{
    oscReceiver.stop();
    openTrackReceiver.stop();
}

bool HeadTracking::setSettings (const ListenerSettings::HeadTracker& newSettings)
{
    // A port counts even when its source is not the chosen one: editing it restarts listening and
    // resets the front.
    const auto changedSource = ! (newSettings.source == settings.source && newSettings.oscPort == settings.oscPort
                                  && newSettings.openTrackPort == settings.openTrackPort);
    settings = newSettings;

    if (changedSource)
        listen();
    else
        inverted = (settings.invertYaw ? 1 : 0) | (settings.invertPitch ? 2 : 0) | (settings.invertRoll ? 4 : 0);

    return ListenerSettings::setHeadTracker (settings);
}

void HeadTracking::listen()
{
    // Stopped before the reset below, since a receiver still running could store an old angle over
    // it.
    oscReceiver.stop();
    openTrackReceiver.stop();

    // A new source starts from straight ahead until it says otherwise.
    fromNetwork.store ({});
    front.store ({});
    // One load gives the audio thread all three signs: yaw and roll inverted make 1 | 4 = 5, and
    // orientationFor leaves pitch alone.
    inverted = (settings.invertYaw ? 1 : 0) | (settings.invertPitch ? 2 : 0) | (settings.invertRoll ? 4 : 0);

    if (settings.source == Source::osc)
        oscReceiver.listen (settings.oscPort);
    else if (settings.source == Source::openTrack)
        openTrackReceiver.listen (settings.openTrackPort);

    source = (int) settings.source;
}

juce::String HeadTracking::getStatus() const
{
    switch (settings.source)
    {
        case Source::osc:           return "OSC: " + oscReceiver.getStatus();
        case Source::openTrack:     return "OpenTrack: " + openTrackReceiver.getStatus();
        case Source::mrHeadTracker: return "MrHeadTracker on the MIDI input";
        case Source::parameters:    break;
    }

    return "Head from the parameters";
}

void HeadTracking::recentre() noexcept
{
    front.store (tracked.load());
}

HeadOrientation HeadTracking::orientationFor (const juce::MidiBuffer& midi, const HeadOrientation& fromParameters) noexcept
{
    const auto from = (Source) source.load (std::memory_order_relaxed);

    if (from == Source::parameters)
    {
        // Neither the inversion nor the front applies to the host's angles.
        facing.store (fromParameters);
        return fromParameters;
    }

    HeadOrientation head;

    if (from == Source::mrHeadTracker)
    {
        // Controllers only: a longer message (a SysEx) would be copied to the heap to make a MidiMessage of it.
        for (const auto event : midi)
            if (event.numBytes == 3 && (event.data[0] & 0xf0) == 0xb0)
                mrHeadTracker.handle (juce::MidiMessage (event.data, 3));

        head = mrHeadTracker.get();
    }
    else
    {
        head = fromNetwork.load();
    }

    const auto flags = inverted.load (std::memory_order_relaxed);

    if ((flags & 1) != 0)
        head.yaw = -head.yaw;
    if ((flags & 2) != 0)
        head.pitch = -head.pitch;
    if ((flags & 4) != 0)
        head.roll = -head.roll;

    // Stored before the front is applied: from recentred angles, a second recentre would lose the
    // first one's offset.
    tracked.store (head);
    const auto recentred = head.relativeTo (front.load());
    facing.store (recentred);
    return recentred;
}
