#pragma once

#include "engine/SynthEngine.h"

#include <juce_core/juce_core.h>

#include <optional>

/**
    What belongs to the player of the apps rather than to the sound: the MPE zones their controller plays in. A
    controller that sends no MPE Configuration Message still plays in MPE once the app has been told its zone
    (`oskelsynth --mpe lower`), and the app remembers the last zones it played in, whether told so or set by
    the controller. Kept per user beside the listener's settings (oskelsynth/player.settings under
    $XDG_CONFIG_HOME, else ~/.config); patches never carry it. The plug-ins follow their host's MIDI and keep
    nothing here.

    Any thread but the audio thread: the reads and writes go to a small file.
*/
namespace PlayerSettings
{
    /** The settings file itself. */
    juce::File settingsFile();

    /** The zones the app played in last; no zones when there are none remembered (or they cannot be read). */
    SynthEngine::MpeZones mpeZones();

    /** Remembers the zones; false when the settings could not be written. */
    bool setMpeZones (SynthEngine::MpeZones zones);

    /** The zones an app's command line asks for: "--mpe lower", "--mpe upper" or "--mpe off" (also written
        "--mpe=lower"); nothing when it names none, or names something else.
    */
    std::optional<SynthEngine::MpeZones> mpeZonesFromCommandLine (const juce::StringArray& arguments);
}
