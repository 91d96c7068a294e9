// The synthesiser's allocation-free voice stealing must choose exactly the voice JUCE's own stealing would:
// both are played the same long random performance, note for note, and after every block each voice must
// hold the same note in both. The framework's synthesiser is the reference here, not our code.
#include <gtest/gtest.h>

#include "voice/RealtimeSynthesiser.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace
{
    constexpr int numVoices = 16;
    constexpr int blockSize = 64;

    struct AnySound : juce::SynthesiserSound
    {
        bool appliesToNote (int) override { return true; }
        bool appliesToChannel (int) override { return true; }
    };

    /** A voice that makes no sound and ends a released note after a set number of samples, so that
        released, sustained, key-down and free voices all occur when the voices run out. */
    struct CountingVoice : juce::SynthesiserVoice
    {
        bool canPlaySound (juce::SynthesiserSound*) override { return true; }
        void startNote (int, float, juce::SynthesiserSound*, int) override { releaseLeft = -1; }

        void stopNote (float, bool allowTailOff) override
        {
            if (allowTailOff)
                releaseLeft = 300;
            else
                clearCurrentNote();
        }

        void pitchWheelMoved (int) override {}
        void controllerMoved (int, int) override {}

        using juce::SynthesiserVoice::renderNextBlock;

        void renderNextBlock (juce::AudioBuffer<float>&, int, int numSamples) override
        {
            if (releaseLeft < 0)
                return;

            releaseLeft -= numSamples;

            if (releaseLeft <= 0)
            {
                releaseLeft = -1;
                clearCurrentNote();
            }
        }

        int releaseLeft = -1;
    };

    void fill (juce::Synthesiser& synth)
    {
        for (int i = 0; i < numVoices; ++i)
            synth.addVoice (new CountingVoice());

        synth.addSound (new AnySound());
        synth.setCurrentPlaybackSampleRate (48000.0);
    }

    std::array<int, numVoices> notesOf (juce::Synthesiser& synth)
    {
        std::array<int, numVoices> notes {};

        for (int i = 0; i < numVoices; ++i)
            notes[(size_t) i] = synth.getVoice (i)->getCurrentlyPlayingNote();

        return notes;
    }
}

TEST (RealtimeSynthesiser, StealsTheSameVoiceAsTheFrameworkThroughALongRandomPerformance)
{
    juce::Synthesiser reference;
    RealtimeSynthesiser synth;
    fill (reference);
    fill (synth);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::Random random (20261216);
    int steals = 0;

    for (int block = 0; block < 4000; ++block)
    {
        juce::MidiBuffer midi;

        // Mostly note-ons over a narrow range (so the same note comes back while still sounding), some
        // note-offs, and the sustain pedal now and then.
        for (int event = random.nextInt (6); --event >= 0;)
        {
            const auto position = random.nextInt (blockSize);
            const auto note = 40 + random.nextInt (30);
            const auto choice = random.nextInt (100);

            if (choice < 55)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) (1 + random.nextInt (127))), position);
            else if (choice < 92)
                midi.addEvent (juce::MidiMessage::noteOff (1, note), position);
            else
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, random.nextBool() ? 127 : 0), position);
        }

        const auto busyBefore = [&]
        {
            int busy = 0;
            for (auto note : notesOf (synth))
                busy += note >= 0 ? 1 : 0;
            return busy;
        }();

        reference.renderNextBlock (buffer, midi, 0, blockSize);
        synth.renderNextBlock (buffer, midi, 0, blockSize);

        if (busyBefore == numVoices)
            ++steals;

        ASSERT_EQ (notesOf (synth), notesOf (reference)) << "block " << block;
    }

    // The performance must really have run out of voices many times for the comparison to mean anything.
    EXPECT_GT (steals, 200);
}
