#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/**
    A small settings file of one user's, as one XML element: the listener's (HRTF) and the player's (MPE zone)
    are kept this way in the user's configuration folder. Any thread but the audio thread.
*/
namespace UserSettingsFile
{
    /** The user's configuration folder for the synth: $XDG_CONFIG_HOME/oskelsynth when XDG_CONFIG_HOME names an
        absolute path, else ~/.config/oskelsynth. (JUCE's userApplicationDataDirectory reads only user-dirs.dirs.)
    */
    juce::File folder();

    /** The file's element if it is a regular file of at most 64 KiB holding XML with this root tag; nullptr
        otherwise (missing, unreadable, too large, a pipe, or someone else's).
    */
    std::unique_ptr<juce::XmlElement> read (const juce::File& file, const juce::Identifier& rootTag);

    /** Writes the element as the whole file, replaced only once the new one is complete on the disk; false
        when it could not be written.
    */
    bool write (const juce::File& file, const juce::XmlElement& settings);
}
