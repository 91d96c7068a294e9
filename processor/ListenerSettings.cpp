/*
 * Keeps the listener's choice of HRTF file in a small XML settings file of the user's own, apart
 * from any patch. Each read or write opens the file anew, so nothing is cached here between calls.
 */
#include "processor/ListenerSettings.h"

#include "spatial/BinauralDecoder.h"

namespace
{
    const juce::Identifier hrtfKey { "hrtf" };

    juce::PropertiesFile::Options settingsOptions()
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.millisecondsBeforeSaving = -1; // written at once, by setHrtfFile
        return options;
    }
}

namespace ListenerSettings
{
    juce::File settingsFile()
    {
        // The user's configuration folder as the freedesktop rules have it: $XDG_CONFIG_HOME when it names an
        // absolute path, else ~/.config. (JUCE's userApplicationDataDirectory reads only user-dirs.dirs.)
        const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
        // An unset variable reads as an empty string, which is not an absolute path, so it falls
        // back like a relative one.
        const auto folder = juce::File::isAbsolutePath (configHome) ? juce::File (configHome)
                                                                    : juce::File ("~/.config");
        return folder.getChildFile ("oskelsynth").getChildFile ("listener.settings");
    }

    juce::File hrtfFile()
    {
        juce::PropertiesFile settings (settingsFile(), settingsOptions());
        const auto path = settings.getValue (hrtfKey.toString());

        // A missing key also reads as empty. Only the path's form is checked, so the file returned
        // may no longer exist.
        if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
            return BinauralDecoder::defaultSofaFile();

        return juce::File (path);
    }

    bool setHrtfFile (const juce::File& sofaFile)
    {
        juce::PropertiesFile settings (settingsFile(), settingsOptions());

        // The default is stored as the absence of the key, so hrtfFile looks it up afresh each
        // time.
        if (sofaFile == BinauralDecoder::defaultSofaFile())
            settings.removeValue (hrtfKey.toString());
        else
            settings.setValue (hrtfKey.toString(), sofaFile.getFullPathName());

        return settings.saveIfNeeded();
    }

    juce::String displayNameOf (const juce::File& sofaFile)
    {
        if (sofaFile == BinauralDecoder::defaultSofaFile())
            return "MIT KEMAR";

        // For example, subject_003.sofa shows as SUBJECT_003.
        return sofaFile.getFileNameWithoutExtension().toUpperCase();
    }
}
