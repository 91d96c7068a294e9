#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** One stretch of one voice's sound with the place it comes from: what a voice hands to whatever places it in
    space, instead of panning itself into a stereo or mono buffer.

    The arrays hold paddedSamples values (a whole number of vectors of the widest instruction set), of which the
    first numSamples are the chunk's; past those they are readable but mean nothing.
*/
struct PlacedChunk
{
    static constexpr int paddedSamples = 64;

    int voiceIndex = 0;        // which voice of the synthesiser this is (0 to its number of voices - 1)
    bool noteStartsHere = false; // the first chunk of a note that found its voice silent: it is heard at its place at once
    int startSample = 0;       // where the chunk starts in the buffer the render call writes into
    int numSamples = 0;
    const float* out = nullptr; // the voice's mono samples, after its depth gain: what a mono render adds
    const float* x = nullptr;   // its place at each of those samples, in the orbit's coordinates (x right,
    const float* y = nullptr;   // y up, z towards the viewer), each within [-1, 1]
    const float* z = nullptr;
};

/** Takes the voices' placed sound, chunk by chunk, and makes something of it (an AmbiX sound field, say).

    The synthesiser calls it on the audio thread, under its lock, in this order for every render call:
    beginRender once, then addChunk for each chunk of each playing voice, the voices of each chunk in the order
    of the synthesiser's voice list. No allocation, no lock.
*/
class PlacedSoundSink
{
public:
    virtual ~PlacedSoundSink() = default;

    /** The buffer this render call writes into. False if the buffer cannot take what this sink makes (too few
        channels): the voices then pan into it for this call, as they do with no sink at all.
    */
    virtual bool beginRender (juce::AudioBuffer<float>& buffer) noexcept = 0;

    virtual void addChunk (const PlacedChunk& chunk) noexcept = 0;
};
