// The headphones and AmbiX instruments as a host loads them, in both formats: their outputs, their latency,
// the same 17 parameters as oskelsynth, and the same sound as the offline renderer's --space binaural and
// --space ambix3 (the plug-ins and the renderer are one engine).
#include "host/HostedPlugin.h"
#include "support/ScratchFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

using namespace host_tests;

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    struct InstrumentCase
    {
        const char* name;   // the plug-in's name in a host's list
        const char* space;  // the renderer's --space that renders the same output
        PluginFormatCase format;
        int outputs;
        int latency;        // at 48 kHz
    };

    const InstrumentCase instrumentCases[] {
        { "Oskel Synth Headphones", "binaural", { "VST3", OSKEL_HEADPHONES_VST3_BUNDLE, true, true, false, true, true }, 2, 256 },
        { "Oskel Synth Headphones", "binaural", { "LV2", OSKEL_HEADPHONES_LV2_BUNDLE, false, false, false, false, false }, 2, 256 },
        { "Oskel Synth AmbiX", "ambix3", { "VST3", OSKEL_AMBIX_VST3_BUNDLE, true, true, false, true, true }, 16, 0 },
        { "Oskel Synth AmbiX", "ambix3", { "LV2", OSKEL_AMBIX_LV2_BUNDLE, false, false, false, false, false }, 16, 0 },
    };

    std::string instrumentCaseName (const testing::TestParamInfo<InstrumentCase>& info)
    {
        return juce::String (info.param.space).toStdString() + "_" + info.param.format.name;
    }

    bool offerOutput (juce::AudioPluginInstance& plugin, const juce::AudioChannelSet& output)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (output);
        return plugin.setBusesLayout (layout);
    }

    /** What the renderer makes of `notes` struck at 0 and held for two seconds: every channel, 32-bit float. */
    juce::AudioBuffer<float> renderWithTheTool (const juce::File& folder, const char* space, std::initializer_list<int> notes)
    {
        juce::MidiMessageSequence track;

        for (auto note : notes)
        {
            track.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0.0);
            track.addEvent (juce::MidiMessage::noteOff (1, note), 1920.0); // 2 s at 120 bpm, 480 ticks a beat
        }

        track.updateMatchedPairs();
        juce::MidiFile file;
        file.setTicksPerQuarterNote (480);
        file.addTrack (track);

        const auto midi = folder.getChildFile ("notes.mid");
        const auto wav = folder.getChildFile (juce::String (space) + ".wav");
        {
            juce::FileOutputStream stream (midi);
            file.writeTo (stream, 1);
        }

        juce::ChildProcess tool;
        const juce::StringArray arguments { OSKEL_RENDER_TOOL, midi.getFullPathName(), "-o", wav.getFullPathName(),
                                            "-q", "--rate", "48000", "--block", juce::String (blockSize),
                                            "--bits", "32f", "--tail", "0", "--space", space };

        if (! tool.start (arguments) || ! tool.waitForProcessToFinish (120000) || tool.getExitCode() != 0)
        {
            ADD_FAILURE() << "oskelsynth-render did not render: " << tool.readAllProcessOutput();
            return {};
        }

        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (wav.createInputStream().release(), true));

        if (reader == nullptr)
        {
            ADD_FAILURE() << "no WAV from the renderer";
            return {};
        }

        juce::AudioBuffer<float> sound ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&sound, 0, sound.getNumSamples(), 0, true, true);
        return sound;
    }
}

class PluginInstruments : public testing::TestWithParam<InstrumentCase>
{
};

TEST_P (PluginInstruments, LoadsWithItsOwnOutputsLatencyAndOskelsynthsParameters)
{
    const auto& c = GetParam();
    auto plugin = loadPlugin (c.format, sampleRate, blockSize);
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (plugin->getPluginDescription().name, c.name);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), c.outputs);
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 0);

    // JUCE's LV2 host learns the latency from the plug-in's latency port, which a processed block fills.
    plugin->prepareToPlay (sampleRate, blockSize);
    render (*plugin, 1, blockSize);
    EXPECT_EQ (plugin->getLatencySamples(), c.latency);

    // The same parameters as oskelsynth, so one patch is one sound in all three (the hosts add their own:
    // JUCE's VST3 host lists MIDI controllers, its LV2 host a "bypass").
    for (const auto& row : parameterRows)
        EXPECT_NE (findParameter (*plugin, row), nullptr) << row.id;

    plugin->releaseResources();
}

TEST_P (PluginInstruments, PlaysWhatTheRendererRendersForItsSpace)
{
    const auto& c = GetParam();
    auto plugin = loadPlugin (c.format, sampleRate, blockSize);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (sampleRate, blockSize);
    const auto heard = render (*plugin, 100, blockSize, { 48, 55, 60, 64 }); // 1.07 s, every note held
    const auto latency = plugin->getLatencySamples();                         // known to an LV2 host by now
    plugin->releaseResources();
    ASSERT_EQ (latency, c.latency);

    oskel_test::ScratchFolder scratch ("oskel-instrument");
    const auto rendered = renderWithTheTool (scratch.file ({}), c.space, { 48, 55, 60, 64 });
    ASSERT_EQ (rendered.getNumChannels(), c.outputs);
    ASSERT_GE (rendered.getNumSamples(), heard.getNumSamples());
    ASSERT_GT (rendered.getMagnitude (0, 0, rendered.getNumSamples()), 0.01f);

    // The plug-in is heard `latency` samples late; the renderer gives the notes at their own times.
    float largest = 0.0f;

    for (int ch = 0; ch < c.outputs; ++ch)
        for (int i = 0; i + latency < heard.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (heard.getSample (ch, i + latency) - rendered.getSample (ch, i)));

    EXPECT_LE (largest, 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (Instruments, PluginInstruments, testing::ValuesIn (instrumentCases), instrumentCaseName);

TEST (PluginInstruments, TheAmbixVst3TakesEveryOrderByNameOrByCountAndRefusesTheRest)
{
    auto plugin = loadPlugin (instrumentCases[2].format, sampleRate, blockSize);
    ASSERT_NE (plugin, nullptr);

    // "The first N speakers" of VST3's speaker list, as Ardour asks a VST3 for N channels (VST3 has no plain
    // discrete layout): L R C LFE Ls Rs Lc Rc Cs Sl Sr Tc Tfl Tfc Tfr Trl, as JUCE names them.
    using Set = juce::AudioChannelSet;
    const auto firstSpeakers = [] (int n)
    {
        const Set::ChannelType order[] { Set::left, Set::right, Set::centre, Set::LFE, Set::leftSurround,
                                         Set::rightSurround, Set::leftCentre, Set::rightCentre, Set::centreSurround,
                                         Set::leftSurroundSide, Set::rightSurroundSide, Set::topMiddle,
                                         Set::topFrontLeft, Set::topFrontCentre, Set::topFrontRight,
                                         Set::topRearLeft };
        Set set;
        for (int i = 0; i < n; ++i)
            set.addChannel (order[i]);
        return set;
    };

    const struct
    {
        Set output;
        bool accepted;
    } cases[] {
        { Set::ambisonic (1), true }, { Set::ambisonic (2), true }, { Set::ambisonic (3), true },
        { firstSpeakers (4), true },  { firstSpeakers (9), true },  { firstSpeakers (16), true },
        { firstSpeakers (5), false }, { Set::create5point1(), false }, { Set::stereo(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.output.getDescription() + ", " + juce::String (c.output.size()) + " channels");
        const auto before = plugin->getTotalNumOutputChannels();

        EXPECT_EQ (offerOutput (*plugin, c.output), c.accepted);
        EXPECT_EQ (plugin->getTotalNumOutputChannels(), c.accepted ? c.output.size() : before);
    }
}
