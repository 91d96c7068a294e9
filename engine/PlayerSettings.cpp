#include "engine/PlayerSettings.h"

#include "engine/ListenerSettings.h"
#include "expression/MidiExpression.h"
#include "files/BoundedRead.h"
#include "files/FileReplacement.h"

namespace
{
    // <PLAYER mpeLower="15" mpeUpper="0"/>: a few dozen bytes; anything much larger is not ours.
    const juce::Identifier rootTag { "PLAYER" };
    const juce::Identifier lowerAttribute { "mpeLower" };
    const juce::Identifier upperAttribute { "mpeUpper" };
    constexpr juce::int64 maxSettingsBytes = 64 * 1024;

    std::unique_ptr<juce::XmlElement> readSettings()
    {
        juce::MemoryBlock bytes;

        if (BoundedRead::readFile (PlayerSettings::settingsFile(), maxSettingsBytes, bytes, 100)
            != BoundedRead::Outcome::read)
            return nullptr;

        auto xml = juce::parseXML (bytes.toString());
        return xml != nullptr && xml->hasTagName (rootTag.toString()) ? std::move (xml) : nullptr;
    }

    int membersFrom (const juce::XmlElement& settings, const juce::Identifier& attribute)
    {
        return juce::jlimit (0, MidiExpression::maxZoneMembers, settings.getIntAttribute (attribute));
    }
}

namespace PlayerSettings
{
    juce::File settingsFile()
    {
        return ListenerSettings::settingsFile().getSiblingFile ("player.settings");
    }

    SynthEngine::MpeZones mpeZones()
    {
        const auto settings = readSettings();

        if (settings == nullptr)
            return {};

        return { membersFrom (*settings, lowerAttribute), membersFrom (*settings, upperAttribute) };
    }

    bool setMpeZones (SynthEngine::MpeZones zones)
    {
        juce::XmlElement settings (rootTag);
        settings.setAttribute (lowerAttribute, zones.lowerMembers);
        settings.setAttribute (upperAttribute, zones.upperMembers);

        const auto text = settings.toString().toStdString();
        const auto target = settingsFile();

        if (! target.getParentDirectory().createDirectory())
            return false;

        // Replaced whole or not at all: a full disk never leaves half a settings file.
        FileReplacement replacement (target);

        return replacement.open ((juce::int64) text.size()).wasOk()
               && replacement.getStream().write (text.data(), text.size())
               && replacement.commit ((juce::int64) text.size()).wasOk();
    }

    std::optional<SynthEngine::MpeZones> mpeZonesFromCommandLine (const juce::StringArray& arguments)
    {
        for (int i = 0; i < arguments.size(); ++i)
        {
            juce::String value;

            if (arguments[i] == "--mpe" && i + 1 < arguments.size())
                value = arguments[i + 1];
            else if (arguments[i].startsWith ("--mpe="))
                value = arguments[i].fromFirstOccurrenceOf ("=", false, false);
            else
                continue;

            if (value == "lower")
                return SynthEngine::MpeZones { MidiExpression::maxZoneMembers, 0 };

            if (value == "upper")
                return SynthEngine::MpeZones { 0, MidiExpression::maxZoneMembers };

            if (value == "off")
                return SynthEngine::MpeZones {};
        }

        return std::nullopt;
    }
}
