// A host moves a parameter, then restores the state it saved just before (undo, a preset, a project's
// reload): the plug-in must come back to the saved patch, and so must the host's own view of every parameter,
// or its controls and automation show a value the synth no longer plays.
//
// An LV2 host has no way to ask the plug-in for a parameter: JUCE's LV2 plug-in exposes its parameters as
// patch properties, never as control ports, and it ignores patch:Get. A host learns a value only from the
// patch:Set messages the plug-in sends after a block it processed, and JUCE's LV2 plug-in sends one only for
// a parameter whose listeners fired. So after a restore the synth has to announce every parameter, not just
// those whose value changed in the synth: a host may still hold a value the synth rounded to its own step
// (a waveform between two choices, a cutoff between two hertz), which the restore leaves as it was.
//
// Known limitation of JUCE's LV2 host (juce_LV2PluginFormat.cpp), not of the synth, so not tested here:
// - LV2AudioPluginInstance::applyStateWithAppropriateLocking refreshes its parameter cache from control ports
//   only (ParameterValueCache::updateFromControlPorts); a patch parameter keeps its old value until the
//   plug-in's next block, so getValue right after setStateInformation still reads the value set before.
// - LV2Parameter::setValue only marks the value to be sent with the next block, and a restore does not
//   clear that mark: a value set and restored without a block in between is sent after the restore and
//   overwrites the restored one in the synth as well.
#include "host/HostedPlugin.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace host_tests;

namespace
{
    /** Ends the whole run if a test is still going after `seconds`: a wedged plug-in must not hang CI. */
    class TimeLimit
    {
    public:
        explicit TimeLimit (int seconds)
            : watcher (
                [this, seconds]
                {
                    std::unique_lock<std::mutex> lock (mutex);

                    if (! finished.wait_for (lock, std::chrono::seconds (seconds), [this] { return done; }))
                    {
                        std::fprintf (stderr, "time limit of %d s exceeded\n", seconds);
                        std::_Exit (1);
                    }
                })
        {
        }

        ~TimeLimit()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                done = true;
            }

            finished.notify_all();
            watcher.join();
        }

    private:
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::thread watcher;
    };

    /** Each parameter's value in the saved patch and its step, as the synth's parameter layout declares them. */
    struct SavedRow
    {
        const char* id;
        float value, step;
    };

    // A patch away from the defaults, every value on its parameter's step.
    const SavedRow savedPatch[] {
        { "waveform", 1.0f, 1.0f },  { "waveform2", 0.0f, 1.0f },   { "oscMix", 0.62f, 0.001f },
        { "detune", -5.5f, 0.01f },  { "noise", 0.1f, 0.001f },     { "attack", 0.006f, 0.001f },
        { "decay", 0.8f, 0.001f },   { "sustain", 0.33f, 0.001f },  { "release", 1.7f, 0.001f },
        { "cutoff", 1234.0f, 1.0f }, { "resonance", 0.9f, 0.001f }, { "filterEnv", -0.4f, 0.001f },
        { "drive", 13.7f, 0.1f },    { "spread", 0.5f, 0.001f },    { "depth", 0.25f, 0.001f },
        { "motion", 0.8f, 0.001f },  { "gain", -14.5f, 0.1f },
    };

    const HostParameterRow& rowFor (const char* id)
    {
        for (auto& row : parameterRows)
            if (juce::String (row.id) == id)
                return row;

        std::abort();
    }

    /** Where the host moves a parameter before it restores the state. */
    struct Move
    {
        const char* name;
        // In steps of the parameter from its saved value; the plug-in rounds to whole steps.
        float steps;
        // Whether the synth takes it as a new value, or rounds it back to the saved one.
        bool changesTheSynth;
    };

    const Move moves[] {
        // A value the synth takes as a new one: it changes in the synth, and back again on the restore.
        { "to another step", 5.0f, true },
        // A value the synth rounds to the step it already holds: the restore changes nothing in the synth,
        // yet the host still shows what it set.
        { "within the saved step", 0.3f, false },
    };

    /** The normalised value the host sends for a plain value, in the host's own mapping of the range. */
    float hostNormalisedFor (juce::AudioProcessorParameter& parameter, const HostParameterRow& row, float plain)
    {
        // JUCE's LV2 host maps a choice's text to its value by label only, so choices go by their index.
        if (row.isChoice)
            return (plain - row.start) / (row.end - row.start);

        return parameter.getValueForText (juce::String (plain, 6));
    }

    /** The synth's own value of a parameter: the value in the patch bytes of a state saved now. */
    float synthValueOf (juce::AudioPluginInstance& plugin, const juce::String& format, const char* id)
    {
        juce::MemoryBlock state;
        plugin.getStateInformation (state);
        const auto patch = patchBytesInside (state, format);

        if (patch.getSize() <= 9)
            return std::nanf ("");

        const auto xml = juce::parseXML (
            juce::String::fromUTF8 (static_cast<const char*> (patch.getData()) + 8, (int) patch.getSize() - 9));

        if (xml == nullptr)
            return std::nanf ("");

        if (auto* element = xml->getChildByAttribute ("id", id))
            return (float) element->getDoubleAttribute ("value");

        return std::nanf ("");
    }
}

class PluginStateRestore : public testing::TestWithParam<PluginFormatCase>
{
};

TEST_P (PluginStateRestore, EveryParameterComesBackInTheSynthAndInTheHost)
{
    const TimeLimit limit (240);
    const auto& format = GetParam();
    auto plugin = loadPlugin (format);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);

    for (const auto& saved : savedPatch)
    {
        auto* parameter = findParameter (*plugin, rowFor (saved.id));
        ASSERT_NE (parameter, nullptr) << saved.id;
        parameter->setValueNotifyingHost (hostNormalisedFor (*parameter, rowFor (saved.id), saved.value));
    }

    render (*plugin, 1, 512);

    juce::MemoryBlock savedState;
    plugin->getStateInformation (savedState);
    ASSERT_GT (savedState.getSize(), 0u);

    for (const auto& move : moves)
    {
        for (const auto& saved : savedPatch)
        {
            SCOPED_TRACE (juce::String (move.name) + ", " + saved.id);
            const auto& row = rowFor (saved.id);
            auto* parameter = findParameter (*plugin, row);
            ASSERT_NE (parameter, nullptr);

            // The saved value as the host holds it, normalised in the host's own mapping.
            const auto savedNormalised = hostNormalisedFor (*parameter, row, saved.value);
            ASSERT_NEAR (parameter->getValue(), savedNormalised, 1.0e-5f);

            // Upward unless that leaves the range, then downward, else to the farther end of the range.
            const auto offset = move.steps * saved.step;
            const auto moved = saved.value + offset <= row.end                    ? saved.value + offset
                               : saved.value - offset >= row.start                ? saved.value - offset
                               : row.end - saved.value >= saved.value - row.start ? row.end
                                                                                  : row.start;
            parameter->setValue (hostNormalisedFor (*parameter, row, moved));
            render (*plugin, 1, 512);
            const auto tolerance = 1.0e-4f * std::max (1.0f, std::abs (saved.value));
            ASSERT_EQ (std::abs (synthValueOf (*plugin, format.name, saved.id) - saved.value) > tolerance,
                       move.changesTheSynth)
                << "the synth took the move as expected";

            plugin->setStateInformation (savedState.getData(), (int) savedState.getSize());

            if (format.hostRereadsParametersOnRestore)
            {
                EXPECT_NEAR (parameter->getValue(), savedNormalised, 1.0e-5f) << "straight after the restore";
            }

            render (*plugin, 1, 512);

            EXPECT_NEAR (synthValueOf (*plugin, format.name, saved.id), saved.value, tolerance) << "in the synth";
            EXPECT_NEAR (parameter->getValue(), savedNormalised, 1.0e-5f) << "in the host";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, PluginStateRestore, testing::ValuesIn (formatCases), formatCaseName);
