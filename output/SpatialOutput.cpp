#include "output/SpatialOutput.h"

#include "spatial/BinauralDecoder.h"
#include "voice/RealtimeSynthesiser.h"

namespace
{
    /** Room for the MIDI of one piece of an over-long block, reserved before playing. */
    constexpr int midiBytesReserved = 16384;
}

SpatialOutput::SpatialOutput() = default;

SpatialOutput::~SpatialOutput()
{
    delete offered.exchange (nullptr);
    delete retired.exchange (nullptr);
}

void SpatialOutput::setBinauralDecoder (std::unique_ptr<BinauralDecoder> decoder)
{
    // Nothing renders now, and this decoder is the one to play: a hand-over that was under way (made for the
    // old rate, perhaps) is dropped with it.
    delete offered.exchange (nullptr);
    incoming.reset();
    binauralDecoder = std::move (decoder);
}

void SpatialOutput::offerBinauralDecoder (std::unique_ptr<BinauralDecoder> decoder)
{
    delete offered.exchange (decoder.release());
}

bool SpatialOutput::collectRetiredDecoders()
{
    delete retired.exchange (nullptr);
    return offered.load() != nullptr || fading.load();
}

void SpatialOutput::prepare (RealtimeSynthesiser& synth, const juce::AudioChannelSet& outputBus, double sampleRate,
                             int maxBlockSize)
{
    // Nothing renders now: a hand-over under way ends here, with the newest decoder in place.
    if (incoming != nullptr)
        binauralDecoder = std::move (incoming);

    if (auto* newest = offered.exchange (nullptr))
        binauralDecoder.reset (newest);

    delete retired.exchange (nullptr);
    fading = false;

    const auto order = outputBus.getAmbisonicOrder();

    if (order >= 1 && order <= spatial::maxAmbisonicOrder && outputBus == juce::AudioChannelSet::ambisonic (order))
        mode = order == 1 ? SpatialMode::ambix1 : order == 2 ? SpatialMode::ambix2 : SpatialMode::ambix3;
    else if (outputBus == juce::AudioChannelSet::stereo() && binauralDecoder != nullptr)
        mode = SpatialMode::binaural;
    else
        mode = SpatialMode::stereo;

    if (mode == SpatialMode::binaural)
    {
        field.setSize (spatial::numAmbisonicChannels (spatial::binauralAmbisonicOrder), juce::jmax (1, maxBlockSize));
        incomingEars.setSize (2, juce::jmax (1, maxBlockSize));
        pieceOfTheMidi.ensureSize (midiBytesReserved);
        binauralDecoder->reset();
        fieldRotation.prepare (spatial::binauralAmbisonicOrder, field.getNumSamples());
        fieldEncoder.prepare (spatial::binauralAmbisonicOrder, true, sampleRate, synth.getNumVoices());
        synth.setPlacedSoundSink (&fieldEncoder);
        return;
    }

    field.setSize (0, 0);
    incomingEars.setSize (0, 0);

    if (mode == SpatialMode::stereo)
    {
        synth.setPlacedSoundSink (nullptr);
        return;
    }

    fieldEncoder.prepare (spatial::ambisonicOrderOf (mode), false, sampleRate, synth.getNumVoices());
    synth.setPlacedSoundSink (&fieldEncoder);
}

int SpatialOutput::getLatencySamples() const noexcept
{
    return mode == SpatialMode::binaural ? binauralDecoder->getLatencySamples() : 0;
}

void SpatialOutput::render (RealtimeSynthesiser& synth, juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi)
{
    // Runs on the audio thread: no allocation, no locks.
    if (mode == SpatialMode::binaural && buffer.getNumChannels() >= 2)
    {
        renderBinaural (synth, buffer, midi);
        return;
    }

    synth.renderNextBlock (buffer, midi, 0, buffer.getNumSamples());
}

void SpatialOutput::renderBinaural (RealtimeSynthesiser& synth, juce::AudioBuffer<float>& buffer,
                                    const juce::MidiBuffer& midi)
{
    const auto numSamples = buffer.getNumSamples();
    const auto capacity = field.getNumSamples();

    // A host may hand us a block longer than it announced; the field was sized for the announced one, so such
    // a block is rendered in pieces, each with its own stretch of the MIDI moved to start at 0.
    for (int done = 0; done < numSamples;)
    {
        const auto count = juce::jmin (capacity, numSamples - done);
        const auto* midiForPiece = &midi;

        if (count < numSamples)
        {
            pieceOfTheMidi.clear();
            pieceOfTheMidi.addEvents (midi, done, count, -done);
            midiForPiece = &pieceOfTheMidi;
        }

        // A view of the field's first samples (JUCE keeps the channel pointers of up to 32 channels inside
        // the buffer object, so this allocates nothing). Cleared through the view: the field's own clear
        // flag does not see what the view wrote.
        juce::AudioBuffer<float> piece (field.getArrayOfWritePointers(), field.getNumChannels(), count);
        piece.clear();
        synth.renderNextBlock (piece, *midiForPiece, 0, count);
        fieldRotation.process (piece.getArrayOfWritePointers(), count, listenerRotation);

        decode (buffer.getWritePointer (0, done), buffer.getWritePointer (1, done), count);
        done += count;
    }
}

void SpatialOutput::setListenerRotation (const spatial::Rotation3& headRelativeRotation) noexcept
{
    listenerRotation = headRelativeRotation;
}

void SpatialOutput::takeOfferedDecoder() noexcept
{
    // A new hand-over starts only when the last one is over and its old decoder has been collected.
    if (incoming != nullptr || retired.load() != nullptr || offered.load() == nullptr)
        return;

    incoming.reset (offered.exchange (nullptr));

    if (incoming == nullptr)
        return;

    incoming->reset();
    samplesSinceIncoming = 0;
    incomingHeardInFull = incoming->getLatencySamples() + incoming->getFilterLength();
    fading = true;
}

void SpatialOutput::decode (float* left, float* right, int numSamples) noexcept
{
    // Audio thread. The old decoder plays on while the new one listens to the same field; once the new one
    // has heard enough to play it in full, a linear fade over crossfadeSamples goes from one to the other.
    // Both decoders have the same latency, so the fade moves nothing in time.
    takeOfferedDecoder();

    binauralDecoder->process (field.getArrayOfReadPointers(), left, right, numSamples);

    if (incoming == nullptr)
        return;

    auto* newLeft = incomingEars.getWritePointer (0);
    auto* newRight = incomingEars.getWritePointer (1);
    incoming->process (field.getArrayOfReadPointers(), newLeft, newRight, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto intoFade = samplesSinceIncoming + i - incomingHeardInFull;
        const auto share = juce::jlimit (0.0f, 1.0f, (float) intoFade / (float) crossfadeSamples);
        left[i] += share * (newLeft[i] - left[i]);
        right[i] += share * (newRight[i] - right[i]);
    }

    samplesSinceIncoming += numSamples;

    if (samplesSinceIncoming >= incomingHeardInFull + crossfadeSamples)
    {
        // The old decoder goes to the message thread to be deleted; the slot is free (checked above).
        retired.store (binauralDecoder.release());
        binauralDecoder = std::move (incoming);
        fading = false;
    }
}
