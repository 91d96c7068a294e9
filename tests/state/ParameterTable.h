#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/OskelSynthAudioProcessor.h"

#include <array>

namespace state_tests
{
    /** The instrument's 17 parameters as a player sees them: plain range, step, skew and default.
        The two waveform choices are listed as the index range 0..2 in whole steps.
    */
    struct ParameterRow
    {
        const char* id;
        float start, end, step, skew, defaultValue;
    };

    constexpr int numParameters = 17;

    inline constexpr std::array<ParameterRow, numParameters> parameterTable { {
        { "waveform",  0.0f,   2.0f,     1.0f,   1.0f,  0.0f },
        { "waveform2", 0.0f,   2.0f,     1.0f,   1.0f,  2.0f },
        { "oscMix",    0.0f,   1.0f,     0.001f, 1.0f,  0.25f },
        { "detune",    -24.0f, 24.0f,    0.01f,  1.0f,  7.0f },
        { "noise",     0.0f,   1.0f,     0.001f, 1.0f,  0.0f },
        { "attack",    0.005f, 5.0f,     0.001f, 0.35f, 0.02f },
        { "decay",     0.005f, 5.0f,     0.001f, 0.35f, 0.25f },
        { "sustain",   0.0f,   1.0f,     0.001f, 1.0f,  0.7f },
        { "release",   0.01f,  8.0f,     0.001f, 0.35f, 0.4f },
        { "cutoff",    40.0f,  20000.0f, 1.0f,   0.25f, 4000.0f },
        { "resonance", 0.1f,   1.0f,     0.001f, 1.0f,  0.2f },
        { "filterEnv", -1.0f,  1.0f,     0.001f, 1.0f,  0.35f },
        { "drive",     0.0f,   24.0f,    0.1f,   1.0f,  2.0f },
        { "spread",    0.0f,   1.0f,     0.001f, 1.0f,  0.75f },
        { "depth",     0.0f,   1.0f,     0.001f, 1.0f,  0.7f },
        { "motion",    0.0f,   1.0f,     0.001f, 1.0f,  0.25f },
        { "gain",      -36.0f, 0.0f,     0.1f,   1.0f,  -8.0f },
    } };

    using PlainValues = std::array<float, numParameters>;

    inline PlainValues defaultValues()
    {
        PlainValues values {};

        for (size_t i = 0; i < parameterTable.size(); ++i)
            values[i] = parameterTable[i].defaultValue;

        return values;
    }

    /** The values the voices read, in table order. */
    inline PlainValues readPlainValues (OskelSynthAudioProcessor& processor)
    {
        PlainValues values {};

        for (size_t i = 0; i < parameterTable.size(); ++i)
            values[i] = processor.parameters.getRawParameterValue (parameterTable[i].id)->load();

        return values;
    }

    /** Sets every parameter the way a host or a knob does: through its normalised value. */
    inline void setPlainValues (OskelSynthAudioProcessor& processor, const PlainValues& values)
    {
        for (size_t i = 0; i < parameterTable.size(); ++i)
        {
            auto* parameter = processor.parameters.getParameter (parameterTable[i].id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (values[i]));
        }
    }

    /** A stored value sits on its parameter's step grid, so a quarter step separates "the same" from
        "one step off" whatever float rounding the skewed ranges add on the way.
    */
    inline float sameValueTolerance (const ParameterRow& row)
    {
        return row.step * 0.25f;
    }

    /** Nothing like any default, every value on its grid: a patch that shows whether all 17 moved. */
    inline constexpr PlainValues distinctPatch { 1.0f, 0.0f, 0.618f, -3.21f, 0.123f, 1.234f, 2.5f, 0.345f, 6.789f,
                                                 777.0f, 0.9f, -0.5f, 17.3f, 0.111f, 0.222f, 0.888f, -20.5f };
}
