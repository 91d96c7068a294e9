#include "engine/UserSettingsFile.h"

#include "files/BoundedRead.h"
#include "files/FileReplacement.h"

namespace
{
    // A settings element is a few hundred bytes; anything much larger is not ours.
    constexpr juce::int64 maxSettingsBytes = 64 * 1024;
}

namespace UserSettingsFile
{
    juce::File folder()
    {
        const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
        const auto base = juce::File::isAbsolutePath (configHome) ? juce::File (configHome) : juce::File ("~/.config");
        return base.getChildFile ("oskelsynth");
    }

    std::unique_ptr<juce::XmlElement> read (const juce::File& file, const juce::Identifier& rootTag)
    {
        juce::MemoryBlock bytes;

        // Read within a bound and without waiting on anything that is not a regular file, like a patch.
        if (BoundedRead::readFile (file, maxSettingsBytes, bytes, 100) != BoundedRead::Outcome::read)
            return nullptr;

        auto xml = juce::parseXML (bytes.toString());
        return xml != nullptr && xml->hasTagName (rootTag.toString()) ? std::move (xml) : nullptr;
    }

    bool write (const juce::File& file, const juce::XmlElement& settings)
    {
        const auto text = settings.toString().toStdString();

        if (! file.getParentDirectory().createDirectory())
            return false;

        // Replaced whole or not at all, as patches are: a full disk never leaves half a settings file.
        FileReplacement replacement (file);

        return replacement.open ((juce::int64) text.size()).wasOk()
               && replacement.getStream().write (text.data(), text.size())
               && replacement.commit ((juce::int64) text.size()).wasOk();
    }
}
