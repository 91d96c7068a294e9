#include "voice/RealtimeSynthesiser.h"

void RealtimeSynthesiser::setCurrentPlaybackSampleRate (double newRate)
{
    juce::Synthesiser::setCurrentPlaybackSampleRate (newRate);

    const juce::ScopedLock sl (lock);
    stealCandidates.ensureStorageAllocated (voices.size() + 1);
}

juce::SynthesiserVoice* RealtimeSynthesiser::findVoiceToSteal (juce::SynthesiserSound* soundToPlay, int,
                                                               int midiNoteNumber) const
{
    // Stealing only happens when every voice is busy, so there is always something to steal.
    jassert (! voices.isEmpty());

    // The lowest and the highest note still under a finger (or the pedal) carry the chord: keep them if we can.
    juce::SynthesiserVoice* low = nullptr;
    juce::SynthesiserVoice* top = nullptr;

    // clearQuick keeps the storage reserved in setCurrentPlaybackSampleRate.
    stealCandidates.clearQuick();

    const auto startedEarlier = [] (const juce::SynthesiserVoice* a, const juce::SynthesiserVoice* b)
    {
        return a->wasStartedBefore (*b);
    };

    for (auto* voice : voices)
    {
        if (! voice->canPlaySound (soundToPlay))
            continue;

        jassert (voice->isVoiceActive());
        stealCandidates.add (voice);

        // Sorted after each addition, as the framework does, so that voices started at the same moment come
        // out in the same order as they would there.
        std::sort (stealCandidates.begin(), stealCandidates.end(), startedEarlier);

        if (! voice->isPlayingButReleased())
        {
            const auto note = voice->getCurrentlyPlayingNote();

            if (low == nullptr || note < low->getCurrentlyPlayingNote())
                low = voice;

            if (top == nullptr || note > top->getCurrentlyPlayingNote())
                top = voice;
        }
    }

    // With a single protected note, it counts as the low one.
    if (top == low)
        top = nullptr;

    for (auto* voice : stealCandidates)
        if (voice->getCurrentlyPlayingNote() == midiNoteNumber)
            return voice;

    for (auto* voice : stealCandidates)
        if (voice != low && voice != top && voice->isPlayingButReleased())
            return voice;

    for (auto* voice : stealCandidates)
        if (voice != low && voice != top && ! voice->isKeyDown())
            return voice;

    for (auto* voice : stealCandidates)
        if (voice != low && voice != top)
            return voice;

    jassert (low != nullptr);

    // Only the two protected notes are left: the bass note stays.
    return top != nullptr ? top : low;
}
