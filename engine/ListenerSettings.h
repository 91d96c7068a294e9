#pragma once

#include <juce_core/juce_core.h>

/**
    What belongs to the person listening rather than to the sound: the HRTF their headphones are decoded with, and
    the head tracker that tells where their head faces.
    It is kept per user, in the user's configuration folder (oskelsynth/listener.settings under
    $XDG_CONFIG_HOME, else ~/.config), and shared by every instance, the apps and the renderer. Patches never
    carry it.

    Any thread but the audio thread: the reads and writes go to a small file.
*/
namespace ListenerSettings
{
    /** The settings file itself. */
    juce::File settingsFile();

    /** The SOFA file the listener chose, or the default set when they chose none (or the settings cannot be
        read). The file is not checked here: whoever fits a decoder to it reports what is wrong with it.
    */
    juce::File hrtfFile();

    /** Remembers the listener's SOFA file; false when the settings could not be written. */
    bool setHrtfFile (const juce::File& sofaFile);

    /** Where the headphones instrument learns where the head faces: its own yaw, pitch and roll parameters (which
        a host can automate), or a tracker: OSC or OpenTrack's UDP output on a port, or MrHeadTracker's
        controllers on the MIDI input (off unless chosen: CC 16 to 18 and 48 to 50 mean other things elsewhere).
    */
    enum class HeadSource
    {
        parameters,
        osc,
        openTrack,
        mrHeadTracker
    };

    /** The listener's head tracker: its source, the two ports, and which of a tracker's angles turn the other way. */
    struct HeadTracker
    {
        HeadSource source = HeadSource::parameters;
        int oscPort = 9000;
        int openTrackPort = 4242;
        bool invertYaw = false, invertPitch = false, invertRoll = false;

        bool operator== (const HeadTracker& other) const noexcept
        {
            return source == other.source && oscPort == other.oscPort && openTrackPort == other.openTrackPort
                   && invertYaw == other.invertYaw && invertPitch == other.invertPitch && invertRoll == other.invertRoll;
        }
    };

    /** The head tracker as remembered; what is missing or not understood (a port outside 1 to 65535, a source
        we do not know) is the default.
    */
    HeadTracker headTracker();

    /** Remembers the head tracker; false when the settings could not be written. */
    bool setHeadTracker (const HeadTracker& tracker);

    /** A short name for an HRTF, for the headphones editor's header: "MIT KEMAR" for the default set, else the
        file's name without its extension, in capitals.
    */
    juce::String displayNameOf (const juce::File& sofaFile);
}
