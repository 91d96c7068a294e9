#include "engine/ParameterStore.h"

#include "engine/PatchState.h"

#include <juce_data_structures/juce_data_structures.h>

//==============================================================================
// The host parameter's mapping (RangedAudioParameter::convertTo0to1 and convertFrom0to1): snapped on the way in
// and on the way out.
float ParameterStore::Value::toNormalised (float plain) const
{
    return range.convertTo0to1 (range.snapToLegalValue (plain));
}

float ParameterStore::Value::fromNormalised (float normalised) const
{
    return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised)));
}

// AudioProcessorParameter::setValueNotifyingHost: the host parameter holds the snapped plain value, and the
// parameter tree, told of it, reads it back through the mapping and keeps it unless it is approximately the one
// it has (the first value it is told of, it always keeps).
void ParameterStore::Value::setNormalised (float normalised)
{
    hostValue = fromNormalised (normalised);
    const auto heard = fromNormalised (toNormalised (hostValue));

    if (announced && juce::approximatelyEqual (live.load(), heard))
        return;

    live = heard;
    announced = true;
}

// The parameter tree taking a value from a state: nothing happens when it is approximately the one it has.
void ParameterStore::Value::setFromState (float plain)
{
    if (! juce::approximatelyEqual (plain, live.load()))
        setNormalised (toNormalised (plain));
}

//==============================================================================
ParameterStore::ParameterStore()
{
    for (auto p : parameter::all)
    {
        auto& value = valueOf (p);
        value.range = rangeOf (p);
        value.hostValue = parameter::specOf (p).defaultValue;

        // As the parameter tree starts: the default, through the range but not snapped; then, as the tree makes
        // the parameter's element (which has no value yet), it takes the default as the parameter maps it.
        value.live = value.range.convertFrom0to1 (value.toNormalised (value.hostValue));
        value.setFromState (getDefault (p));
    }
}

juce::NormalisableRange<float> ParameterStore::rangeOf (Parameter p)
{
    const auto& spec = parameter::specOf (p);

    if (! spec.isChoice())
        return { spec.start, spec.end, spec.interval, spec.skew };

    // juce::AudioParameterChoice's own range (JUCE 8.0.6, juce_AudioParameterChoice.cpp), step 1, copied as it
    // stands: its lambdas round differently from a plain NormalisableRange (0, n - 1, 1).
    juce::NormalisableRange<float> range { 0.0f, (float) spec.choices.size() - 1.0f,
                                           [] (float, float end, float v) { return juce::jlimit (0.0f, end, v * end); },
                                           [] (float, float end, float v) { return juce::jlimit (0.0f, 1.0f, v / end); },
                                           [] (float start, float end, float v)
                                           { return (float) juce::roundToInt (juce::jlimit (start, end, v)); } };
    range.interval = 1.0f;
    return range;
}

std::optional<Parameter> ParameterStore::find (const juce::String& id)
{
    for (auto p : parameter::all)
        if (id == parameter::idOf (p))
            return p;

    return std::nullopt;
}

LiveParameters ParameterStore::getLiveParameters() const noexcept
{
    LiveParameters live;

    for (auto p : parameter::all)
        live[(size_t) p] = { &valueOf (p).live, getDefault (p) };

    return live;
}

float ParameterStore::get (Parameter p) const noexcept
{
    return valueOf (p).live.load();
}

float ParameterStore::getDefault (Parameter p) const noexcept
{
    const auto& value = valueOf (p);
    return value.fromNormalised (value.toNormalised (parameter::specOf (p).defaultValue));
}

void ParameterStore::set (Parameter p, float plainValue)
{
    auto& value = valueOf (p);
    value.setNormalised (value.toNormalised (plainValue));
}

void ParameterStore::setNormalised (Parameter p, float normalisedValue)
{
    valueOf (p).setNormalised (normalisedValue);
}

bool ParameterStore::applyStateBytes (const void* data, int sizeInBytes)
{
    const auto xml = PatchState::read (data, sizeInBytes);

    if (xml == nullptr)
        return false;

    // The parameter tree's reading of a new state: every child, of whatever type, whose "id" property names a
    // parameter, in order. A value tree built from the XML reads the properties as the tree does (a
    // "base64:" attribute among them).
    const auto state = juce::ValueTree::fromXml (*xml);
    std::array<bool, parameter::count> named {};

    for (const auto& child : state)
    {
        if (const auto p = find (child.getProperty ("id").toString()))
        {
            valueOf (*p).setFromState ((float) child.getProperty ("value", getDefault (*p)));
            named[(size_t) *p] = true;
        }
    }

    // The tree then makes an element for each parameter the state does not name, which has no value yet: the
    // parameter takes its default.
    for (auto p : parameter::all)
        if (! named[(size_t) p])
            valueOf (p).setFromState (getDefault (p));

    // The plug-in then announces every value to its host, through the host parameter's own mapping.
    for (auto& value : values)
        value.setNormalised (value.toNormalised (value.hostValue));

    return true;
}
