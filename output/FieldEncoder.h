#pragma once

#include "voice/PlacedSound.h"

#include <vector>

/** The voices' placed sound, added into an AmbiX sound field of order 1 to 3 (spatial/AmbisonicEncoder.h)
    held by the first (order + 1)^2 channels of the buffer the synthesiser renders into.

    For the binaural output each voice's place can glide instead of jumping: heard through a head's responses,
    a place that jumps (the orbit's hop once per revolution, a drag) clicks, where a pan only steps. A glide
    moves each coordinate no faster than maxGlideSpeed orbit units a second, far faster than any orbit turns
    (about 4.6 at the fastest "motion"), so only jumps are smoothed. AmbiX itself carries every sample's place
    as it is.

    prepare: message thread, while nothing renders. beginRender and addChunk: audio thread, from the
    synthesiser (voice/PlacedSound.h); no allocation, no lock.
*/
class FieldEncoder final : public PlacedSoundSink
{
public:
    static constexpr double maxGlideSpeed = 20.0;

    /** The order of the field, whether places glide (at this sample rate), and how many voices there are. A
        voice heard for the first time after a prepare is heard at its place at once.
    */
    void prepare (int ambisonicOrder, bool placesGlide, double sampleRate, int numVoices);

    int getAmbisonicOrder() const noexcept { return order; }

    bool beginRender (juce::AudioBuffer<float>& buffer) noexcept override;
    void addChunk (const PlacedChunk& chunk) noexcept override;

private:
    struct Place
    {
        float x = 0.0f, y = 0.0f, z = 0.0f;
        bool fresh = true;
    };

    int order = 1;
    int numChannels = 4;
    float maxPlaceStep = 0.0f; // orbit units a sample, 0 for no glide
    std::vector<Place> places; // one for each voice, where the field last heard it
    float* const* channels = nullptr;
};
