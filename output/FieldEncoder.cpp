/*
 * Adds each voice's chunk into the ambisonic channels of the render buffer, either at the chunk's
 * own places or at places limited in how fast they move. prepare fixes the order and the step
 * limit, beginRender keeps the buffer's channel pointers, and addChunk writes through them, so
 * chunks may only follow a beginRender that returned true. Between chunks, places remembers where
 * each gliding voice was last heard, so a glide runs on across chunk borders.
 */
#include "output/FieldEncoder.h"

#include "spatial/AmbisonicEncoder.h"
#include "output/SpatialMode.h"

#include <cmath>

static_assert (PlacedChunk::paddedSamples % AmbisonicEncoder::inputPadding == 0,
               "the encoder reads a voice's chunk in whole vectors up to its end");

void FieldEncoder::prepare (int ambisonicOrder, bool placesGlide, double sampleRate, int numVoices)
{
    jassert (ambisonicOrder >= 1 && ambisonicOrder <= spatial::maxAmbisonicOrder);
    jassert (sampleRate > 0.0);

    order = juce::jlimit (1, spatial::maxAmbisonicOrder, ambisonicOrder);
    numChannels = spatial::numAmbisonicChannels (order);
    // At 48000 Hz this is 20 / 48000, about 0.00042 units a sample, so a jump of one unit along an
    // axis takes 2400 samples, or 50 ms.
    maxPlaceStep = placesGlide && sampleRate > 0.0 ? (float) (maxGlideSpeed / sampleRate) : 0.0f;
    places.assign ((size_t) juce::jmax (0, numVoices), Place {});
    channels = nullptr;
}

bool FieldEncoder::beginRender (juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.getNumChannels() < numChannels)
        return false;

    channels = buffer.getArrayOfWritePointers();
    return true;
}

void FieldEncoder::addChunk (const PlacedChunk& chunk) noexcept
{
    float* field[spatial::maxAmbisonicChannels];

    for (int c = 0; c < numChannels; ++c)
        field[c] = channels[c] + chunk.startSample;

    const auto numSamples = chunk.numSamples;

    // A voice index outside places has no remembered place to glide from, so its chunk is encoded
    // as it stands.
    if (maxPlaceStep <= 0.0f || ! juce::isPositiveAndBelow (chunk.voiceIndex, (int) places.size()))
    {
        AmbisonicEncoder::addVoice (chunk.out, chunk.x, chunk.y, chunk.z, numSamples, field, order);
        return;
    }

    // Each coordinate follows the voice's place, but never by more than maxPlaceStep a sample. The entries
    // past numSamples repeat the last place, as the encoder reads whole vectors.
    auto& place = places[(size_t) chunk.voiceIndex];
    const auto step = maxPlaceStep;

    const auto glide = [step] (float& at, float target)
    {
        const auto distance = target - at;
        at = std::abs (distance) <= step ? target : at + std::copysign (step, distance);
        return at;
    };

    // A new note snaps to its first place; otherwise a reused voice would slide over from where
    // its last note was heard.
    if ((place.fresh || chunk.noteStartsHere) && numSamples > 0)
    {
        place.x = chunk.x[0];
        place.y = chunk.y[0];
        place.z = chunk.z[0];
        place.fresh = false;
    }

    // Nearly always the place has caught up and moves slower than the glide (the orbit always does): the
    // glide is then the place itself, sample for sample, and the chunk's own place goes to the encoder.
    auto caughtUp = numSamples > 0;

    // The first sample is compared with the remembered place, later ones with their predecessor.
    // One larger step on any axis sends the whole chunk through the glide.
    for (int k = 0; k < numSamples; ++k)
    {
        const auto before = [k] (const float* values, float at) { return k == 0 ? at : values[k - 1]; };
        caughtUp = caughtUp && std::abs (chunk.x[k] - before (chunk.x, place.x)) <= step
                   && std::abs (chunk.y[k] - before (chunk.y, place.y)) <= step
                   && std::abs (chunk.z[k] - before (chunk.z, place.z)) <= step;
    }

    if (caughtUp)
    {
        const auto last = numSamples - 1;
        place.x = chunk.x[last];
        place.y = chunk.y[last];
        place.z = chunk.z[last];
        AmbisonicEncoder::addVoice (chunk.out, chunk.x, chunk.y, chunk.z, numSamples, field, order);
        return;
    }

    alignas (64) float x[PlacedChunk::paddedSamples];
    alignas (64) float y[PlacedChunk::paddedSamples];
    alignas (64) float z[PlacedChunk::paddedSamples];

    // glide moves place itself, so after the last real sample it holds the start for the next
    // chunk; the padding only reads it.
    for (int k = 0; k < PlacedChunk::paddedSamples; ++k)
    {
        const auto source = juce::jmin (k, numSamples - 1);
        x[k] = k < numSamples ? glide (place.x, chunk.x[source]) : place.x;
        y[k] = k < numSamples ? glide (place.y, chunk.y[source]) : place.y;
        z[k] = k < numSamples ? glide (place.z, chunk.z[source]) : place.z;
    }

    AmbisonicEncoder::addVoice (chunk.out, x, y, z, numSamples, field, order);
}
