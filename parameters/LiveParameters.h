#pragma once

#include "parameters/Parameters.h"

#include <array>
#include <atomic>

/** One parameter as the voices read it while they play: the plain value the audio thread loads every block, and
    the value a voice starts from (the parameter's default as its owner holds it, after the round trip through its
    range's skew and step).
*/
struct LiveParameter
{
    const std::atomic<float>* value = nullptr;
    float initialValue = 0.0f;
};

/** Every parameter's live value, in the table's order. Whoever owns the values (the plug-in's parameter tree, or
    the renderer's ParameterStore) outlives the voices that read them.
*/
using LiveParameters = std::array<LiveParameter, parameter::count>;
