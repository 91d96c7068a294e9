// The orbit view and the audio thread on the same voices at the same time. Each side uses only what it uses
// in the app: the audio thread calls processBlock, the message thread calls getVoiceSnapshots, grabVoice,
// setVoiceOrbitPosition and dropVoice. Nothing else is shared, so these tests are race-free by design and
// can run under ThreadSanitizer.
#include <gtest/gtest.h>

#include "processor/ProcessorTestHelpers.h"

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

using namespace processor_test;

namespace
{
    constexpr int numVoices = 16;

    /** Waits for a counter, spinning first: a thread that yields on a busy machine gets its core back only
        after others have had theirs, and then the two threads no longer meet.
    */
    void waitUntilAtLeast (const std::atomic<int>& counter, int value)
    {
        for (int i = 0; counter.load() < value; ++i)
            if (i > 20000)
                std::this_thread::yield();
    }

    /** Busy-waits for a number of steps, so the two threads meet at many different points. */
    void spin (int steps)
    {
        std::atomic<int> counter { 0 };

        for (int i = 0; i < steps; ++i)
            counter.fetch_add (1, std::memory_order_relaxed);
    }
}

//==============================================================================
TEST (VoiceAccessConcurrency, DraggingVoicesWhileTheyPlayKeepsOutputFiniteAndLeavesNoVoiceHeldOrStuck)
{
    constexpr int blockSize = 128;
    constexpr int noteLifetimeInBlocks = 20; // about 20 keys down at once: voices are stolen all the time
    constexpr int firstNote = 36;
    constexpr int noteSpan = 48;
    const auto dragTime = std::chrono::milliseconds (1500);

    OskelSynthAudioProcessor processor;
    processor.prepareToPlay (defaultSampleRate, blockSize);

    std::atomic<bool> keepPlaying { true };
    std::atomic<int> nonFiniteBlocks { 0 };
    std::atomic<int> blocksRendered { 0 };

    std::thread audioThread ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (256);
        juce::Random random (20260101);
        std::array<bool, 128> keyDown {};

        auto noteForBlock = [] (int block) { return firstNote + (block * 7) % noteSpan; };

        auto render = [&]
        {
            processor.processBlock (buffer, midi);
            midi.clear();

            if (! allFinite (buffer))
                nonFiniteBlocks.fetch_add (1);

            blocksRendered.fetch_add (1);
        };

        for (int block = 0; keepPlaying.load(); ++block)
        {
            // One key goes down and the one pressed noteLifetimeInBlocks ago comes up, at random places
            // in the block. 7 and 48 have no common factor, so a note comes round again only after 48 blocks.
            const auto newNote = noteForBlock (block);
            midi.addEvent (fullVelocityNoteOn (newNote), random.nextInt (blockSize));
            keyDown[(size_t) newNote] = true;

            if (block >= noteLifetimeInBlocks)
            {
                const auto oldNote = noteForBlock (block - noteLifetimeInBlocks);
                midi.addEvent (noteOff (oldNote), random.nextInt (blockSize));
                keyDown[(size_t) oldNote] = false;
            }

            render();
        }

        // Every key still down comes up, then the tails play out (release 0.4 s, longer from above sustain).
        for (int note = 0; note < 128; ++note)
            if (keyDown[(size_t) note])
                midi.addEvent (noteOff (note), 0);

        render();

        const auto tailBlocks = (int) (1.0 * defaultSampleRate / blockSize);

        for (int i = 0; i < tailBlocks; ++i)
            render();
    });

    // The message thread: what the orbit view does, as fast as it can.
    juce::Random random (4242);
    int grabs = 0;
    int snapshotsOfWrongSize = 0;
    int snapshotsOutOfRange = 0;
    const auto start = std::chrono::steady_clock::now();

    while (std::chrono::steady_clock::now() - start < dragTime)
    {
        const auto snapshots = processor.getVoiceSnapshots();

        if (snapshots.size() != (size_t) numVoices)
            ++snapshotsOfWrongSize;

        for (const auto& snapshot : snapshots)
            if (std::abs (snapshot.x) > 1.0f || std::abs (snapshot.y) > 1.0f || std::abs (snapshot.z) > 1.0f
                || ! std::isfinite (snapshot.level))
                ++snapshotsOutOfRange;

        // Mostly real voices, now and then an index without one.
        const auto voice = random.nextInt (numVoices + 2) - 1;

        if (processor.grabVoice (voice))
        {
            ++grabs;

            // A short drag, sometimes past the edges of the cube, then sometimes a second voice at once.
            for (int step = 0; step < 8; ++step)
            {
                processor.setVoiceOrbitPosition (voice, random.nextFloat() * 3.0f - 1.5f,
                                                 random.nextFloat() * 3.0f - 1.5f, random.nextFloat() * 3.0f - 1.5f);
                spin (random.nextInt (2000));
            }

            const auto other = random.nextInt (numVoices);

            if (random.nextBool() && processor.grabVoice (other))
            {
                processor.setVoiceOrbitPosition (other, 0.5f, 0.5f, 0.5f);
                processor.getVoiceSnapshots();
                processor.dropVoice (other);
            }
        }

        processor.dropVoice (voice);
    }

    // Let go of everything, then let the audio thread lift every key and play the tails out.
    for (int i = 0; i < numVoices; ++i)
        processor.dropVoice (i);

    keepPlaying.store (false);
    audioThread.join();

    EXPECT_GT (grabs, 50) << "the test hardly held any voice";
    EXPECT_GT (blocksRendered.load(), 100);
    EXPECT_EQ (nonFiniteBlocks.load(), 0);
    EXPECT_EQ (snapshotsOfWrongSize, 0);
    EXPECT_EQ (snapshotsOutOfRange, 0);

    const auto finalSnapshots = processor.getVoiceSnapshots();
    ASSERT_EQ (finalSnapshots.size(), (size_t) numVoices);

    for (const auto& snapshot : finalSnapshots)
    {
        SCOPED_TRACE ("voice " + juce::String (snapshot.voiceIndex));
        EXPECT_FALSE (snapshot.held);
        EXPECT_FALSE (snapshot.active) << "a note-off was lost: note " << snapshot.noteNumber << " still sounds";
    }
}

//==============================================================================
TEST (VoiceAccessConcurrency, NoteOffRacingTheDropIsNeverLost)
{
    // The key comes up on the audio thread at the moment the view lets go of the voice on the message
    // thread. Whichever way the two interleave, the note must end.
    //
    // Both threads stay alive and set off together every round. Whether the drop came before or after the
    // note-off shows in the level: the voice is still in its attack, so a note-off that found the voice
    // free starts the release inside the note-off block (the level falls), while one that found it held
    // waits for the drop (the level goes on rising). The offset between the two threads is nudged towards
    // the point where the answer flips, which is where the two threads touch the hold flags at once.
    constexpr int blockSize = 32;
    constexpr int iterations = 1000;
    constexpr int note = 60;
    constexpr double offsetStep = 6.0; // spin steps per round
    constexpr int offsetJitter = 40;
    constexpr double maxOffset = 20000.0;

    OskelSynthAudioProcessor processor;
    processor.prepareToPlay (defaultSampleRate, blockSize);

    // Attack 5 ms (220 samples, longer than the up to 128 samples played before each round), release 10 ms
    // (at most 10 / 0.7 ms from above the sustain level). 2048 samples play either out.
    setPlainValue (processor, "attack", 0.005f);
    setPlainValue (processor, "release", 0.01f);
    constexpr int blocksToPlayOut = 2048 / blockSize;

    // Round r: the message thread says go, the audio thread says it has started (the offset counts from
    // there, not from however long the audio thread took to wake), renders the note-off block, says done.
    std::atomic<int> goRound { -1 };
    std::atomic<int> startedRound { -1 };
    std::atomic<int> doneRound { -1 };
    std::atomic<int> audioDelay { 0 };

    std::thread audioThread ([&]
    {
        juce::AudioBuffer<float> audioBuffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (64);

        for (int round = 0; round < iterations; ++round)
        {
            waitUntilAtLeast (goRound, round);

            midi.clear();
            midi.addEvent (noteOff (note), 0);
            startedRound.store (round);
            spin (audioDelay.load());
            processor.processBlock (audioBuffer, midi);
            doneRound.store (round);
        }
    });

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::Random random (777);
    double dropOffset = 0.0; // spin steps the drop waits beyond the audio thread (negative: the audio thread waits)
    int dropsBeforeNoteOff = 0;
    int dropsAfterNoteOff = 0;
    int lostNoteOffs = 0;
    int stuckHolds = 0;
    int firstBadIteration = -1;

    for (int iteration = 0; iteration < iterations; ++iteration)
    {
        // Between rounds the audio thread is parked, so this thread may render in its place.
        renderBlock (processor, buffer, midiWith ({ fullVelocityNoteOn (note) }));
        renderBlocks (processor, buffer, random.nextInt (4));

        const auto voice = findVoicePlaying (processor.getVoiceSnapshots(), note);
        const auto grabbed = voice >= 0 && processor.grabVoice (voice);
        EXPECT_TRUE (grabbed) << "iteration " << iteration;
        const auto levelBefore = snapshotOf (processor, voice).level;

        const auto offset = juce::roundToInt (dropOffset) + random.nextInt (2 * offsetJitter + 1) - offsetJitter;
        audioDelay.store (juce::jmax (0, -offset));
        const auto dropDelay = juce::jmax (0, offset);

        goRound.store (iteration);

        waitUntilAtLeast (startedRound, iteration);

        spin (dropDelay);
        processor.dropVoice (voice);

        waitUntilAtLeast (doneRound, iteration);

        // The step grows with the offset, so the search also finds its way on a machine so busy that the
        // threads meet only a scheduler time slice apart.
        const auto step = juce::jmax (offsetStep, std::abs (dropOffset) * 0.05);
        const auto dropCameFirst = snapshotOf (processor, voice).level < levelBefore;
        (dropCameFirst ? dropsBeforeNoteOff : dropsAfterNoteOff) += 1;
        dropOffset = juce::jlimit (-maxOffset, maxOffset, dropOffset + (dropCameFirst ? step : -step));

        renderBlocks (processor, buffer, blocksToPlayOut);

        const auto snapshot = snapshotOf (processor, voice);
        const auto lost = grabbed && snapshot.active;
        const auto stuck = grabbed && snapshot.held;
        lostNoteOffs += lost ? 1 : 0;
        stuckHolds += stuck ? 1 : 0;

        if ((lost || stuck) && firstBadIteration < 0)
            firstBadIteration = iteration;

        if (lost || stuck)
        {
            // End the stuck note so the next round starts clean, and count on.
            processor.dropVoice (voice);
            renderBlock (processor, buffer, midiWith ({ juce::MidiMessage::allNotesOff (midiChannel) }));
            renderBlocks (processor, buffer, blocksToPlayOut);
        }
    }

    audioThread.join();

    EXPECT_EQ (lostNoteOffs, 0) << "first at iteration " << firstBadIteration;
    EXPECT_EQ (stuckHolds, 0) << "first at iteration " << firstBadIteration;
    EXPECT_EQ (countActive (processor.getVoiceSnapshots()), 0);

    // How often each order happened depends on how busy the machine is, so it is reported, not asserted.
    std::cout << "drops before the note-off " << dropsBeforeNoteOff << ", after " << dropsAfterNoteOff
              << ", final offset " << dropOffset << " spin steps" << std::endl;
}
