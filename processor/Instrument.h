#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The three instruments built from the one engine. They share the 17 parameters, the presets and the patch
    format; only where their voices are heard differs.

    - oskelsynth: the stereo pan (mono on a one-channel output), or AmbiX on a host's ambisonic bus.
    - headphones: two ears, decoded from the order-3 sound field through the listener's HRTF.
    - ambix: the sound field itself, AmbiX of order 3 (16 channels) unless the host asks for order 1 or 2.
*/
enum class Instrument
{
    oskelsynth,
    headphones,
    ambix
};

namespace instrument
{
    /** The name the processor gives hosts: each plug-in's own name. */
    inline juce::String nameOf (Instrument kind)
    {
        switch (kind)
        {
            case Instrument::headphones: return "Oskel Synth Headphones";
            case Instrument::ambix:      return "Oskel Synth AmbiX";
            case Instrument::oskelsynth: break;
        }

        return "oskelsynth";
    }

    /** The output bus an instrument starts with, and the one an LV2 host's ports are made from. */
    inline juce::AudioChannelSet defaultOutputOf (Instrument kind)
    {
        return kind == Instrument::ambix ? juce::AudioChannelSet::ambisonic (3) : juce::AudioChannelSet::stereo();
    }
}
