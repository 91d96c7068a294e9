#pragma once

#include "parameters/Parameters.h"

#include <array>
#include <functional>

/** The patches the synth brings with it: the four factory presets and the random patch. Each is a series of plain
    values set one after the other, in the parameters' order, through whatever holds the patch (the plug-in's host
    parameters, or the renderer's ParameterStore), which clamps and snaps each as a host's setting would be.
*/
namespace Patches
{
    /** Sets one parameter's plain value. */
    using Setter = std::function<void (Parameter, float)>;

    /** One row of the factory preset table: the name the preset box shows, then one plain value per parameter,
        in the parameters' order (a waveform's value is its choice's index).
    */
    struct FactoryPreset
    {
        const char* name;
        std::array<float, parameter::count> values;

        float valueOf (Parameter p) const noexcept { return values[(size_t) p]; }
    };

    /** The four built-in patches; the row index is the preset index and the preset box's item index. */
    extern const FactoryPreset factoryPresets[4];

    /** Sets every parameter to a preset's value, in order; the index is clamped to 0..3. */
    void applyFactoryPreset (int presetIndex, const Setter& set);

    /** Draws a random patch from `random`: always the same 19 draws in the same order, each parameter set right
        after its own draws, so a seeded generator gives known values.
    */
    void drawRandomPatch (juce::Random& random, const Setter& set);
}
