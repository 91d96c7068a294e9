// The synthesiser's allocation-free voice stealing must choose exactly the voice JUCE's own stealing would:
// both are played the same long random performance, note for note, and after every block each voice must
// hold the same note in both. The framework's synthesiser is the reference here, not our code.
#include <gtest/gtest.h>

#include "voice/RealtimeSynthesiser.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <vector>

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

namespace
{
    /** A silent voice that writes down every call the synthesiser makes on it, render calls with their bounds,
        so two synthesisers can be compared call for call.
    */
    struct LoggingVoice : juce::SynthesiserVoice
    {
        explicit LoggingVoice (std::vector<juce::String>& logToUse) : log (logToUse) {}

        bool canPlaySound (juce::SynthesiserSound*) override { return true; }
        void startNote (int note, float, juce::SynthesiserSound*, int) override { write ("on " + juce::String (note)); }

        void stopNote (float, bool allowTailOff) override
        {
            write ("off");

            if (! allowTailOff)
                clearCurrentNote();
        }

        void pitchWheelMoved (int value) override { write ("wheel " + juce::String (value)); }
        void controllerMoved (int number, int value) override
        {
            write ("cc " + juce::String (number) + " " + juce::String (value));
        }
        void aftertouchChanged (int value) override { write ("aftertouch " + juce::String (value)); }
        void channelPressureChanged (int value) override { write ("pressure " + juce::String (value)); }

        using juce::SynthesiserVoice::renderNextBlock;

        void renderNextBlock (juce::AudioBuffer<float>&, int startSample, int numSamples) override
        {
            if (isVoiceActive())
                write ("render " + juce::String (startSample) + " " + juce::String (numSamples));
        }

        void write (const juce::String& entry) { log.push_back (juce::String (index) + ": " + entry); }

        std::vector<juce::String>& log;
        int index = 0;
    };

    void fillWithLoggingVoices (juce::Synthesiser& synth, std::vector<juce::String>& log)
    {
        for (int i = 0; i < 4; ++i)
        {
            auto* voice = new LoggingVoice (log);
            voice->index = i;
            synth.addVoice (voice);
        }

        synth.addSound (new AnySound());
        synth.setCurrentPlaybackSampleRate (48000.0);
    }

    bool isTouchEntry (const juce::String& entry)
    {
        return entry.contains ("pressure") || entry.contains ("aftertouch") || entry.contains ("cc 74 ");
    }
}

TEST (RealtimeSynthesiser, CutsItsRenderAndPlaysEveryOtherMessageWhereTheFrameworkDoes)
{
    // Random blocks of MIDI, with events often closer together than the framework's shortest cut, some at
    // the block's first sample, the render starting inside the buffer, and both the framework's default and
    // a strict subdivision. Without touch the calls must be the framework's, one for one; with touch added,
    // the same once the touch calls are taken out, and every touch still heard by the voices.
    for (const auto strict : { false, true })
    {
        SCOPED_TRACE (strict ? "strict subdivision of 20" : "default subdivision");
        std::vector<juce::String> referenceLog, log;
        juce::Synthesiser reference;
        RealtimeSynthesiser synth;
        fillWithLoggingVoices (reference, referenceLog);
        fillWithLoggingVoices (synth, log);

        if (strict)
        {
            reference.setMinimumRenderingSubdivisionSize (20, true);
            synth.setMinimumRenderingSubdivisionSize (20, true);
        }

        juce::AudioBuffer<float> buffer (2, 300);
        juce::Random random (20261218);
        auto touchHeard = 0;

        for (int block = 0; block < 3000; ++block)
        {
            const auto withTouch = block % 2 == 1;
            const auto startSample = random.nextInt (40);
            const auto numSamples = 1 + random.nextInt (260);
            juce::MidiBuffer played, touched;

            for (int event = random.nextInt (8); --event >= 0;)
            {
                const auto position = startSample + (random.nextBool() ? 0 : random.nextInt (numSamples));
                const auto channel = 1 + random.nextInt (3);
                const auto note = 60 + random.nextInt (6);
                const auto message = [&]
                {
                    switch (random.nextInt (6))
                    {
                        case 0: return juce::MidiMessage::noteOn (channel, note, (juce::uint8) 100);
                        case 1: return juce::MidiMessage::noteOff (channel, note);
                        case 2: return juce::MidiMessage::pitchWheel (channel, random.nextInt (16384));
                        case 3: return juce::MidiMessage::controllerEvent (channel, 64, random.nextBool() ? 127 : 0);
                        default: return juce::MidiMessage::controllerEvent (channel, 1, random.nextInt (128));
                    }
                }();

                played.addEvent (message, position);
                touched.addEvent (message, position);
            }

            if (withTouch)
            {
                for (int event = random.nextInt (12); --event >= 0;)
                {
                    const auto position = startSample + random.nextInt (numSamples);
                    const auto channel = 1 + random.nextInt (3);
                    const auto value = random.nextInt (128);
                    const auto message = random.nextInt (3) == 0
                                           ? juce::MidiMessage::channelPressureChange (channel, value)
                                           : (random.nextBool() ? juce::MidiMessage::aftertouchChange (channel, 60 + random.nextInt (6), value)
                                                                : juce::MidiMessage::controllerEvent (channel, 74, value));
                    touched.addEvent (message, position);
                }
            }

            log.clear();
            referenceLog.clear();
            reference.renderNextBlock (buffer, played, startSample, numSamples);
            synth.renderNextBlock (buffer, touched, startSample, numSamples);

            std::vector<juce::String> withoutTouch;

            for (const auto& entry : log)
            {
                if (isTouchEntry (entry))
                    ++touchHeard;
                else
                    withoutTouch.push_back (entry);
            }

            ASSERT_EQ (withoutTouch, referenceLog) << "block " << block;
        }

        EXPECT_GT (touchHeard, 1000);
    }
}

TEST (RealtimeSynthesiser, AMessageAtTheEndOfTheBlockPlaysOnce)
{
    // A host may put an event on the sample just past the block. It plays after the block, once: two voices
    // for one key would sound it twice as loud.
    std::vector<juce::String> log;
    RealtimeSynthesiser synth;
    fillWithLoggingVoices (synth, log);

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 64);
    synth.renderNextBlock (buffer, midi, 0, 64);

    EXPECT_EQ (std::count_if (log.begin(), log.end(), [] (const juce::String& entry) { return entry.endsWith ("on 60"); }), 1);
}
