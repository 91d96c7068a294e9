#pragma once

#include <juce_core/juce_core.h>

/**
    What belongs to the person listening rather than to the sound: the HRTF their headphones are decoded with.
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

    /** A short name for an HRTF, for the headphones editor's header: "MIT KEMAR" for the default set, else the
        file's name without its extension, in capitals.
    */
    juce::String displayNameOf (const juce::File& sofaFile);
}
