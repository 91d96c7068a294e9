#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "spatial/SpatialMode.h"

#include <memory>

class BinauralDecoder;
class RealtimeSynthesiser;

/**
    Where the voices go on their way out of the processor.

    - A mono or stereo output bus: the voices pan into it exactly as they always have (the synthesiser renders
      straight into the host's buffer).
    - An ambisonic output bus of order 1 to 3 (4, 9 or 16 channels): every voice adds itself into the AmbiX
      sound field held by the host's buffer.
    - A stereo output with a binaural decoder given: the voices render an order-3 AmbiX field into a scratch
      buffer, and the decoder turns it into two ears for headphones. The decoder's latency is the processor's.

    Protocol (the processor's, like AudioProcessor's own):
    - setBinauralDecoder: message thread, before prepare. The decoder must have been built for the sample rate
      and at least the block size that prepare will be given.
    - prepare: message thread, from prepareToPlay, while nothing renders: picks the mode from the output bus
      and allocates every buffer the audio thread will use.
    - render: audio thread, once per block, into a buffer the caller has cleared. No allocation, no lock.
*/
class SpatialOutput
{
public:
    SpatialOutput();
    ~SpatialOutput();

    /** From the next prepare on, a stereo output is binaural; nullptr goes back to the plain pan. */
    void setBinauralDecoder (std::unique_ptr<BinauralDecoder> decoder);

    void prepare (RealtimeSynthesiser& synth, const juce::AudioChannelSet& outputBus, int maxBlockSize);

    void render (RealtimeSynthesiser& synth, juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi);

    /** The mode the last prepare chose (stereo also stands for mono and for a disabled output). */
    SpatialMode getMode() const noexcept { return mode; }

    /** The samples by which the output lags the notes: the binaural decoder's, else 0. */
    int getLatencySamples() const noexcept;

private:
    void renderBinaural (RealtimeSynthesiser& synth, juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi);

    std::unique_ptr<BinauralDecoder> binauralDecoder;
    juce::AudioBuffer<float> field;  // the order-3 field the binaural decoder listens to
    juce::MidiBuffer pieceOfTheMidi; // a block longer than the field, rendered piece by piece
    SpatialMode mode = SpatialMode::stereo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpatialOutput)
};
