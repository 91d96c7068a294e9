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
        // The configuration folder JUCE resolves as the freedesktop rules say ($XDG_CONFIG_HOME, else ~/.config).
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
            .getChildFile ("oskelsynth")
            .getChildFile ("listener.settings");
    }

    juce::File hrtfFile()
    {
        juce::PropertiesFile settings (settingsFile(), settingsOptions());
        const auto path = settings.getValue (hrtfKey.toString());

        if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
            return BinauralDecoder::defaultSofaFile();

        return juce::File (path);
    }

    bool setHrtfFile (const juce::File& sofaFile)
    {
        juce::PropertiesFile settings (settingsFile(), settingsOptions());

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

        return sofaFile.getFileNameWithoutExtension().toUpperCase();
    }
}
