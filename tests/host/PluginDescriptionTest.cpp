// What a host finds when it scans and opens the bundles: the instrument's name and kind, its buses and MIDI,
// its latency and tail, and the 17 parameters with their names, ranges, units and value texts.
#include "host/HostedPlugin.h"

using namespace host_tests;

// The fixture holds no state of its own. Each test body runs once per entry of formatCases, reads
// that format's bundle path and capability flags through GetParam(), and loads or scans the bundle
// for itself, so no test depends on what another left behind.
class PluginDescription : public testing::TestWithParam<PluginFormatCase>
{
};

TEST_P (PluginDescription, ScanFindsOneInstrumentNamedOskelsynth)
{
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();

    juce::OwnedArray<juce::PluginDescription> found;

    // Only the format named by the test case scans the bundle. If none matches, the list stays
    // empty and the size assertion ends the test before found[0] is read.
    for (auto* pluginFormat : formats.getFormats())
        if (pluginFormat->getName() == GetParam().name)
            pluginFormat->findAllTypesForFile (found, GetParam().bundlePath);

    ASSERT_EQ (found.size(), 1);
    const auto& description = *found[0];
    EXPECT_EQ (description.name, "oskelsynth");
    EXPECT_TRUE (description.isInstrument);
    EXPECT_EQ (description.pluginFormatName, GetParam().name);
}

TEST_P (PluginDescription, InstanceAnswersLikeTheInstrument)
{
    auto plugin = loadPlugin (GetParam());
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (plugin->getName(), "oskelsynth");
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_TRUE (plugin->hasEditor());
    EXPECT_EQ (plugin->getLatencySamples(), 0);
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 0);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
    EXPECT_EQ (plugin->getBusCount (false), 1);

    auto layout = plugin->getBusesLayout();
    ASSERT_EQ (layout.outputBuses.size(), 1);
    EXPECT_EQ (layout.getMainOutputChannelSet(), juce::AudioChannelSet::stereo());

    // getChannelSet returns a reference, so this edits the local copy of the layout. The check
    // that follows only asks whether the layout would be accepted; the plug-in's own buses stay as
    // they are.
    layout.getChannelSet (false, 0) = juce::AudioChannelSet::mono();
    EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), GetParam().offersMono);

    layout.getChannelSet (false, 0) = juce::AudioChannelSet::create5point1();
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout));
}

TEST_P (PluginDescription, TailFollowsTheReleaseTime)
{
    if (! GetParam().hostReportsTail)
        GTEST_SKIP() << "this format has no tail for a host to read";

    auto plugin = loadPlugin (GetParam());
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);

    for (const auto release : { 0.4f, 2.5f, 8.0f })
    {
        // The block has to come between setting and reading, because a host may pass a parameter
        // change on only with the next block it processes. The tolerance is one sample at 48 kHz,
        // about 21 microseconds.
        setPlainValue (*plugin, "release", release);
        render (*plugin, 1, 512);
        EXPECT_NEAR (plugin->getTailLengthSeconds(), release, 1.0 / 48000.0) << release;
    }
}

TEST_P (PluginDescription, SeventeenAutomatableParametersWithNamesRangesUnitsAndTexts)
{
    auto plugin = loadPlugin (GetParam());
    ASSERT_NE (plugin, nullptr);

    // Ours, plus for VST3 the MIDI-controller parameters JUCE adds so hosts can send pitch wheel and pedal.
    ASSERT_GE (plugin->getParameters().size(), (int) std::size (parameterRows));
    juce::StringArray ids;

    for (const auto& row : parameterRows)
    {
        SCOPED_TRACE (row.id);
        auto* parameter = findParameter (*plugin, row);
        ASSERT_NE (parameter, nullptr);

        EXPECT_TRUE (parameter->isAutomatable());
        ids.add (dynamic_cast<juce::HostedAudioProcessorParameter&> (*parameter).getParameterID());

        if (GetParam().hostReportsUnits)
        {
            EXPECT_EQ (parameter->getLabel(), row.unit);
        }

        // A choice's text is a name, so the numeric comparisons below cannot apply and the loop
        // moves on. The row's default is an index into choiceNames, while getText takes the
        // normalised 0 to 1 value.
        if (row.isChoice)
        {
            EXPECT_EQ (parameter->getText (0.0f, 64), "Saw");
            EXPECT_EQ (parameter->getText (1.0f, 64), "Sine");
            EXPECT_EQ (parameter->getText (parameter->getDefaultValue(), 64), choiceNames[(int) row.defaultValue]);
            EXPECT_EQ (parameter->getText (parameter->getValueForText ("Square"), 64), "Square");
            continue;
        }

        // The tolerance grows with the range's end but never drops below 0.001: an end of 8 allows
        // 0.008, an end of 0.5 still 0.001. getFloatValue reads the leading number, so a unit
        // after it does no harm.
        const auto tolerance = 1.0e-3f * std::max (1.0f, std::abs (row.end));
        EXPECT_NEAR (parameter->getText (0.0f, 64).getFloatValue(), row.start, tolerance);
        EXPECT_NEAR (parameter->getText (1.0f, 64).getFloatValue(), row.end, tolerance);
        EXPECT_NEAR (parameter->getText (parameter->getDefaultValue(), 64).getFloatValue(), row.defaultValue,
                     tolerance);
    }

    // Hosts keep automation by id: every one of ours is present and distinct.
    ids.removeDuplicates (false);
    // A repeated id would have been removed, leaving fewer ids than rows. The comparison is
    // case-sensitive, so ids differing only in case count as distinct.
    EXPECT_EQ (ids.size(), (int) std::size (parameterRows));
}

TEST_P (PluginDescription, TypedTextWithItsUnitSetsThatValue)
{
    struct Typed
    {
        const char* id;
        const char* text;
        // In the parameter's plain units, not normalised; for a choice it is the index, so
        // "Square" gives 1.
        float expected;
    };

    const Typed cases[] {
        { "cutoff", "1200 Hz", 1200.0f }, { "gain", "-12.5 dB", -12.5f },  { "release", "2.25 s", 2.25f },
        { "detune", "-7 st", -7.0f },     { "waveform2", "Square", 1.0f },
    };

    auto plugin = loadPlugin (GetParam());
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);

    for (const auto& typed : cases)
    {
        SCOPED_TRACE (juce::String (typed.id) + " <- " + typed.text);
        auto* parameter = findParameter (*plugin, typed.id);
        ASSERT_NE (parameter, nullptr);

        // getValueForText turns the text into a normalised value, which the host then sends;
        // plainValueOf converts back after the block. For 1200 Hz the result may be off by 1.2,
        // for -12.5 dB by 0.001.
        parameter->setValueNotifyingHost (parameter->getValueForText (typed.text));
        render (*plugin, 1, 512);
        EXPECT_NEAR (plainValueOf (*parameter), typed.expected, 1.0e-3f * std::max (1.0f, typed.expected));
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, PluginDescription, testing::ValuesIn (formatCases), formatCaseName);
