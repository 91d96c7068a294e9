#include "engine/ListenerSettings.h"

#include "files/BoundedRead.h"
#include "files/FileReplacement.h"
#include "spatial/BinauralDecoder.h"

namespace
{
    // <LISTENER hrtf="/path/to/head.sofa"/>: a few hundred bytes; anything much larger is not ours.
    const juce::Identifier rootTag { "LISTENER" };
    const juce::Identifier hrtfAttribute { "hrtf" };
    constexpr juce::int64 maxSettingsBytes = 64 * 1024;

    std::unique_ptr<juce::XmlElement> readSettings()
    {
        juce::MemoryBlock bytes;

        // Read within a bound and without waiting on anything that is not a regular file, like a patch.
        if (BoundedRead::readFile (ListenerSettings::settingsFile(), maxSettingsBytes, bytes, 100)
            != BoundedRead::Outcome::read)
            return nullptr;

        auto xml = juce::parseXML (bytes.toString());
        return xml != nullptr && xml->hasTagName (rootTag.toString()) ? std::move (xml) : nullptr;
    }
}

namespace ListenerSettings
{
    juce::File settingsFile()
    {
        // The user's configuration folder as the freedesktop rules have it: $XDG_CONFIG_HOME when it names an
        // absolute path, else ~/.config. (JUCE's userApplicationDataDirectory reads only user-dirs.dirs.)
        const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
        const auto folder = juce::File::isAbsolutePath (configHome) ? juce::File (configHome)
                                                                    : juce::File ("~/.config");
        return folder.getChildFile ("oskelsynth").getChildFile ("listener.settings");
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

        const auto text = settings->toString().toStdString();
        const auto target = settingsFile();

        if (! target.getParentDirectory().createDirectory())
            return false;

        // Replaced whole or not at all, as patches are: a full disk never leaves half a settings file.
        FileReplacement replacement (target);

        return replacement.open ((juce::int64) text.size()).wasOk()
               && replacement.getStream().write (text.data(), text.size())
               && replacement.commit ((juce::int64) text.size()).wasOk();
    }

    juce::String displayNameOf (const juce::File& sofaFile)
    {
        if (sofaFile == BinauralDecoder::defaultSofaFile())
            return "MIT KEMAR";

        return sofaFile.getFileNameWithoutExtension().toUpperCase();
    }
}
