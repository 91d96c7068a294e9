#include "voice/RealtimeSynthesiser.h"

#include "voice/PlacedSound.h"
#include "voice/SynthVoice.h"

#include <typeinfo>

void RealtimeSynthesiser::setCurrentPlaybackSampleRate (double newRate)
{
    juce::Synthesiser::setCurrentPlaybackSampleRate (newRate);

    const juce::ScopedLock sl (lock);
    stealCandidates.ensureStorageAllocated (voices.size() + 1);
}

void RealtimeSynthesiser::setPlacedSoundSink (PlacedSoundSink* sink) noexcept
{
    placedSoundSink.store (sink);
}

void RealtimeSynthesiser::setMpeZones (int lowerZoneMembers, int upperZoneMembers) noexcept
{
    expression.setZone (true, lowerZoneMembers);
    expression.setZone (false, upperZoneMembers);
}

void RealtimeSynthesiser::handleMidiEvent (const juce::MidiMessage& message)
{
    expression.handle (message);

    if (message.isNoteOn())
        expression.noteStarted (message.getChannel(), message.getNoteNumber());
    else if (message.isNoteOff())
        expression.noteEnded (message.getChannel(), message.getNoteNumber());

    juce::Synthesiser::handleMidiEvent (message);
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

void RealtimeSynthesiser::renderVoices (juce::AudioBuffer<float>& outputAudio, int startSample, int numSamples)
{
    // A run of SynthVoices renders as one group; a voice of another kind ends the run and renders alone, so
    // the voices still add into the buffer in the list's order. A type check, not a dynamic_cast, because
    // with MIDI every few samples this runs for every short stretch between two events.
    SynthVoice* group[64];
    int groupSize = 0;

    auto* sink = placedSoundSink.load (std::memory_order_relaxed);

    if (sink != nullptr && ! sink->beginRender (outputAudio))
        sink = nullptr;

    const auto renderGroup = [&]
    {
        SynthVoice::renderTogether (group, groupSize, outputAudio, startSample, numSamples, filterLanes, sink);
        groupSize = 0;
    };

    for (auto* voice : voices)
    {
        if (typeid (*voice) == typeid (SynthVoice))
        {
            group[groupSize++] = static_cast<SynthVoice*> (voice);

            if (groupSize == (int) std::size (group))
                renderGroup();

            continue;
        }

        renderGroup();
        voice->renderNextBlock (outputAudio, startSample, numSamples);
    }

    renderGroup();
}
