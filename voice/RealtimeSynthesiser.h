#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "voice/VoiceKernels.h"

#include <atomic>

/** JUCE's synthesiser with its voice stealing made allocation-free.

    The framework's own findVoiceToSteal empties its list of candidate voices with Array::clear(), which gives
    the list's storage back to the heap, so every stolen note freed and allocated memory on the audio thread.
    This class chooses the same voice by the same rules (same-note voice first, then the oldest released voice,
    then the oldest voice without a key down, then the oldest unprotected one; the lowest and highest held notes
    are protected) from a list whose storage is reserved when the sample rate is set and never given back.
    It also renders its SynthVoices together, so that their filters share the vector registers (any other
    kind of voice renders on its own, as the framework does it). Everything else is the framework's
    synthesiser with its default settings.
*/
class RealtimeSynthesiser : public juce::Synthesiser
{
public:
    /** Message thread, before audio starts: also reserves room for every voice in the stealing list. */
    void setCurrentPlaybackSampleRate (double newRate) override;

    /** Message thread, while nothing renders: 0 pans the voices as always (stereo, or mono on one channel);
        1 to 3 has every SynthVoice add itself into an AmbiX sound field of that order instead, in the first
        (order + 1)^2 channels of the buffer. A buffer with fewer channels than that gets the pan.
    */
    void setAmbisonicOrder (int order) noexcept;
    int getAmbisonicOrder() const noexcept;

    /** Message thread, after the sample rate is set and while nothing renders: whether each voice's place in
        the sound field glides instead of jumping. The binaural output needs it: heard through a head's
        responses, a place that jumps (the orbit's hop once per revolution, a drag) clicks, where a pan only
        steps. A glide moves no faster than maxGlideSpeed orbit units a second, far faster than any orbit
        turns (about 4.6 at the fastest "motion"), so only jumps are smoothed. AmbiX itself carries every
        sample's place as it is.
    */
    void setPlacesGlide (bool shouldGlide) noexcept;

    static constexpr double maxGlideSpeed = 20.0;

protected:
    /** Audio thread, inside noteOn with the synthesiser's lock held: no allocation, no further lock. */
    juce::SynthesiserVoice* findVoiceToSteal (juce::SynthesiserSound* soundToPlay, int midiChannel,
                                              int midiNoteNumber) const override;

    /** Audio thread, with the synthesiser's lock held: every voice's next numSamples, added into the buffer
        in the order of the voice list, as the framework adds them.
    */
    void renderVoices (juce::AudioBuffer<float>& outputAudio, int startSample, int numSamples) override;
    using juce::Synthesiser::renderVoices;

private:
    mutable juce::Array<juce::SynthesiserVoice*> stealCandidates;
    voicekernels::FilterLanes filterLanes;
    std::atomic<int> ambisonicOrder { 0 };
    std::atomic<float> maxPlaceStep { 0.0f }; // orbit units a sample, 0 for no glide
};
