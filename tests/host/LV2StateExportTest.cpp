// A patch saved by an LV2 host, for a different LV2 host to restore. JUCE's LV2 host hands back the plug-in's
// state as Turtle; this writes it as the state folder that lilv-based hosts load (jalv -l DIR). The real-host
// test then plays the folder in jalv and listens for the patch.

#include "host/HostedPlugin.h"

#include <cstdlib>

namespace
{
    // The patch, chosen so a recording tells it from the default one: the output 12 dB below the default
    // -8 dB, and a release short enough that a note is silent a third of a second after its key is let go
    // (the default 0.4 s release still sounds there). The jalv test reads this table from patch.txt.
    struct PatchRow
    {
        const char* id;
        float value;
    };

    const PatchRow exportedPatch[] {
        { "gain", -20.0f },
        { "release", 0.05f },
    };

    const host_tests::PluginFormatCase& lv2Case()
    {
        for (auto& format : host_tests::formatCases)
            if (juce::String (format.name) == "LV2")
                return format;

        std::abort();
    }

    juce::File stateFolder()
    {
        const auto* output = std::getenv ("OSKEL_TEST_OUTPUT");
        const auto root =
            output != nullptr ? juce::File (output) : juce::File::getSpecialLocation (juce::File::tempDirectory);
        return root.getChildFile ("lv2-state");
    }
}

TEST (LV2StateExport, WritesAStateFolderJalvCanRestore)
{
    auto plugin = host_tests::loadPlugin (lv2Case());
    ASSERT_NE (plugin, nullptr);

    for (auto& row : exportedPatch)
        host_tests::setPlainValue (*plugin, row.id, row.value);

    // JUCE's LV2 host sends parameter changes to the plug-in with the next block it processes.
    host_tests::render (*plugin, 4, 512);

    for (auto& row : exportedPatch)
    {
        SCOPED_TRACE (row.id);
        auto* parameter = host_tests::findParameter (*plugin, row.id);
        ASSERT_NE (parameter, nullptr);
        EXPECT_NEAR (host_tests::plainValueOf (*parameter), row.value, 1e-3f);
    }

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    auto turtle = state.toString();

    // JUCE names the state <plugin URI/savedState>. A state folder's state.ttl describes itself instead: lilv
    // loads the state whose subject is the file's own URI, which <> is once the file is read.
    const juce::String savedStateSubject ("<urn:oskel:oskelsynth/savedState>");
    ASSERT_TRUE (turtle.contains (savedStateSubject)) << turtle;
    ASSERT_TRUE (turtle.contains ("<urn:oskel:oskelsynth>")) << turtle;
    turtle = turtle.replace (savedStateSubject, "<>");

    // The string JUCE gets from lilv uses prefixed names without declaring them; a file needs the
    // declarations to be Turtle at all (declaring a prefix twice is allowed, should a later JUCE add them).
    const auto prefixes = juce::String ("@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                                        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                        "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                        "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                                        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                        "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                                        "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n\n");

    turtle = prefixes + turtle;

    const auto folder = stateFolder();
    ASSERT_TRUE (folder.deleteRecursively());
    ASSERT_TRUE (folder.createDirectory());

    const auto manifest = juce::String ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                        "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
                                        "<state.ttl>\n"
                                        "\ta pset:Preset ;\n"
                                        "\tlv2:appliesTo <urn:oskel:oskelsynth> ;\n"
                                        "\trdfs:seeAlso <state.ttl> .\n");

    juce::String patchText;

    for (auto& row : exportedPatch)
        patchText << row.id << " " << row.value << "\n";

    EXPECT_TRUE (folder.getChildFile ("manifest.ttl").replaceWithText (manifest));
    EXPECT_TRUE (folder.getChildFile ("state.ttl").replaceWithText (turtle));
    EXPECT_TRUE (folder.getChildFile ("patch.txt").replaceWithText (patchText));
}
