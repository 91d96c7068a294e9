#include "spatial/SpatialOutput.h"

#include "spatial/BinauralDecoder.h"
#include "voice/RealtimeSynthesiser.h"

namespace
{
    /** Room for the MIDI of one piece of an over-long block, reserved before playing. */
    constexpr int midiBytesReserved = 16384;
}

SpatialOutput::SpatialOutput() = default;
SpatialOutput::~SpatialOutput() = default;

void SpatialOutput::setBinauralDecoder (std::unique_ptr<BinauralDecoder> decoder)
{
    binauralDecoder = std::move (decoder);
}

void SpatialOutput::prepare (RealtimeSynthesiser& synth, const juce::AudioChannelSet& outputBus, int maxBlockSize)
{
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
        pieceOfTheMidi.ensureSize (midiBytesReserved);
        binauralDecoder->reset();
        synth.setAmbisonicOrder (spatial::binauralAmbisonicOrder);
        synth.setPlacesGlide (true);
    }
    else
    {
        field.setSize (0, 0);
        synth.setAmbisonicOrder (spatial::ambisonicOrderOf (mode));
        synth.setPlacesGlide (false);
    }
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

        binauralDecoder->process (field.getArrayOfReadPointers(), buffer.getWritePointer (0, done),
                                  buffer.getWritePointer (1, done), count);
        done += count;
    }
}
