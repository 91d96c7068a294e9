#include "voice/RealtimeSynthesiser.h"

#include "voice/PlacedSound.h"
#include "voice/SynthVoice.h"

#include <algorithm>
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

void RealtimeSynthesiser::setMinimumRenderingSubdivisionSize (int numSamples, bool shouldBeStrict) noexcept
{
    juce::Synthesiser::setMinimumRenderingSubdivisionSize (numSamples, shouldBeStrict);
    minimumSubBlockSize = numSamples;
    subBlockSubdivisionIsStrict = shouldBeStrict;
}

bool RealtimeSynthesiser::isTouch (const juce::MidiMessageMetadata& event) noexcept
{
    const auto status = event.numBytes > 0 ? event.data[0] & 0xf0 : 0;

    if (event.numBytes == 2)
        return status == 0xd0; // channel pressure

    // Polyphonic aftertouch, or slide
    return event.numBytes == 3 && (status == 0xa0 || (status == 0xb0 && event.data[1] == 74));
}

void RealtimeSynthesiser::renderNextBlock (juce::AudioBuffer<float>& outputAudio, const juce::MidiBuffer& inputMidi,
                                           int startSample, int numSamples)
{
    // The framework's Synthesiser::processNextBlock step for step (every message but touch cuts the render
    // and plays where it does there, events closer than minimumSubBlockSize to the last cut playing at it),
    // with two differences: touch is kept aside for renderVoices, and a message at or past the block's end
    // plays once (the framework plays it twice, so a note-on there started two voices).
    const auto hasChannels = outputAudio.getNumChannels() > 0;
    auto event = inputMidi.findNextSamplePosition (startSample);
    auto firstEvent = true;

    const juce::ScopedLock sl (lock);
    numTouches = touchesPlayed = 0;
    onlySynthVoices = std::all_of (voices.begin(), voices.end(),
                                   [] (auto* voice) { return typeid (*voice) == typeid (SynthVoice); });

    for (; numSamples > 0; ++event)
    {
        if (event == inputMidi.cend())
        {
            if (hasChannels)
                renderVoices (outputAudio, startSample, numSamples);

            playTouches (numTouches);
            return;
        }

        const auto metadata = *event;

        // When the block holds more touch than there is room for, the rest cuts the render as any message does.
        if (isTouch (metadata) && numTouches < (int) touches.size())
        {
            auto& touch = touches[(size_t) numTouches++];
            touch.samplePosition = metadata.samplePosition;
            touch.numBytes = metadata.numBytes;
            std::copy (metadata.data, metadata.data + metadata.numBytes, touch.bytes);
            continue;
        }

        const auto samplesToNextMidiMessage = metadata.samplePosition - startSample;

        if (samplesToNextMidiMessage >= numSamples)
        {
            if (hasChannels)
                renderVoices (outputAudio, startSample, numSamples);

            handleMidiEvent (metadata.getMessage());
            ++event;
            break;
        }

        if (samplesToNextMidiMessage < ((firstEvent && ! subBlockSubdivisionIsStrict) ? 1 : minimumSubBlockSize))
        {
            handleMidiEvent (metadata.getMessage());
            continue;
        }

        firstEvent = false;

        if (hasChannels)
            renderVoices (outputAudio, startSample, samplesToNextMidiMessage);

        handleMidiEvent (metadata.getMessage());
        startSample += samplesToNextMidiMessage;
        numSamples -= samplesToNextMidiMessage;
    }

    // Whatever lies past the block's end plays after it, in its order.
    for (; event != inputMidi.cend(); ++event)
        handleMidiEvent ((*event).getMessage());

    playTouches (numTouches);
}

void RealtimeSynthesiser::playTouches (int end) noexcept
{
    for (; touchesPlayed < end; ++touchesPlayed)
    {
        const auto& touch = touches[(size_t) touchesPlayed];
        const juce::MidiMessage message (touch.bytes, touch.numBytes);
        expression.handle (message);

        // A SynthVoice takes touch from the expression alone; the framework would only pass it to the voices'
        // pressure, aftertouch and controller calls, which a SynthVoice leaves empty.
        if (! onlySynthVoices)
            juce::Synthesiser::handleMidiEvent (message);
    }
}

void RealtimeSynthesiser::handleMidiEvent (const juce::MidiMessage& message)
{
    // Touch kept aside came before this message in the MIDI, so it plays first: a note takes its channel's
    // pressure and slide as they stand at its note-on, and controllers send them just before it.
    playTouches (numTouches);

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

    const auto heightHeard = sink != nullptr;
    const auto endSample = startSample + numSamples;
    const auto eachSynthVoice = [this] (auto&& action)
    {
        for (auto* voice : voices)
            if (typeid (*voice) == typeid (SynthVoice))
                action (*static_cast<SynthVoice*> (voice));
    };

    // Touch kept aside up to this call's first sample is heard from it; the voices start from there.
    auto firstInside = touchesPlayed;

    while (firstInside < numTouches && touches[(size_t) firstInside].samplePosition <= startSample)
        ++firstInside;

    playTouches (firstInside);
    eachSynthVoice ([heightHeard] (SynthVoice& voice) { voice.followExpression (heightHeard); });

    // Touch inside the call moves the SynthVoices from its own sample on. (A voice of another kind hears it
    // before the call, through the framework's handling.)
    while (touchesPlayed < numTouches && touches[(size_t) touchesPlayed].samplePosition < endSample)
    {
        const auto at = touches[(size_t) touchesPlayed].samplePosition;
        auto end = touchesPlayed;

        while (end < numTouches && touches[(size_t) end].samplePosition == at)
            ++end;

        playTouches (end);
        eachSynthVoice ([&] (SynthVoice& voice) { voice.followExpressionFrom (at - startSample, heightHeard); });
    }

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
