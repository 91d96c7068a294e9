/*
 * Turns one small XML file into typed listener settings and back. Nothing is cached: each getter
 * reads the file anew, so a choice written by another instance shows at the next call. Each setter
 * reads the whole tree, changes its own part and writes everything back, which keeps the HRTF
 * attribute and the tracker element from erasing each other.
 */
#include "engine/ListenerSettings.h"

#include "engine/UserSettingsFile.h"
#include "spatial/BinauralDecoder.h"

namespace
{
    // <LISTENER hrtf="/path/to/head.sofa">
    //   <HEADTRACKER source="osc" oscPort="9000" openTrackPort="4242" invert="yaw roll"/>
    // </LISTENER>
    const juce::Identifier rootTag { "LISTENER" };
    const juce::Identifier hrtfAttribute { "hrtf" };
    const juce::Identifier trackerTag { "HEADTRACKER" };

    // Indexed by HeadSource in both directions, so the order here must match the enum's:
    // "opentrack" is index 2, HeadSource::openTrack.
    constexpr const char* sourceNames[] { "parameters", "osc", "opentrack", "mrheadtracker" };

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

        // A relative path would depend on the process's working directory, so it counts as no
        // choice, like a missing attribute.
        if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
            return BinauralDecoder::defaultSofaFile();

        return juce::File (path);
    }

    bool setHrtfFile (const juce::File& sofaFile)
    {
        auto settings = readSettings();

        // With nothing readable to build on, start from a bare root.
        if (settings == nullptr)
            settings = std::make_unique<juce::XmlElement> (rootTag);

        // The default set is the choice of no choice: choosing it again forgets the file.
        if (sofaFile == BinauralDecoder::defaultSofaFile())
            settings->removeAttribute (hrtfAttribute);
        else
            settings->setAttribute (hrtfAttribute, sofaFile.getFullPathName());

        return UserSettingsFile::write (settingsFile(), *settings);
    }

    HeadTracker headTracker()
    {
        HeadTracker tracker;
        const auto settings = readSettings();
        const auto* element = settings != nullptr ? settings->getChildByName (trackerTag) : nullptr;

        if (element == nullptr)
            return tracker;

        const auto source = element->getStringAttribute ("source");

        // A name that matches nothing leaves the source at parameters.
        for (size_t i = 0; i < std::size (sourceNames); ++i)
            if (source == sourceNames[i])
                tracker.source = (HeadSource) i;

        const auto port = [element] (const char* name, int fallback)
        {
            const auto value = element->getStringAttribute (name);
            // The length limit keeps getIntValue within int. Subtracting 1 shifts the range 1 to
            // 65535 onto 0 to 65534: "65535" passes, while "0" gives -1 and "65536" gives 65535,
            // and both fall back. An empty string passes containsOnly but reads as 0, so it falls
            // back too.
            return value.containsOnly ("0123456789") && value.length() <= 5 && juce::isPositiveAndBelow (value.getIntValue() - 1, 65535)
                       ? value.getIntValue()
                       : fallback;
        };

        tracker.oscPort = port ("oscPort", tracker.oscPort);
        tracker.openTrackPort = port ("openTrackPort", tracker.openTrackPort);

        const auto inverted = juce::StringArray::fromTokens (element->getStringAttribute ("invert"), false);
        tracker.invertYaw = inverted.contains ("yaw");
        tracker.invertPitch = inverted.contains ("pitch");
        tracker.invertRoll = inverted.contains ("roll");
        return tracker;
    }

    bool setHeadTracker (const HeadTracker& tracker)
    {
        auto settings = readSettings();

        if (settings == nullptr)
            settings = std::make_unique<juce::XmlElement> (rootTag);

        // headTracker reads the first such element, so old ones must go before the new one is
        // added.
        settings->deleteAllChildElementsWithTagName (trackerTag);
        auto* element = settings->createNewChildElement (trackerTag);
        element->setAttribute ("source", sourceNames[(size_t) tracker.source]);
        element->setAttribute ("oscPort", tracker.oscPort);
        element->setAttribute ("openTrackPort", tracker.openTrackPort);

        juce::StringArray inverted;

        if (tracker.invertYaw)
            inverted.add ("yaw");
        if (tracker.invertPitch)
            inverted.add ("pitch");
        if (tracker.invertRoll)
            inverted.add ("roll");

        // With no axis inverted this is an empty string, which reads back as no tokens and so
        // three false flags.
        element->setAttribute ("invert", inverted.joinIntoString (" "));
        return UserSettingsFile::write (settingsFile(), *settings);
    }

    juce::String displayNameOf (const juce::File& sofaFile)
    {
        if (sofaFile == BinauralDecoder::defaultSofaFile())
            return "MIT KEMAR";

        return sofaFile.getFileNameWithoutExtension().toUpperCase();
    }
}
