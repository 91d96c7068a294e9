#pragma once

#include "engine/ListenerSettings.h"
#include "tracking/HeadOrientation.h"
#include "tracking/HeadTrackerReceivers.h"
#include "tracking/SharedOrientation.h"
#include "tracking/TrackerMessages.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

/**
    The headphones instrument's head: where it faces, from the source the listener chose (ListenerSettings): the
    instrument's yaw, pitch and roll parameters as they are, or a head tracker, OSC or OpenTrack on a UDP port or
    MrHeadTracker's controllers in the MIDI. A tracker's angles can be turned the other way one by one (trackers
    disagree on signs), and recentred: the way the head faces when the listener says so becomes the front.

    The settings, the receivers and recentre belong to the message thread; orientationFor runs on the audio thread
    and only loads and stores atomics (the receivers' threads store what they read into one). Only the port of
    the chosen source is listened on; another instance already on it leaves this one's status saying so, and it
    plays on, facing ahead.
*/
class HeadTracking
{
public:
    /** Message thread: starts with the listener's remembered settings. */
    HeadTracking();
    ~HeadTracking();

    /** Message thread: another source, port or inversion, remembered for the listener (false when the settings
        file could not be written; the new settings are in force all the same).
    */
    bool setSettings (const ListenerSettings::HeadTracker& newSettings);
    ListenerSettings::HeadTracker getSettings() const { return settings; }

    /** Message thread: where the chosen source stands, for the editor: "Head from the parameters", "Listening on
        UDP port 9000", "Port 9000 is busy", "MrHeadTracker on the MIDI input".
    */
    juce::String getStatus() const;

    /** Message thread: the way the tracked head faces now becomes straight ahead. */
    void recentre() noexcept;

    /** Audio thread, once a block: where the head faces for this block, from the parameters' angles or from the
        tracker (whose controllers are read from the block's MIDI when it is MrHeadTracker), inverted and
        recentred as the listener set. No allocation, no lock.
    */
    HeadOrientation orientationFor (const juce::MidiBuffer& midi, const HeadOrientation& fromParameters) noexcept;

    /** Any thread: where the head faced in the last block, for the orbit view's mark. */
    HeadOrientation getFacing() const noexcept { return facing.load(); }

private:
    void listen();

    ListenerSettings::HeadTracker settings;
    std::atomic<int> source { (int) ListenerSettings::HeadSource::parameters };
    std::atomic<int> inverted { 0 }; // bit 0 yaw, 1 pitch, 2 roll

    SharedOrientation fromNetwork; // what the receivers last read
    SharedOrientation tracked;     // the tracker's head, inverted, as the last block saw it
    SharedOrientation front;       // where the listener last recentred
    SharedOrientation facing;      // what the last block played
    MrHeadTrackerDecoder mrHeadTracker;

    OscOrientationReceiver oscReceiver { fromNetwork };
    OpenTrackReceiver openTrackReceiver { fromNetwork };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeadTracking)
};
