#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "output/FieldEncoder.h"
#include "output/SpatialMode.h"
#include "spatial/FieldRotation.h"

#include <atomic>
#include <memory>

class BinauralDecoder;
class RealtimeSynthesiser;

/**
    Where the voices go on their way out of the processor, and the whole of that way, voice to ears:

        SynthVoice (voice/)          two oscillators and noise, drive, lowpass, envelope; an orbit
           |  pans itself into a mono or stereo buffer, or, with a sink, hands on each chunk of its mono
           |  sound and its place at every sample (voice/PlacedSound.h)
           v
        FieldEncoder (output/)       the places glide (binaural only), then AmbisonicEncoder (spatial/)
           |                         adds each voice into an AmbiX field of order 1 to 3
           v
        FieldRotation (spatial/)     binaural only: the field turned against the listener's head
           |
           v
        BinauralDecoder (spatial/)   order-3 field to two ears, through the listener's HRTF (HrtfSet)

    This class chooses the way from the output bus, once per prepare:
    - A mono or stereo output bus: the voices pan into it exactly as they always have (the synthesiser renders
      straight into the host's buffer, with no sink).
    - An ambisonic output bus of order 1 to 3 (4, 9 or 16 channels): every voice adds itself into the AmbiX
      sound field held by the host's buffer.
    - A stereo output with a binaural decoder given: the voices render an order-3 AmbiX field into a scratch
      buffer, their places gliding, and the decoder turns it into two ears for headphones. The decoder's
      latency is the processor's.

    Protocol (the processor's, like AudioProcessor's own):
    - setBinauralDecoder: message thread, before prepare. The decoder must have been built for the sample rate
      that prepare will be given (it plays blocks of any length).
    - offerBinauralDecoder: message thread, while the audio plays: another decoder (another HRTF) for the rate
      of the last prepare. The audio thread takes it at its next block and fades over to it (see below); the
      message thread deletes the old one afterwards, in collectRetiredDecoders.
    - prepare: message thread, from prepareToPlay, while nothing renders: picks the mode from the output bus,
      points the synthesiser at the field encoder or at nothing, and allocates every buffer the audio thread
      will use.
    - render: audio thread, once per block, into a buffer the caller has cleared. No allocation, no lock.
*/
class SpatialOutput
{
public:
    SpatialOutput();
    ~SpatialOutput();

    /** From the next prepare on, a stereo output is binaural; nullptr goes back to the plain pan. A decoder
        offered and not yet faded in is dropped.
    */
    void setBinauralDecoder (std::unique_ptr<BinauralDecoder> decoder);

    /** Hands the audio thread a decoder to fade over to, while it plays binaural. A decoder offered earlier
        and not yet taken is deleted here. Without a binaural output (the plain pan) the offer waits for the
        next prepare, which plays it from the start.
    */
    void offerBinauralDecoder (std::unique_ptr<BinauralDecoder> decoder);

    /** Message thread: deletes what the audio thread has finished with. True while a hand-over is still under
        way (an offer not yet taken, or a fade not yet over), so the caller knows to look again.
    */
    bool collectRetiredDecoders();

    /** How long the fade between two decoders lasts, once the new one has heard enough of the field to play
        it in full (its latency and its filters' length).
    */
    static constexpr int crossfadeSamples = 1024;

    void prepare (RealtimeSynthesiser& synth, const juce::AudioChannelSet& outputBus, double sampleRate,
                  int maxBlockSize);

    void render (RealtimeSynthesiser& synth, juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi);

    /** Audio thread, before a render (or while nothing renders): where the listener's head faces, as the
        rotation that takes the room's directions to the head's (spatial::headRelative). Binaural output turns
        its field by it before decoding, gliding across each block from the last block's; the other outputs
        are the room's own and ignore it. No rotation, the field is decoded as it is.
    */
    void setListenerRotation (const spatial::Rotation3& headRelativeRotation) noexcept;

    /** The decoder that plays (message thread, while nothing renders); nullptr without one. */
    const BinauralDecoder* getBinauralDecoder() const noexcept { return binauralDecoder.get(); }

    /** The mode the last prepare chose (stereo also stands for mono and for a disabled output). */
    SpatialMode getMode() const noexcept { return mode; }

    /** The samples by which the output lags the notes: the binaural decoder's, else 0. */
    int getLatencySamples() const noexcept;

private:
    void renderBinaural (RealtimeSynthesiser& synth, juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi);
    void decode (float* left, float* right, int numSamples) noexcept;
    void takeOfferedDecoder() noexcept;

    std::unique_ptr<BinauralDecoder> binauralDecoder;

    // A hand-over between decoders. Each pointer has one owner at a time: `offered` whoever exchanges it out
    // (the message thread, replacing an offer, or the audio thread, taking it); `incoming` the audio thread,
    // while it fades; `retired` the message thread, once the audio thread has let go of it.
    std::atomic<BinauralDecoder*> offered { nullptr };
    std::unique_ptr<BinauralDecoder> incoming;
    std::atomic<BinauralDecoder*> retired { nullptr };
    std::atomic<bool> fading { false };
    int samplesSinceIncoming = 0;
    int incomingHeardInFull = 0; // samples after which the incoming decoder plays the field in full
    juce::AudioBuffer<float> incomingEars;

    FieldEncoder fieldEncoder;
    spatial::FieldRotation fieldRotation;
    spatial::Rotation3 listenerRotation = spatial::noRotation;
    juce::AudioBuffer<float> field;  // the order-3 field the binaural decoder listens to
    juce::MidiBuffer pieceOfTheMidi; // a block longer than the field, rendered piece by piece
    SpatialMode mode = SpatialMode::stereo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpatialOutput)
};
