#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The one sound every voice plays: it answers to every note on every channel. */
class SynthSound : public juce::SynthesiserSound
{
public:
    bool appliesToNote (int midiNoteNumber) override;
    bool appliesToChannel (int midiChannel) override;
};
