// The four factory presets, checked against the sound designer's sheet, and the clamping of the index that
// the preset box hands over (-1 when it shows no item).
#include <gtest/gtest.h>

#include "state/ParameterTable.h"

#include <climits>

using namespace state_tests;

namespace
{
    struct PresetRow
    {
        const char* name;
        PlainValues values; // parameter table order
    };

    const PresetRow presetSheet[] {
        //                  wave wave2 mix    detune  noise  attack  decay  sustain release cutoff   reso   fEnv    drive  spread depth  motion gain
        { "INIT ORBIT",   { 0,   2,    0.25f, 7.0f,   0.0f,  0.02f,  0.25f, 0.7f,   0.4f,   4000.0f, 0.2f,  0.35f,  2.0f,  0.75f, 0.7f,  0.25f, -8.0f } },
        { "WIDE SWARM",   { 0,   1,    0.46f, -12.0f, 0.08f, 0.01f,  0.55f, 0.48f,  1.8f,   1800.0f, 0.58f, 0.62f,  8.0f,  0.96f, 0.9f,  0.72f, -10.0f } },
        { "GLASS PLANET", { 2,   2,    0.5f,  12.0f,  0.02f, 0.35f,  1.2f,  0.62f,  3.4f,   7600.0f, 0.32f, -0.28f, 1.0f,  0.88f, 1.0f,  0.16f, -9.0f } },
        { "ANGRY MOONS",  { 1,   0,    0.32f, 0.13f,  0.14f, 0.005f, 0.12f, 0.25f,  0.22f,  980.0f,  0.76f, 0.78f,  15.0f, 1.0f,  0.45f, 0.94f, -12.0f } },
    };

    void expectPreset (OskelSynthAudioProcessor& processor, const PresetRow& preset)
    {
        SCOPED_TRACE (preset.name);
        const auto actual = readPlainValues (processor);

        for (size_t i = 0; i < parameterTable.size(); ++i)
            EXPECT_NEAR (actual[i], preset.values[i], sameValueTolerance (parameterTable[i])) << parameterTable[i].id;
    }
}

TEST (FactoryPreset, EveryPresetSetsAllSeventeenValuesOfItsRow)
{
    OskelSynthAudioProcessor processor;

    for (int index = 0; index < 4; ++index)
    {
        // Start from a patch unlike any preset, so a value the preset failed to set would show.
        setPlainValues (processor, distinctPatch);
        processor.applyFactoryPreset (index);
        expectPreset (processor, presetSheet[index]);
    }
}

TEST (FactoryPreset, InitOrbitRestoresAFreshProcessorsPatch)
{
    OskelSynthAudioProcessor fresh;
    OskelSynthAudioProcessor played;
    played.applyFactoryPreset (3);
    played.applyFactoryPreset (0);

    const auto expected = readPlainValues (fresh);
    const auto actual = readPlainValues (played);

    for (size_t i = 0; i < parameterTable.size(); ++i)
        EXPECT_NEAR (actual[i], expected[i], sameValueTolerance (parameterTable[i])) << parameterTable[i].id;
}

TEST (FactoryPreset, IndexOutsideTheListIsClampedToTheNearestPreset)
{
    struct ClampCase
    {
        int requested;
        int loaded;
    };

    const ClampCase clampCases[] { { -1, 0 }, { -2, 0 }, { INT_MIN, 0 }, { 4, 3 }, { 5, 3 }, { INT_MAX, 3 } };

    for (const auto& clampCase : clampCases)
    {
        SCOPED_TRACE (clampCase.requested);

        OskelSynthAudioProcessor processor;
        processor.applyFactoryPreset (1); // neither end of the list
        processor.applyFactoryPreset (clampCase.requested);
        expectPreset (processor, presetSheet[clampCase.loaded]);
    }
}

TEST (FactoryPreset, AngryMoonsReachesTheBottomOfTheAttackRange)
{
    OskelSynthAudioProcessor processor;
    processor.applyFactoryPreset (3);

    EXPECT_NEAR (processor.parameters.getRawParameterValue ("detune")->load(), 0.13f, 0.0025f);
    EXPECT_NEAR (processor.parameters.getRawParameterValue ("drive")->load(), 15.0f, 0.025f);
    EXPECT_NEAR (processor.parameters.getRawParameterValue ("attack")->load(), 0.005f, 0.00025f);
    EXPECT_EQ (processor.parameters.getParameter ("attack")->getValue(), 0.0f);
    EXPECT_EQ (processor.parameters.getRawParameterValue ("waveform2")->load(), 0.0f);
    EXPECT_EQ (processor.parameters.getParameter ("waveform2")->getCurrentValueAsText(), "Saw");
}
