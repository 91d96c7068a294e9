// RANDOMIZE: every drawn patch stays playable (bounds narrower than the ranges), two presses differ, and a
// seeded generator gives exactly the values of the formulas, drawn in the documented order and snapped.
#include <gtest/gtest.h>

#include "state/ParameterTable.h"

#include <cmath>

using namespace state_tests;

namespace
{
    // The inclusive limits one parameter's plain value must stay within. Rows are looked up by id,
    // so their order does not matter. The limits follow from the formulas in patchFromDraws:
    // release is u * 3.8 + 0.08, which runs from 0.08 to 3.88.
    struct Bounds
    {
        const char* id;
        float lowest, highest;
    };

    // Inclusive after snapping: a draw just below the top may round up onto it.
    const Bounds randomBounds[] {
        { "waveform", 0.0f, 2.0f },    { "waveform2", 0.0f, 2.0f },   { "oscMix", 0.0f, 1.0f },
        { "detune", -12.0f, 12.0f },   { "noise", 0.0f, 0.3f },       { "attack", 0.005f, 1.805f },
        { "decay", 0.05f, 1.85f },     { "sustain", 0.18f, 0.92f },   { "release", 0.08f, 3.88f },
        { "cutoff", 180.0f, 16200.0f }, { "resonance", 0.12f, 0.84f }, { "filterEnv", -0.45f, 0.9f },
        { "drive", 0.0f, 16.0f },      { "spread", 0.35f, 1.0f },     { "depth", 0.2f, 1.0f },
        { "motion", 0.04f, 0.96f },    { "gain", -14.0f, -7.0f },
    };

    // Far below any step, far above float rounding of the stored values.
    constexpr float boundSlack = 1.0e-4f;

    // Uses EXPECT rather than ASSERT, so one bad draw reports each parameter that strayed and not
    // just the first.
    void expectWithinRandomBounds (OskelSynthAudioProcessor& processor)
    {
        for (const auto& bounds : randomBounds)
        {
            const auto value = processor.parameters.getRawParameterValue (bounds.id)->load();
            EXPECT_GE (value, bounds.lowest - boundSlack) << bounds.id;
            EXPECT_LE (value, bounds.highest + boundSlack) << bounds.id;
        }

        // Exact equality works because whole numbers of this size have no rounding in a float. A
        // fractional cutoff would pass the limits above unnoticed.
        const auto cutoff = processor.parameters.getRawParameterValue ("cutoff")->load();
        EXPECT_EQ (cutoff, std::round (cutoff)) << "cutoff holds whole hertz";

        for (auto* id : { "waveform", "waveform2" })
        {
            const auto index = processor.parameters.getRawParameterValue (id)->load();
            EXPECT_EQ (index, std::round (index)) << id;
        }
    }
}

TEST (RandomizePatch, ClockSeededPatchesStayInsideTheirPlayableBounds)
{
    OskelSynthAudioProcessor processor;

    // This call takes no generator, so a failing draw cannot be repeated from a seed; the seeded
    // test below checks the same limits repeatably.
    for (int draw = 0; draw < 300; ++draw)
    {
        SCOPED_TRACE (draw);
        processor.randomizePatch();
        expectWithinRandomBounds (processor);
    }
}

TEST (RandomizePatch, SeededPatchesStayInsideTheirPlayableBounds)
{
    OskelSynthAudioProcessor processor;
    juce::Random random (20261215);
    // The first index picks waveform or waveform2, the second the choice 0..2. The braces start
    // every flag at false.
    std::array<std::array<bool, 3>, 2> waveformsSeen {};

    for (int draw = 0; draw < 2000; ++draw)
    {
        SCOPED_TRACE (draw);
        processor.randomizePatch (random);
        expectWithinRandomBounds (processor);

        waveformsSeen[0][(size_t) processor.parameters.getRawParameterValue ("waveform")->load()] = true;
        waveformsSeen[1][(size_t) processor.parameters.getRawParameterValue ("waveform2")->load()] = true;
    }

    for (const auto& seen : waveformsSeen)
        for (auto wasSeen : seen)
            EXPECT_TRUE (wasSeen) << "every waveform comes up";
}

TEST (RandomizePatch, TwoPressesInQuickSuccessionGiveDifferentPatches)
{
    OskelSynthAudioProcessor processor;

    processor.randomizePatch();
    const auto first = readPlainValues (processor);
    processor.randomizePatch();
    const auto second = readPlainValues (processor);

    // Comparing whole arrays passes as soon as one of the 17 values differs.
    EXPECT_NE (first, second);
}

namespace
{
    /** The formulas, written out: two choice draws, then seventeen uniform draws in parameter order. */
    PlainValues patchFromDraws (juce::Random& random)
    {
        // Each draw is a statement of its own because the order is part of what is tested:
        // swapping two draws would still give playable values, but not the processor's.
        const auto waveform = (float) random.nextInt (3);
        const auto waveform2 = (float) random.nextInt (3);

        // Seventeen draws feed only fifteen values, since noise and attack each multiply two of
        // them.
        float u[17];
        for (auto& draw : u)
            draw = random.nextFloat();

        // Unsnapped values in table order. A product of two draws leans towards the small end: 0.5
        // and 0.5 give noise 0.075, a quarter of its top. Cutoff is exponential: a draw of 0 gives
        // 180, 0.5 gives about 1708, and just under 1 gives nearly 16200.
        return { waveform,
                 waveform2,
                 u[0],
                 u[1] * 24.0f - 12.0f,
                 u[2] * u[3] * 0.3f,
                 u[4] * u[5] * 1.8f + 0.005f,
                 u[6] * 1.8f + 0.05f,
                 u[7] * 0.74f + 0.18f,
                 u[8] * 3.8f + 0.08f,
                 180.0f * std::pow (90.0f, u[9]),
                 u[10] * 0.72f + 0.12f,
                 u[11] * 1.35f - 0.45f,
                 u[12] * 16.0f,
                 u[13] * 0.65f + 0.35f,
                 u[14] * 0.8f + 0.2f,
                 u[15] * 0.92f + 0.04f,
                 u[16] * 7.0f - 14.0f };
    }

    // Rounds to the nearest step counted from the range's start: a cutoff of 1707.6 lies 1667.6
    // steps above 40 and becomes 1708. Skew plays no part in snapping.
    float snapToGrid (const ParameterRow& row, float value)
    {
        juce::NormalisableRange<float> range (row.start, row.end, row.step, row.skew);
        return range.snapToLegalValue (value);
    }
}

TEST (RandomizePatch, SeededGeneratorGivesTheFormulasSnappedToEachGrid)
{
    const juce::int64 seeds[] { 1, 42, 20261215, 0x7fffffff, -5 };

    for (auto seed : seeds)
    {
        SCOPED_TRACE (seed);

        juce::Random used (seed);
        OskelSynthAudioProcessor processor;
        processor.randomizePatch (used);

        // A second generator with the same seed is needed because the first has already moved on.
        juce::Random replay (seed);
        const auto drawn = patchFromDraws (replay);
        const auto actual = readPlainValues (processor);

        for (size_t i = 0; i < parameterTable.size(); ++i)
            EXPECT_NEAR (actual[i], snapToGrid (parameterTable[i], drawn[i]), sameValueTolerance (parameterTable[i]))
                << parameterTable[i].id;

        // The processor made exactly 19 draws: both generators go on in step.
        EXPECT_EQ (used.nextInt(), replay.nextInt());
    }
}
