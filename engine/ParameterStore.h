#pragma once

#include "engine/PatchFile.h"
#include "parameters/LiveParameters.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <optional>

/**
    The patch without a plug-in around it: the 17 parameters' values for the offline renderer and the engine's
    tests, kept exactly as the plug-in keeps them, so a render and the plug-in play a patch with the same bits.

    In the plug-in each parameter is a host parameter (juce::AudioParameterFloat or juce::AudioParameterChoice)
    watched by JUCE's parameter tree, and the voices read the tree's copy of its plain value. Both steps round:
    a host parameter holds a value snapped to its step, and the tree takes a new value only when it is not
    approximately equal to the one it holds. The store repeats those steps in the same order, from JUCE 8.0.6's
    juce_RangedAudioParameter.cpp and juce_AudioProcessorValueTreeState.cpp (ParameterStoreTest holds the store
    and the processor to the same bits for the same presets, settings and states).

    Message thread, or whichever thread owns the render; the voices read the values on the audio thread.
*/
class ParameterStore : public PatchFile::Receiver
{
public:
    ParameterStore();

    /** Where the voices read the values; valid while the store lives. */
    LiveParameters getLiveParameters() const noexcept;

    /** A parameter's plain value, as the voices read it. */
    float get (Parameter p) const noexcept;

    /** A parameter's default plain value, after the round trip through its range's skew and step. */
    float getDefault (Parameter p) const noexcept;

    /** Sets a plain value as a host sets it: clamped to the parameter's range and snapped to its step. */
    void set (Parameter p, float plainValue);

    /** Sets a value in 0..1, as host automation does. */
    void setNormalised (Parameter p, float normalisedValue);

    /** Applies state bytes as the plug-in applies a host's saved state (PatchState::read says which bytes are a
        patch): each element whose "id" names a parameter sets it to its "value", or to the default when it has
        none, later elements over earlier ones; a parameter the state does not name takes its default. False,
        with nothing changed, when the bytes are not a patch.
    */
    bool applyStateBytes (const void* data, int sizeInBytes) override;

    /** The parameter an ID names exactly, if any. */
    static std::optional<Parameter> find (const juce::String& id);

    /** The range a parameter's plain value lives in, as its host parameter maps it to and from 0..1: a float's
        NormalisableRange (start, end, interval, skew), a choice's that of juce::AudioParameterChoice.
    */
    static juce::NormalisableRange<float> rangeOf (Parameter p);

private:
    struct Value
    {
        juce::NormalisableRange<float> range;
        float hostValue = 0.0f;   // the host parameter's own value
        bool announced = false;   // the parameter tree has taken a value from the host parameter
        std::atomic<float> live { 0.0f };

        float toNormalised (float plain) const;
        float fromNormalised (float normalised) const;
        void setNormalised (float normalised);
        void setFromState (float plain);
    };

    std::array<Value, parameter::count> values;

    Value& valueOf (Parameter p) noexcept { return values[(size_t) p]; }
    const Value& valueOf (Parameter p) const noexcept { return values[(size_t) p]; }

    JUCE_DECLARE_NON_COPYABLE (ParameterStore)
};
