// The 17 parameters as a host, the editor and the saved state see them: identity, order, ranges, defaults,
// texts, and how plain values are clamped, snapped and skewed.
#include <gtest/gtest.h>

#include "ProcessorTestHelpers.h"

#include <cmath>

using namespace processor_test;

namespace
{
    // Picks the checks a row gets: the range, skew and interval of a choice are not compared with
    // the parameter's own, and it has no place in the skew test.
    enum class Kind
    {
        choice,
        floating
    };

    // One expected parameter. Choice rows still carry 0 to 2 in steps of 1, because the clamping
    // and grid tests run over all rows and treat a choice's index as its plain value.
    struct ParameterRow
    {
        const char* id;
        const char* name;
        Kind kind;
        float start, end, interval, skew; // unused for choices
        float defaultValue;               // a choice's default is its index
        const char* label;
        const char* defaultText;
    };

    // Index in this table is the parameter index the host sees.
    const ParameterRow parameterTable[] = {
        { "waveform",  "Waveform",              Kind::choice,   0.0f,    2.0f,     1.0f,   1.0f,  0.0f,    "",   "Saw" },
        { "waveform2", "Oscillator 2 Waveform", Kind::choice,   0.0f,    2.0f,     1.0f,   1.0f,  2.0f,    "",   "Sine" },
        { "oscMix",    "Oscillator Mix",        Kind::floating, 0.0f,    1.0f,     0.001f, 1.0f,  0.25f,   "",   "0.250" },
        { "detune",    "Oscillator 2 Detune",   Kind::floating, -24.0f,  24.0f,    0.01f,  1.0f,  7.0f,    "st", "7.00" },
        { "noise",     "Noise Level",           Kind::floating, 0.0f,    1.0f,     0.001f, 1.0f,  0.0f,    "",   "0.000" },
        { "attack",    "Attack",                Kind::floating, 0.005f,  5.0f,     0.001f, 0.35f, 0.02f,   "s",  "0.020" },
        { "decay",     "Decay",                 Kind::floating, 0.005f,  5.0f,     0.001f, 0.35f, 0.25f,   "s",  "0.250" },
        { "sustain",   "Sustain",               Kind::floating, 0.0f,    1.0f,     0.001f, 1.0f,  0.7f,    "",   "0.700" },
        { "release",   "Release",               Kind::floating, 0.01f,   8.0f,     0.001f, 0.35f, 0.4f,    "s",  "0.400" },
        { "cutoff",    "Cutoff",                Kind::floating, 40.0f,   20000.0f, 1.0f,   0.25f, 4000.0f, "Hz", "4000" },
        { "resonance", "Resonance",             Kind::floating, 0.1f,    1.0f,     0.001f, 1.0f,  0.2f,    "",   "0.200" },
        { "filterEnv", "Filter Envelope",       Kind::floating, -1.0f,   1.0f,     0.001f, 1.0f,  0.35f,   "",   "0.350" },
        { "drive",     "Drive",                 Kind::floating, 0.0f,    24.0f,    0.1f,   1.0f,  2.0f,    "dB", "2.0" },
        { "spread",    "Orbit Spread",          Kind::floating, 0.0f,    1.0f,     0.001f, 1.0f,  0.75f,   "",   "0.750" },
        { "depth",     "Orbit Depth",           Kind::floating, 0.0f,    1.0f,     0.001f, 1.0f,  0.7f,    "",   "0.700" },
        { "motion",    "Orbit Motion",          Kind::floating, 0.0f,    1.0f,     0.001f, 1.0f,  0.25f,   "",   "0.250" },
        { "gain",      "Output",                Kind::floating, -36.0f,  0.0f,     0.1f,   1.0f,  -8.0f,   "dB", "-8.0" },
    };

    // Held against the table's size by a static_assert below, so a row added without changing this
    // does not compile.
    constexpr int numParameters = 17;
    // The order is the stored index: a patch that holds 2 means Sine, so reordering the names
    // would change the sound of saved patches.
    const char* const waveformNames[] = { "Saw", "Square", "Sine" };

    // A stored value may be a rounding step away from the decimal it stands for (a skewed range is a round
    // trip through pow), but never further.
    double storageTolerance (double value)
    {
        // Relative for large values and fixed for small ones: 20000 may be 0.02 off, while 0.02
        // and 0 may be 0.000001 off. Without the floor of 1, an expected 0 would allow no error at
        // all.
        return 1.0e-6 * juce::jmax (1.0, std::abs (value));
    }

    // The expected result of snapping, worked out apart from JUCE: clamp, count whole steps from
    // the start of the range, and go back to a plain value. For attack at 0.12345, (0.12345 -
    // 0.005) / 0.001 is 118.45 steps, so 118, which gives 0.123.
    double nearestOnGrid (const ParameterRow& row, double plainValue)
    {
        const auto clamped = juce::jlimit ((double) row.start, (double) row.end, plainValue);
        const auto steps = std::round ((clamped - row.start) / row.interval);
        // The float nearest 0.001 is slightly above it, so 1000 steps from 0 come out just past 1
        // in double; the end of the range caps that.
        return juce::jmin ((double) row.end, row.start + steps * (double) row.interval);
    }

    // Tells whether a value is a whole number of steps from the start, to within a thousandth of a
    // step: 0.001 Hz for cutoff, 0.00001 for detune. It does not look at the range's ends, so
    // callers check those apart.
    bool liesOnGrid (const ParameterRow& row, double plainValue)
    {
        const auto steps = (plainValue - row.start) / row.interval;
        return std::abs (steps - std::round (steps)) < 1.0e-3;
    }

    // Googletest builds a new fixture for each test, so what one test sets does not reach the
    // next. Within a test the rows share the processor, and values set for one row stay while the
    // later ones run.
    class ParameterLayoutTest : public ::testing::Test
    {
    protected:
        // The index is the host's and must be below numParameters. EXPECT is used because
        // googletest's ASSERT macros return without a value, which a function returning a
        // reference cannot do.
        juce::RangedAudioParameter& parameterAt (int index)
        {
            auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
            EXPECT_NE (parameter, nullptr);
            return *parameter;
        }

        juce::AudioParameterFloat* floatParameter (const char* id)
        {
            return dynamic_cast<juce::AudioParameterFloat*> (processor.parameters.getParameter (id));
        }

        // Not prepared for playing in any of these tests: the parameters must be complete as soon
        // as the processor is constructed.
        OskelSynthAudioProcessor processor;
    };
}

TEST_F (ParameterLayoutTest, RegistersSeventeenParametersInTableOrder)
{
    // ASSERT, since the loop below indexes the list by the table's rows.
    ASSERT_EQ (processor.getParameters().size(), numParameters);
    static_assert (sizeof (parameterTable) / sizeof (parameterTable[0]) == numParameters);

    for (int index = 0; index < numParameters; ++index)
    {
        const auto& row = parameterTable[index];
        SCOPED_TRACE (row.id);

        auto& parameter = parameterAt (index);
        EXPECT_EQ (parameter.getParameterID(), juce::String (row.id));
        // Hosts may store automation by index, so a row that moved would send old automation to
        // another parameter.
        EXPECT_EQ (parameter.getParameterIndex(), index);
        // 100 is the longest name the caller accepts, well above the longest in the table, so no
        // name comes back cut short.
        EXPECT_EQ (parameter.getName (100), juce::String (row.name));
        EXPECT_EQ (parameter.getLabel(), juce::String (row.label));
        // JUCE uses the version hint to order the parameters of Audio Units, so changing it can
        // move a parameter in those hosts.
        EXPECT_EQ (parameter.getVersionHint(), 1);
        // Looking up by id and by index must lead to the same object, not just to equal ones.
        EXPECT_EQ (processor.parameters.getParameter (row.id), &parameter);
    }
}

TEST_F (ParameterLayoutTest, EachParameterNameReachesTheHostParameterOfItsRow)
{
    // The names the voices, the presets and the editor address parameters by, in this test's table order.
    const Parameter names[] = { Parameter::waveform, Parameter::waveform2, Parameter::oscMix,    Parameter::detune,
                                Parameter::noise,    Parameter::attack,    Parameter::decay,     Parameter::sustain,
                                Parameter::release,  Parameter::cutoff,    Parameter::resonance, Parameter::filterEnv,
                                Parameter::drive,    Parameter::spread,    Parameter::depth,     Parameter::motion,
                                Parameter::gain };
    // This proves the count only. A name listed twice or out of order is caught by the loop, as
    // each row has its own id.
    static_assert (sizeof (names) / sizeof (names[0]) == numParameters);

    for (int index = 0; index < numParameters; ++index)
    {
        const auto& row = parameterTable[index];
        SCOPED_TRACE (row.id);

        // Compares the characters; comparing the two pointers would say nothing about the text.
        EXPECT_STREQ (parameter::idOf (names[index]), row.id);
        EXPECT_EQ (processor.parameters.getParameter (parameter::idOf (names[index])), &parameterAt (index));
    }
}

TEST_F (ParameterLayoutTest, EveryParameterHasTheDefaultAttributes)
{
    for (int index = 0; index < numParameters; ++index)
    {
        SCOPED_TRACE (parameterTable[index].id);
        auto& parameter = parameterAt (index);

        EXPECT_TRUE (parameter.isAutomatable());
        // A meta parameter tells the host that moving it moves others, which none of these may
        // claim.
        EXPECT_FALSE (parameter.isMetaParameter());
        EXPECT_FALSE (parameter.isOrientationInverted());
        EXPECT_EQ (parameter.getCategory(), juce::AudioProcessorParameter::genericParameter);
    }
}

TEST_F (ParameterLayoutTest, KindsAndRangesMatchTheTable)
{
    for (const auto& row : parameterTable)
    {
        SCOPED_TRACE (row.id);
        auto* parameter = processor.parameters.getParameter (row.id);
        ASSERT_NE (parameter, nullptr);

        if (row.kind == Kind::choice)
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter);
            ASSERT_NE (choice, nullptr);
            // The list is compared in order, because the position of a name is the value stored
            // for it.
            EXPECT_EQ (choice->choices, juce::StringArray (waveformNames[0], waveformNames[1], waveformNames[2]));
            continue;
        }

        auto* floating = dynamic_cast<juce::AudioParameterFloat*> (parameter);
        ASSERT_NE (floating, nullptr);

        // Exact float comparisons: each number is the float nearest the decimal.
        EXPECT_EQ (floating->range.start, row.start);
        EXPECT_EQ (floating->range.end, row.end);
        EXPECT_EQ (floating->range.interval, row.interval);
        EXPECT_EQ (floating->range.skew, row.skew);
        // A symmetric skew would bend the range outwards from its middle, and the formula in the
        // skew test, which starts from the low end, would no longer hold.
        EXPECT_FALSE (floating->range.symmetricSkew);
    }
}

TEST_F (ParameterLayoutTest, FreshProcessorHoldsTheDefaultsAndShowsThemAsText)
{
    for (const auto& row : parameterTable)
    {
        SCOPED_TRACE (row.id);
        EXPECT_NEAR (rawValue (processor, row.id), row.defaultValue, storageTolerance (row.defaultValue));
        // The text is made from the stored value, so it shows the step's decimals as well: gain's
        // default of -8 reads "-8.0", and waveform2's index 2 reads "Sine".
        EXPECT_EQ (processor.parameters.getParameter (row.id)->getCurrentValueAsText(), juce::String (row.defaultText));
    }
}

TEST_F (ParameterLayoutTest, ChoiceParametersStoreTheIndexAndShowTheChoiceName)
{
    for (const auto* id : { "waveform", "waveform2" })
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter (id));
        ASSERT_NE (choice, nullptr);

        for (int index = 0; index < 3; ++index)
        {
            SCOPED_TRACE (juce::String (id) + " index " + juce::String (index));
            *choice = index;
            // Exact equality is fair here: of the indices 0 to 2 the normalised positions are 0,
            // 0.5 and 1, which a float holds without rounding.
            EXPECT_EQ (rawValue (processor, id), (float) index);
            EXPECT_EQ (choice->getIndex(), index);
            EXPECT_EQ (choice->getCurrentValueAsText(), juce::String (waveformNames[index]));
        }
    }
}

// A step of 1 shows no decimals, 0.1 shows one, 0.01 two and 0.001 three. The values all lie on
// their parameter's grid, so the text shows formatting alone and no snapping.
TEST_F (ParameterLayoutTest, FloatTextHasAsManyDecimalsAsTheStep)
{
    struct TextCase
    {
        const char* id;
        float plainValue;
        const char* text;
    };

    const TextCase cases[] = {
        { "cutoff", 1234.0f, "1234" },   { "cutoff", 20000.0f, "20000" }, { "detune", -3.5f, "-3.50" },
        { "detune", 12.25f, "12.25" },   { "drive", 7.3f, "7.3" },        { "drive", 0.0f, "0.0" },
        { "oscMix", 0.125f, "0.125" },   { "attack", 1.5f, "1.500" },     { "gain", -36.0f, "-36.0" },
        { "filterEnv", -0.5f, "-0.500" }
    };

    for (const auto& textCase : cases)
    {
        SCOPED_TRACE (juce::String (textCase.id) + " " + juce::String (textCase.plainValue));
        setPlainValue (processor, textCase.id, textCase.plainValue);
        EXPECT_EQ (processor.parameters.getParameter (textCase.id)->getCurrentValueAsText(), juce::String (textCase.text));
    }
}

TEST_F (ParameterLayoutTest, PlainValuesOutsideTheRangeAreStoredAsTheNearestEnd)
{
    for (const auto& row : parameterTable)
    {
        SCOPED_TRACE (row.id);
        const auto width = row.end - row.start;

        // One full width beyond the end, then one below the start: for cutoff 39960 must become
        // 20000 and -19920 must become 40. Going from end to start also shows that the second
        // write took effect.
        setPlainValue (processor, row.id, row.end + width);
        EXPECT_NEAR (rawValue (processor, row.id), row.end, storageTolerance (row.end));

        setPlainValue (processor, row.id, row.start - width);
        EXPECT_NEAR (rawValue (processor, row.id), row.start, storageTolerance (row.start));

        // A value far outside. The added million matters for gain, whose end is 0: multiplying
        // alone would give 0, which is in range.
        setPlainValue (processor, row.id, row.end * 1000.0f + 1.0e6f);
        EXPECT_NEAR (rawValue (processor, row.id), row.end, storageTolerance (row.end));
    }
}

TEST_F (ParameterLayoutTest, PlainValuesSnapToTheStepGridFromTheStart)
{
    struct SnapCase
    {
        // An index into parameterTable, so moving a row there means renumbering the cases here.
        int row;
        // Kept in double so the expected grid point comes from the decimal as written; only the
        // parameter is given the float.
        double plainValue;
    };

    // Values well away from a half step, so the expected grid point is unambiguous.
    const SnapCase cases[] = {
        { 9, 1234.4 },  { 9, 987.6 },  { 9, 40.3 },    { 3, 3.14159 }, { 3, -0.126 }, { 3, 23.996 },
        { 12, 3.14 },   { 12, 7.77 },  { 12, 23.97 },  { 2, 0.12345 }, { 5, 0.12345 }, { 8, 2.7182 },
        { 16, -8.26 },  { 16, -0.04 }, { 11, -0.9996 }, { 10, 0.1004 }
    };

    for (const auto& snapCase : cases)
    {
        const auto& row = parameterTable[snapCase.row];
        SCOPED_TRACE (juce::String (row.id) + " " + juce::String (snapCase.plainValue));

        // Some cases land on an end by rounding and not by clamping: detune at 23.996 is 4799.6
        // steps from -24, which rounds to 4800 and gives 24, while filterEnv at -0.9996 falls back
        // to -1.
        setPlainValue (processor, row.id, (float) snapCase.plainValue);

        const auto stored = (double) rawValue (processor, row.id);
        // A thousandth of a step leaves room for float rounding but not for the neighbouring step.
        EXPECT_NEAR (stored, nearestOnGrid (row, snapCase.plainValue), row.interval * 1.0e-3);
        // Asked of the stored value alone, so it does not depend on which grid point the line
        // above expects.
        EXPECT_TRUE (liesOnGrid (row, stored)) << stored;
    }
}

TEST_F (ParameterLayoutTest, EveryNormalisedPositionLandsOnTheStepGrid)
{
    // Gives steps of 1/96 of the travel, with both ends and the exact middle (48/96) among them.
    constexpr int numPositions = 97;

    for (const auto& row : parameterTable)
    {
        SCOPED_TRACE (row.id);
        auto* parameter = processor.parameters.getParameter (row.id);

        for (int i = 0; i < numPositions; ++i)
        {
            parameter->setValueNotifyingHost ((float) i / (float) (numPositions - 1));
            const auto stored = (double) rawValue (processor, row.id);

            EXPECT_TRUE (liesOnGrid (row, stored)) << "position " << i << " stored " << stored;
            // The stored value may stray past an end by its rounding error only, so both bounds
            // get the storage tolerance.
            EXPECT_GE (stored, row.start - storageTolerance (row.start));
            EXPECT_LE (stored, row.end + storageTolerance (row.end));
        }
    }
}

TEST_F (ParameterLayoutTest, SkewPutsTheMiddleOfTheTravelWhereTheSkewFormulaSays)
{
    for (const auto& row : parameterTable)
    {
        if (row.kind == Kind::choice)
            continue;

        SCOPED_TRACE (row.id);

        // The skew is applied from the start of the range: proportion p maps to start + width * p^(1/skew).
        const auto expected = (double) row.start
                              + ((double) row.end - row.start) * std::exp (std::log (0.5) / (double) row.skew);

        processor.parameters.getParameter (row.id)->setValueNotifyingHost (0.5f);
        // The stored value is snapped, so it may be half a step from the formula. Cutoff is the
        // tight case: 0.5^(1/0.25) = 0.0625, and 40 + 19960 * 0.0625 = 1287.5 lies midway between
        // two steps. The storage tolerance keeps rounding error from failing either neighbour.
        EXPECT_NEAR ((double) rawValue (processor, row.id), expected, row.interval * 0.5 + storageTolerance (expected));
    }
}

TEST_F (ParameterLayoutTest, SkewedTimesAndCutoffSpendHalfTheTravelOnTheLowEnd)
{
    processor.parameters.getParameter ("cutoff")->setValueNotifyingHost (0.5f);
    processor.parameters.getParameter ("attack")->setValueNotifyingHost (0.5f);
    processor.parameters.getParameter ("decay")->setValueNotifyingHost (0.5f);

    // Near 1288 Hz rather than the arithmetic middle 10020 Hz, near 0.7 s rather than 2.5 s.
    EXPECT_NEAR (rawValue (processor, "cutoff"), 1288.0f, 1.0f);
    // With a skew of 0.35 the middle is 0.5^(1/0.35), about 0.138 of the width: 0.005 + 4.995 *
    // 0.138 is about 0.694 s, inside the 0.01 allowed around 0.7. Decay has the same range and
    // skew, so it gives the same number.
    EXPECT_NEAR (rawValue (processor, "attack"), 0.7f, 0.01f);
    EXPECT_NEAR (rawValue (processor, "decay"), 0.7f, 0.01f);
}
