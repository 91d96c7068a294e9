// A host's project: the state it saves through the format's own mechanism (VST3 component state, LV2 state
// extension) carries the patch bytes, comes back into a fresh instance with the same values and the same sound,
// and a damaged or hand-edited state is treated the way LOAD treats a patch file.
#include "host/HostedPlugin.h"

using namespace host_tests;

namespace
{
    struct Setting
    {
        const char* id;
        float value;
    };

    // Noise is absent here and so keeps its default. A patch without noise is what lets two
    // instances play alike, which the bit-for-bit sound comparison needs.
    const Setting changedPatch[] {
        { "waveform", 1.0f },  { "waveform2", 0.0f }, { "oscMix", 0.62f },    { "detune", -5.5f },
        { "attack", 0.006f },  { "decay", 0.8f },     { "sustain", 0.33f },   { "release", 1.7f },
        { "cutoff", 1234.0f }, { "resonance", 0.9f }, { "filterEnv", -0.4f }, { "drive", 13.7f },
        { "spread", 0.5f },    { "depth", 0.25f },    { "motion", 0.8f },     { "gain", -14.5f },
    };

    /** Sets the changed patch and lets one block pass, so both sides of the format have seen it. */
    void applyChangedPatch (juce::AudioPluginInstance& plugin)
    {
        for (const auto& setting : changedPatch)
            setPlainValue (plugin, setting.id, setting.value);

        render (plugin, 1, 512);
    }

    // Plain values in the order of parameterRows. A parameter that is not found is skipped, so
    // comparing two of these vectors also fails when just one instance lacks it.
    std::vector<float> hostValues (juce::AudioPluginInstance& plugin)
    {
        std::vector<float> values;

        for (const auto& row : parameterRows)
            if (auto* parameter = findParameter (plugin, row))
                values.push_back (plainValueOf (*parameter));

        return values;
    }

    juce::MemoryBlock stateOf (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock state;
        plugin.getStateInformation (state);
        return state;
    }

    /** The host's state with the patch bytes inside it replaced, as a hand-edited or older project would be. */
    juce::MemoryBlock withPatchBytes (const juce::MemoryBlock& hostState, const juce::String& format,
                                      const juce::MemoryBlock& patch)
    {
        if (format == "VST3")
        {
            // JUCE's VST3 host keeps the component state as base64 text in an IComponent element
            // of its own XML, so the patch is swapped there and the wrapper is rebuilt around it.
            auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

            if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
                return {};

            auto* component = xml->getChildByName ("IComponent");
            // addTextElement adds a text child and replaces nothing, so without this the element
            // would hold both the old and the new string.
            component->deleteAllTextElements();
            component->addTextElement (patch.toBase64Encoding());

            juce::MemoryBlock edited;
            juce::AudioProcessor::copyXmlToBinary (*xml, edited);
            return edited;
        }

        const auto turtle = hostState.toString();
        const auto start = turtle.indexOf (":StateString>");
        // The LV2 state is Turtle text with the patch in a quoted literal. The index lies just
        // past the opening quote, so both quotes survive the splice, and JUCE's base64 has no
        // quote character that could end the literal early.
        const auto open = turtle.indexOf (start, "\"") + 1;
        const auto close = turtle.indexOf (open, "\"");
        const auto edited = turtle.substring (0, open) + patch.toBase64Encoding() + turtle.substring (close);
        return { edited.toRawUTF8(), edited.getNumBytesAsUTF8() };
    }

    // Frames the text as a tag, a 32-bit length, the text and a zero byte, 9 bytes more than the
    // text: "<A/>" becomes 13 bytes with a length of 4. The text is not parsed, so a malformed
    // patch can be framed too.
    juce::MemoryBlock framedPatch (const juce::String& text)
    {
        juce::MemoryBlock bytes;
        const auto length = (juce::uint32) text.getNumBytesAsUTF8();
        bytes.append ("VC2!", 4);
        const auto littleEndianLength = juce::ByteOrder::swapIfBigEndian (length);
        bytes.append (&littleEndianLength, 4);
        bytes.append (text.toRawUTF8(), length);
        bytes.append ("", 1);
        return bytes;
    }
}

/** Every test starts from one instance, prepared, with the changed patch set. */
class PluginState : public testing::TestWithParam<PluginFormatCase>
{
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so the tests use the plugin
    // without checking it for null.
    void SetUp() override
    {
        plugin = loadPlugin (GetParam());
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (48000.0, 512);
        applyChangedPatch (*plugin);
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

TEST_P (PluginState, SavedStateRestoresValuesAndSoundInAFreshInstance)
{
    auto& original = plugin;
    const auto state = stateOf (*original);
    ASSERT_GT (state.getSize(), 0u);

    auto reopened = loadPlugin (GetParam());
    ASSERT_NE (reopened, nullptr);
    reopened->prepareToPlay (48000.0, 512);
    reopened->setStateInformation (state.getData(), (int) state.getSize());
    // An LV2 host learns the restored values from messages sent after a block, so they are read
    // only once a block has passed. It also puts both instances at one block without notes before
    // their sound is compared.
    render (*reopened, 1, 512);

    EXPECT_EQ (hostValues (*reopened), hostValues (*original));

    const auto before = render (*original, 20, 512, { 45, 57, 64 });
    const auto after = render (*reopened, 20, 512, { 45, 57, 64 });
    // Two silent buffers would match as well, so the original has to be audible.
    ASSERT_GT (before.getMagnitude (0, before.getNumSamples()), 0.01f);

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (0, std::memcmp (before.getReadPointer (ch), after.getReadPointer (ch),
                                   sizeof (float) * (size_t) before.getNumSamples()));
}

TEST_P (PluginState, SavedStateCarriesThePatchBytes)
{
    const auto patch = patchBytesInside (stateOf (*plugin), GetParam().name);
    ASSERT_GT (patch.getSize(), 9u);

    const auto* bytes = static_cast<const juce::uint8*> (patch.getData());
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes, 4), "VC2!");
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), patch.getSize() - 9);
    EXPECT_EQ (bytes[patch.getSize() - 1], 0);

    const auto xml = juce::parseXML (juce::String::fromUTF8 ((const char*) bytes + 8, (int) patch.getSize() - 9));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMETERS");
    // One child per parameter: noise, which the changed patch leaves at its default, has to be
    // written too.
    EXPECT_EQ (xml->getNumChildElements(), (int) std::size (parameterRows));

    auto* cutoff = xml->getChildByAttribute ("id", "cutoff");
    ASSERT_NE (cutoff, nullptr);
    EXPECT_NEAR (cutoff->getDoubleAttribute ("value"), 1234.0, 1.0e-3);
}

TEST_P (PluginState, DamagedStatesAreRefusedAndChangeNothing)
{
    const auto good = stateOf (*plugin);
    // Taken once, before the first damaged state. The cases share one instance, so a value that
    // one case changes also fails the cases after it.
    const auto expected = hostValues (*plugin);

    juce::MemoryBlock garbage (600);
    juce::Random random (7);

    for (size_t i = 0; i < garbage.getSize(); ++i)
        garbage[i] = (char) random.nextInt (256);

    juce::MemoryBlock truncated (good.getData(), good.getSize() / 2);

    struct Damaged
    {
        const char* name;
        juce::MemoryBlock bytes;
    };

    // The first three spoil the host's own wrapper. The last two leave it intact, so the bad patch
    // inside is what gets tested. The FOO patch is well-formed XML: if its root were ignored,
    // cutoff would read 99 instead of 1234.
    const Damaged cases[] {
        { "empty", {} },
        { "garbage", garbage },
        { "truncated", truncated },
        { "a patch that is not XML inside", withPatchBytes (good, GetParam().name, framedPatch ("<PARAMETERS>&#x")) },
        { "a patch with another root inside",
          withPatchBytes (good, GetParam().name, framedPatch ("<FOO><PARAM id=\"cutoff\" value=\"99\"/></FOO>")) },
    };

    for (const auto& damaged : cases)
    {
        SCOPED_TRACE (damaged.name);
        // An empty MemoryBlock has a null data pointer, so the empty case passes a real address
        // with size 0.
        const char spare = 0;
        plugin->setStateInformation (damaged.bytes.isEmpty() ? &spare : damaged.bytes.getData(),
                                     (int) damaged.bytes.getSize());
        const auto sound = render (*plugin, 4, 512, { 60 });
        expectFiniteAndBounded (sound);
        EXPECT_EQ (hostValues (*plugin), expected);
    }
}

// SetUp has changed the values beforehand, so a plug-in that kept parameters missing from the
// patch, rather than resetting them, would be caught.
TEST_P (PluginState, HandEditedPatchInsideAProjectFollowsTheLoadRules)
{
    // Only cutoff, out of its range: it ends at the top, everything else goes back to its default.
    const auto edited =
        withPatchBytes (stateOf (*plugin), GetParam().name,
                        framedPatch ("<PARAMETERS><PARAM id=\"cutoff\" value=\"100000\"/></PARAMETERS>"));
    plugin->setStateInformation (edited.getData(), (int) edited.getSize());
    render (*plugin, 1, 512);

    for (const auto& row : parameterRows)
    {
        SCOPED_TRACE (row.id);
        auto* parameter = findParameter (*plugin, row);
        ASSERT_NE (parameter, nullptr);
        const auto expected = juce::String (row.id) == "cutoff" ? 20000.0f : row.defaultValue;
        // The tolerance grows with the expected value: 20 for the cutoff of 20000, 0.001 for
        // values up to 1.
        EXPECT_NEAR (plainValueOf (*parameter), expected, 1.0e-3f * std::max (1.0f, std::abs (expected)));
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, PluginState, testing::ValuesIn (formatCases), formatCaseName);
