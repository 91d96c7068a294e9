#pragma once

#include "render/CommandLine.h"

class ParameterStore;

/** The sound a render uses, from the command line: --patch (read as LOAD reads it) or --preset, then each
    --set in order, through the parameter as a host would set it (clamped to its range and snapped to its
    step). Message thread, before rendering.
*/
namespace PatchOptions
{
    /** On failure the result names the file, preset or parameter that cannot be used. */
    juce::Result apply (const CommandLine& options, ParameterStore& patch);

    /** One line per parameter: id, current value, range, default, unit and name. */
    juce::String describeParameters (const ParameterStore& patch);

    /** One line per factory preset: its index and its name. */
    juce::String describePresets();
}
