#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>

/** The synth's 17 parameters. Their order is the order hosts see: a parameter's place here is its index in
    every host, its place in the saved state, and its column in the factory presets.
*/
enum class Parameter
{
    waveform,
    waveform2,
    oscMix,
    detune,
    noise,
    attack,
    decay,
    sustain,
    release,
    cutoff,
    resonance,
    filterEnv,
    drive,
    spread,
    depth,
    motion,
    gain
};

/** Everything the synth knows about each parameter, in one table: the processor's layout, the factory
    presets and the random patch, the voices, the editor and the renderer all read it.

    Every ID, name, range, default and label here is in hosts' sessions, patch files and automation: changing
    one changes what those load into, and every render made with them.
*/
namespace parameter
{
    constexpr int count = 17;
    static_assert ((int) Parameter::gain + 1 == count);

    /** Both oscillators' waveforms; a waveform parameter's plain value is the index of its choice. */
    inline constexpr const char* waveformNames[] = { "Saw", "Square", "Sine" };

    /** One row of the table. A float parameter's range is juce::NormalisableRange<float> (start, end, interval,
        skew), skewed from the start. A choice parameter has its choices instead; its plain value is the choice's
        index, so its range is 0 to the last index in whole steps.
    */
    struct Spec
    {
        const char* id;
        const char* name;                      // what a host shows
        juce::Span<const char* const> choices; // empty for a float parameter
        float start, end, interval, skew;
        float defaultValue;  // a choice's default is its index
        const char* label;   // the unit a host shows after the value ("" for none)
        const char* caption; // the editor's caption over the parameter's control

        constexpr bool isChoice() const noexcept { return ! choices.empty(); }
    };

    constexpr Spec choiceParameter (const char* id, const char* name, juce::Span<const char* const> choices,
                                    int defaultIndex, const char* caption)
    {
        return { id, name, choices, 0.0f, (float) (choices.size() - 1), 1.0f, 1.0f, (float) defaultIndex, "", caption };
    }

    constexpr Spec floatParameter (const char* id, const char* name, float start, float end, float interval, float skew,
                                   float defaultValue, const char* label, const char* caption)
    {
        return { id, name, {}, start, end, interval, skew, defaultValue, label, caption };
    }

    // One row per parameter, in the order of the Parameter enumeration.
    // clang-format off
    inline constexpr std::array<Spec, count> table { {
        //               id           name                     choices        default  caption
        choiceParameter ("waveform",  "Waveform",              waveformNames, 0,       "OSC 1"),
        choiceParameter ("waveform2", "Oscillator 2 Waveform", waveformNames, 2,       "OSC 2"),
        //              id           name                   start    end       interval skew   default  label caption
        floatParameter ("oscMix",    "Oscillator Mix",      0.0f,    1.0f,     0.001f,  1.0f,  0.25f,   "",   "OSC MIX"),
        floatParameter ("detune",    "Oscillator 2 Detune", -24.0f,  24.0f,    0.01f,   1.0f,  7.0f,    "st", "DETUNE"),
        floatParameter ("noise",     "Noise Level",         0.0f,    1.0f,     0.001f,  1.0f,  0.0f,    "",   "NOISE"),
        floatParameter ("attack",    "Attack",              0.005f,  5.0f,     0.001f,  0.35f, 0.02f,   "s",  "ATTACK"),
        floatParameter ("decay",     "Decay",               0.005f,  5.0f,     0.001f,  0.35f, 0.25f,   "s",  "DECAY"),
        floatParameter ("sustain",   "Sustain",             0.0f,    1.0f,     0.001f,  1.0f,  0.7f,    "",   "SUSTAIN"),
        floatParameter ("release",   "Release",             0.01f,   8.0f,     0.001f,  0.35f, 0.4f,    "s",  "RELEASE"),
        floatParameter ("cutoff",    "Cutoff",              40.0f,   20000.0f, 1.0f,    0.25f, 4000.0f, "Hz", "CUTOFF"),
        floatParameter ("resonance", "Resonance",           0.1f,    1.0f,     0.001f,  1.0f,  0.2f,    "",   "RESONANCE"),
        floatParameter ("filterEnv", "Filter Envelope",     -1.0f,   1.0f,     0.001f,  1.0f,  0.35f,   "",   "FILTER ENV"),
        floatParameter ("drive",     "Drive",               0.0f,    24.0f,    0.1f,    1.0f,  2.0f,    "dB", "DRIVE"),
        floatParameter ("spread",    "Orbit Spread",        0.0f,    1.0f,     0.001f,  1.0f,  0.75f,   "",   "SPREAD"),
        floatParameter ("depth",     "Orbit Depth",         0.0f,    1.0f,     0.001f,  1.0f,  0.7f,    "",   "DEPTH"),
        floatParameter ("motion",    "Orbit Motion",        0.0f,    1.0f,     0.001f,  1.0f,  0.25f,   "",   "MOTION"),
        floatParameter ("gain",      "Output",              -36.0f,  0.0f,     0.1f,    1.0f,  -8.0f,   "dB", "OUTPUT"),
    } };
    // clang-format on

    /** Every parameter, in order, for loops over all of them. */
    inline constexpr auto all = []
    {
        std::array<Parameter, count> parameters {};

        for (size_t i = 0; i < parameters.size(); ++i)
            parameters[i] = static_cast<Parameter> (i);

        return parameters;
    }();

    constexpr const Spec& specOf (Parameter p) noexcept
    {
        return table[static_cast<size_t> (p)];
    }

    /** The string ID the processor's parameter state knows the parameter by. */
    constexpr const char* idOf (Parameter p) noexcept
    {
        return specOf (p).id;
    }

    /** Every parameter's default plain value, in order: a fresh processor's patch. */
    constexpr std::array<float, count> defaultValues() noexcept
    {
        std::array<float, count> values {};

        for (size_t i = 0; i < values.size(); ++i)
            values[i] = table[i].defaultValue;

        return values;
    }
}
