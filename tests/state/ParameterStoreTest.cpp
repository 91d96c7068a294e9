// The renderer's patch (ParameterStore) against the plug-in's (the processor's host parameters and parameter
// tree): the same presets, settings, host automation and states leave the same bits in every parameter the
// voices read, including the corners where JUCE rounds (a value approximately equal to the one held, a value
// between two steps, out of range, not a number) and the corners of a state (duplicates, missing values, other
// elements, base64 values).
#include <gtest/gtest.h>

#include "engine/ParameterStore.h"
#include "engine/Patches.h"
#include "processor/OskelSynthAudioProcessor.h"
#include "support/PatchBytes.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
    // Comparing bits is stricter than comparing floats: 0 and -0 differ, while a NaN matches a NaN
    // of the same pattern. The memcpy reads them without breaking the aliasing rules.
    std::uint32_t bitsOf (float value)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return bits;
    }

    // GoogleTest builds a new fixture for each test, so both patches start from their defaults.
    // Every change must reach both sides before expectSameBits, or they drift apart.
    class ParameterStoreTest : public ::testing::Test
    {
    protected:
        OskelSynthAudioProcessor processor;
        ParameterStore store;

        // The plug-in's side goes through the 0 to 1 range and back, while the store is given the
        // plain value. The store therefore has to end up with whatever rounding that round trip
        // leaves.
        void set (Parameter p, float plainValue)
        {
            auto* host = processor.parameters.getParameter (parameter::idOf (p));
            host->setValueNotifyingHost (host->convertTo0to1 (plainValue));
            store.set (p, plainValue);
        }

        void setNormalised (Parameter p, float normalised)
        {
            processor.parameters.getParameter (parameter::idOf (p))->setValueNotifyingHost (normalised);
            store.setNormalised (p, normalised);
        }

        // Both sides get the same framed bytes and must agree on whether they took them. A refusal
        // is as good a result as an acceptance here, as long as it is shared.
        void applyState (const std::string& text)
        {
            const auto bytes = patch_bytes::frame (text);
            const auto processorTookIt = processor.applyStateBytes (bytes.getData(), (int) bytes.getSize());
            EXPECT_EQ (store.applyStateBytes (bytes.getData(), (int) bytes.getSize()), processorTookIt) << text;
        }

        void expectSameBits (const std::string& after)
        {
            for (auto p : parameter::all)
            {
                const auto plugin = processor.parameters.getRawParameterValue (parameter::idOf (p))->load();
                const auto ours = store.get (p);
                EXPECT_EQ (bitsOf (ours), bitsOf (plugin))
                    << after << ": " << parameter::idOf (p) << " is " << ours << " here, " << plugin << " in the plug-in";
            }
        }
    };
}

TEST_F (ParameterStoreTest, DefaultsAndEveryPresetAndRandomPatchesLeaveTheSameBits)
{
    expectSameBits ("a fresh patch");

    for (int preset = 0; preset < 4; ++preset)
    {
        processor.applyFactoryPreset (preset);
        Patches::applyFactoryPreset (preset, [this] (Parameter p, float value) { store.set (p, value); });
        expectSameBits ("preset " + std::to_string (preset));
    }

    for (int seed = 1; seed <= 50; ++seed)
    {
        // Each side needs its own generator with the same seed. With a shared one, the second side
        // would draw the numbers that follow the first side's. Equal results also need both to
        // draw in the same order.
        juce::Random forPlugin (seed), forStore (seed);
        processor.randomizePatch (forPlugin);
        Patches::drawRandomPatch (forStore, [this] (Parameter p, float value) { store.set (p, value); });
        expectSameBits ("random patch " + std::to_string (seed));
    }
}

TEST_F (ParameterStoreTest, HostValuesOnAndOffTheGridLeaveTheSameBits)
{
    // The fixed seed makes the automated values the same in every run.
    juce::Random random (20261218);
    const auto infinity = std::numeric_limits<float>::infinity();

    for (auto p : parameter::all)
    {
        const auto& spec = parameter::specOf (p);
        const auto step = spec.interval;
        // The order matters, since each value is set over what the one before left. The half step
        // is a tie, with 0.49 and 0.51 of a step just to either side of it. The default comes
        // again at the end, to show that both sides recover alike from the infinities.
        const std::vector<float> plainValues {
            spec.start - 1.0f, spec.end + 1.0f, spec.start, spec.end, spec.defaultValue,
            spec.defaultValue + step * 0.5f, spec.defaultValue + step * 0.49f, spec.defaultValue + step * 0.51f,
            // approximately the value held: the parameter tree keeps what it has
            std::nextafter (spec.end, 0.0f), std::nextafter (spec.end, 0.0f) + step * 1.0e-6f,
            spec.start + (spec.end - spec.start) / 3.0f, -infinity, infinity, spec.defaultValue,
        };

        for (auto value : plainValues)
        {
            set (p, value);
            expectSameBits (std::string (spec.id) + " set to " + std::to_string (value));
        }

        for (int i = 0; i < 40; ++i)
        {
            setNormalised (p, random.nextFloat());
            expectSameBits (std::string (spec.id) + " automated");
        }
    }
}

TEST_F (ParameterStoreTest, StatesLeaveTheSameBits)
{
    // Applied one after the other, each from where the last left the patch.
    // clang-format off
    const std::string states[] {
        R"(<PARAMETERS><PARAM id="cutoff" value="1234.5"/><PARAM id="waveform" value="1.6"/></PARAMETERS>)",
        R"(<PARAMETERS><PARAM id="cutoff" value="1234.50001"/></PARAMETERS>)",
        R"(<PARAMETERS><PARAM id="cutoff"/><PARAM id="gain" value="-99"/><PARAM id="attack" value="7"/></PARAMETERS>)",
        R"(<PARAMETERS><PARAM id="detune" value="3"/><PARAM id="detune" value="-4.004"/></PARAMETERS>)",
        R"(<PARAMETERS><OTHER id="drive" value="12.34"/><PARAM id="Drive" value="3"/><PARAM id="nope" value="1"/></PARAMETERS>)",
        R"(<parameters><PARAM id="sustain" value="abc"/><PARAM id="release" value=" 2.5 "/></parameters>)",
        R"(<PARAMETERS><PARAM id="noise" value="1e40"/><PARAM id="oscMix" value="-1e40"/><PARAM id="motion" value="0x1p-2"/></PARAMETERS>)",
        R"(<PARAMETERS><PARAM id="depth" base64:value="AAAA"/><PARAM id="spread" value="nan"/><PARAM id="resonance" value="inf"/></PARAMETERS>)",
        R"(<PARAMETERS><PARAM id="filterEnv" value="0.2"><PARAM id="filterEnv" value="0.9"/></PARAM></PARAMETERS>)",
        R"(<PARAMETERS><PARAM id="waveform2" value="1.5"/><PARAM id="waveform" value="-3"/><PARAM id="decay" value="0.0051"/></PARAMETERS>)",
        R"(<NOTPARAMETERS><PARAM id="cutoff" value="50"/></NOTPARAMETERS>)",
        R"(<PARAMETERS><PARAM id="cutoff" value="50")",
        R"(<PARAMETERS/>)",
    };
    // clang-format on

    processor.applyFactoryPreset (3);
    Patches::applyFactoryPreset (3, [this] (Parameter p, float value) { store.set (p, value); });

    // The comparison also follows a state that was refused, so a side that had changed some values
    // before giving up would show.
    for (const auto& state : states)
    {
        applyState (state);
        expectSameBits (state);
    }

    // A whole patch as the plug-in saves it, read back over a different one.
    processor.applyFactoryPreset (2);
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    // Both sides move to another preset so that the restore has something to change: the cutoff,
    // for one, must go from 1800 back to 7600. Preset 2 was loaded into the plug-in alone, so the
    // store can get its values only from the saved bytes.
    processor.applyFactoryPreset (1);
    Patches::applyFactoryPreset (1, [this] (Parameter p, float value) { store.set (p, value); });
    // Agreement isn't enough here: if both refused the state, both would still hold preset 1 and
    // the comparison would pass.
    ASSERT_TRUE (processor.applyStateBytes (saved.getData(), (int) saved.getSize()));
    ASSERT_TRUE (store.applyStateBytes (saved.getData(), (int) saved.getSize()));
    expectSameBits ("the plug-in's own saved state");
}
