/*
 * Keeps a pair of MPE member counts in a one-element XML file, and picks such a pair out of an
 * app's arguments. Reading and writing share the file, root tag and attribute names, so mpeZones
 * finds what setMpeZones stored. The command-line reader touches no file; storing its answer is up
 * to the caller.
 */
#include "engine/PlayerSettings.h"

#include "engine/UserSettingsFile.h"
#include "expression/MidiExpression.h"

namespace
{
    // <PLAYER mpeLower="15" mpeUpper="0"/>
    const juce::Identifier rootTag { "PLAYER" };
    const juce::Identifier lowerAttribute { "mpeLower" };
    const juce::Identifier upperAttribute { "mpeUpper" };

    // A missing attribute reads as 0, no zone; a hand-edited count out of range goes to the
    // nearest end, so -3 gives 0.
    int membersFrom (const juce::XmlElement& settings, const juce::Identifier& attribute)
    {
        return juce::jlimit (0, MidiExpression::maxZoneMembers, settings.getIntAttribute (attribute));
    }
}

namespace PlayerSettings
{
    juce::File settingsFile()
    {
        return UserSettingsFile::folder().getChildFile ("player.settings");
    }

    SynthEngine::MpeZones mpeZones()
    {
        const auto settings = UserSettingsFile::read (settingsFile(), rootTag);

        if (settings == nullptr)
            return {};

        return { membersFrom (*settings, lowerAttribute), membersFrom (*settings, upperAttribute) };
    }

    bool setMpeZones (SynthEngine::MpeZones zones)
    {
        juce::XmlElement settings (rootTag);
        settings.setAttribute (lowerAttribute, zones.lowerMembers);
        settings.setAttribute (upperAttribute, zones.upperMembers);

        return UserSettingsFile::write (settingsFile(), settings);
    }

    std::optional<SynthEngine::MpeZones> mpeZonesFromCommandLine (const juce::StringArray& arguments)
    {
        // The first recognised value wins. An unknown one is passed over, so "--mpe foo
        // --mpe=upper" gives the upper zone, and a closing "--mpe" with nothing after it is
        // ignored.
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
