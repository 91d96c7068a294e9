// The orbit view and the audio callback at full tilt together: while an audio thread renders and notes come
// and go, the message thread reads snapshots, grabs voices, drags them about and lets them go, plays the
// on-screen keyboard and turns knobs. Built under ThreadSanitizer this is the race detector's workout; in
// any build it checks that what the view sees and what the audio produces stay sane.
#include <gtest/gtest.h>

#include "processor/OskelSynthAudioProcessor.h"
#include "reliability/OutputBound.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 128;
    constexpr int numBlocks = 1500; // 4 s of audio, rendered as fast as the machine allows
    constexpr int numVoices = 16;

    const float sampleBound = outputBound::forVoices (numVoices);

    bool inUnitRange (float v) { return v >= -1.0f && v <= 1.0f; }

    void setPlain (OskelSynthAudioProcessor& processor, const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    struct KeyboardListener : juce::MidiKeyboardState::Listener
    {
        void handleNoteOn (juce::MidiKeyboardState*, int, int, float) override {}
        void handleNoteOff (juce::MidiKeyboardState*, int, int, float) override {}
    };
}

TEST (OrbitViewConcurrency, GrabbingDraggingAndDroppingVoicesWhileAudioRendersKeepsEverySnapshotAndSampleSane)
{
    OskelSynthAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);

    KeyboardListener onScreenKeyboard;
    processor.keyboardState.addListener (&onScreenKeyboard);

    std::atomic<bool> audioDone { false };
    std::atomic<int> badSamples { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        juce::Random random (99);

        for (int block = 0; block < numBlocks; ++block)
        {
            midi.clear();

            // Two notes start and two random notes end per block, with the wheel always moving:
            // all voices stay busy and are stolen from over and over.
            for (int i = 0; i < 2; ++i)
            {
                midi.addEvent (juce::MidiMessage::noteOn (1, 30 + random.nextInt (70), (juce::uint8) (1 + random.nextInt (127))),
                               random.nextInt (blockSize));
                midi.addEvent (juce::MidiMessage::noteOff (1, 30 + random.nextInt (70)), random.nextInt (blockSize));
            }

            midi.addEvent (juce::MidiMessage::pitchWheel (1, random.nextInt (16384)), random.nextInt (blockSize));

            if (block % 500 == 499)
                midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);

            processor.processBlock (buffer, midi);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < blockSize; ++i)
                    if (const auto x = buffer.getSample (channel, i); ! std::isfinite (x) || std::abs (x) > sampleBound)
                        badSamples.fetch_add (1);
        }

        audioDone.store (true);
    });

    // The message thread, playing the orbit view.
    juce::Random random (7);
    int grabs = 0;
    int snapshotsRead = 0;
    int badSnapshots = 0;
    int movesLost = 0;

    while (! audioDone.load())
    {
        const auto snapshots = processor.getVoiceSnapshots();
        ++snapshotsRead;

        if ((int) snapshots.size() != numVoices)
            ++badSnapshots;

        for (int i = 0; i < (int) snapshots.size(); ++i)
        {
            const auto& s = snapshots[(size_t) i];

            if (s.voiceIndex != i || ! inUnitRange (s.x) || ! inUnitRange (s.y) || ! inUnitRange (s.z)
                || ! (s.level >= 0.0f && s.level <= 1.0f) || s.noteNumber < -1 || s.noteNumber > 127)
                ++badSnapshots;
        }

        // Grab a sounding voice, drag it through a few places (some beyond the orbit's edge), let it go.
        const auto voice = random.nextInt (numVoices);

        if (processor.grabVoice (voice))
        {
            ++grabs;

            for (int step = 0; step < 4; ++step)
            {
                const auto x = random.nextFloat() * 3.0f - 1.5f;
                const auto z = random.nextFloat() * 3.0f - 1.5f;

                // While held, the audio thread leaves the position alone: the view reads back its own drag.
                // An orbit step that had already passed its hold check when the grab landed may overwrite
                // one move, never two, so a move counts as lost only if it is lost twice.
                auto moveSticks = [&]
                {
                    processor.setVoiceOrbitPosition (voice, x, 0.25f, z);
                    const auto held = processor.getVoiceSnapshots()[(size_t) voice];
                    return held.held && juce::exactlyEqual (held.x, juce::jlimit (-1.0f, 1.0f, x))
                        && juce::exactlyEqual (held.z, juce::jlimit (-1.0f, 1.0f, z));
                };

                if (! moveSticks() && ! moveSticks())
                    ++movesLost;

                std::this_thread::yield();
            }

            processor.dropVoice (voice);
        }

        // The on-screen keyboard and the knobs, now and then.
        if (random.nextInt (4) == 0)
        {
            const auto note = 48 + random.nextInt (17);

            if (random.nextBool())
                processor.keyboardState.noteOn (1, note, 0.7f);
            else
                processor.keyboardState.noteOff (1, note, 0.0f);
        }

        if (random.nextInt (4) == 0)
        {
            const auto& parameters = processor.getParameters();
            parameters[random.nextInt (parameters.size())]->setValueNotifyingHost (random.nextFloat());
        }
    }

    audio.join();

    EXPECT_EQ (badSamples.load(), 0);
    EXPECT_EQ (badSnapshots, 0);
    EXPECT_EQ (movesLost, 0);
    EXPECT_GT (grabs, 10);
    EXPECT_GT (snapshotsRead, 100);

    // Everything lets go: keys, voices, with a short release. Then nothing may still sound.
    processor.keyboardState.allNotesOff (0);
    setPlain (processor, "sustain", 1.0f);
    setPlain (processor, "release", 0.05f);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);

    for (int block = 0; block < (int) (0.2 * sampleRate / blockSize); ++block)
    {
        processor.processBlock (buffer, midi);
        midi.clear();
    }

    for (const auto& snapshot : processor.getVoiceSnapshots())
    {
        EXPECT_FALSE (snapshot.active) << "voice " << snapshot.voiceIndex;
        EXPECT_FALSE (snapshot.held) << "voice " << snapshot.voiceIndex;
    }

    processor.keyboardState.removeListener (&onScreenKeyboard);
}
