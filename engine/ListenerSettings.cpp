#include "engine/ListenerSettings.h"

#include "engine/UserSettingsFile.h"
#include "spatial/BinauralDecoder.h"

namespace
{
    // <LISTENER hrtf="/path/to/head.sofa"/>
    const juce::Identifier rootTag { "LISTENER" };
    const juce::Identifier hrtfAttribute { "hrtf" };

    std::unique_ptr<juce::XmlElement> readSettings()
    {
        return UserSettingsFile::read (ListenerSettings::settingsFile(), rootTag);
    }
}

namespace ListenerSettings
{
    juce::File settingsFile()
    {
        return UserSettingsFile::folder().getChildFile ("listener.settings");
    }

    juce::File hrtfFile()
    {
        const auto settings = readSettings();
        const auto path = settings != nullptr ? settings->getStringAttribute (hrtfAttribute) : juce::String();

        if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
            return BinauralDecoder::defaultSofaFile();

        return juce::File (path);
    }

    bool setHrtfFile (const juce::File& sofaFile)
    {
        auto settings = readSettings();

        if (settings == nullptr)
            settings = std::make_unique<juce::XmlElement> (rootTag);

        // The default set is the choice of no choice: choosing it again forgets the file.
        if (sofaFile == BinauralDecoder::defaultSofaFile())
            settings->removeAttribute (hrtfAttribute);
        else
            settings->setAttribute (hrtfAttribute, sofaFile.getFullPathName());

        return UserSettingsFile::write (settingsFile(), *settings);
    }

    juce::String displayNameOf (const juce::File& sofaFile)
    {
        if (sofaFile == BinauralDecoder::defaultSofaFile())
            return "MIT KEMAR";

        return sofaFile.getFileNameWithoutExtension().toUpperCase();
    }
}
