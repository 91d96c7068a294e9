// What the audio thread does inside processBlock, counted call by call, while the synth is played as hard as a
// host can play it: every voice sounding and new notes stealing from them, note-offs, pitch wheel, the mod wheel
// and the sustain pedal, all-notes-off, keys pressed on the on-screen keyboard from another thread, and every
// parameter moved from yet another thread. The audio thread must not touch the heap at all (no malloc, calloc,
// realloc or free, no operator new or delete of any form) and must lock nothing but the framework's own locks:
//   - the synthesiser's lock, held for the whole rendered block;
//   - the keyboard state's lock, taken once per block to merge the on-screen keyboard's notes into the MIDI;
//   - in builds with JUCE's assertions on, a try-lock (never a wait) in the keyboard state's listener list, its
//     check that listeners are not called from two threads at once: once for every note-on and note-off in the
//     incoming MIDI, which the keyboard state records for the on-screen keyboard to show.
// Voice stealing used to free and allocate the framework's list of candidate voices on every stolen note; the
// synth's own stealing keeps that list's storage, so a steal costs no heap call now either.
#include <gtest/gtest.h>

#include "processor/OskelSynthAudioProcessor.h"
#include "rt/AudioThreadWatch.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int numVoices = 16;

    // At least this many blocks (8 s of audio), and on until the other two threads have done enough, so that a
    // slow or busy machine still gives the keyboard and the knobs their turn while audio renders.
    constexpr int minBlocks = 1500;
    constexpr int maxBlocks = 40000;
    constexpr int minKeyboardNotes = 200;
    constexpr int minParameterChanges = 500;

    // More keys down than there are voices: every voice stays busy, so new notes must steal.
    constexpr int keysKeptDown = 24;

    // A host reserves its MIDI buffer before audio starts (as a device callback must), so that neither its own
    // events nor the notes the keyboard state merges in make it grow on the audio thread.
    constexpr size_t hostMidiBytes = 16384;

    // The synthesiser's main lock is protected; a derived name reaches it as a pointer to member.
    struct SynthesiserLock : juce::Synthesiser
    {
        static const juce::CriticalSection& of (const juce::Synthesiser& synth)
        {
            return synth.*(&SynthesiserLock::lock);
        }
    };

    template <typename Object>
    bool liesInside (const void* address, const Object& object)
    {
        const auto* begin = reinterpret_cast<const char*> (&object);
        const auto* p = static_cast<const char*> (address);
        return p >= begin && p < begin + sizeof (Object);
    }

    std::vector<audioThreadWatch::LockedMutex> lockedMutexes()
    {
        std::vector<audioThreadWatch::LockedMutex> result;

        for (int i = 0; i < audioThreadWatch::numLockedMutexes(); ++i)
            result.push_back (audioThreadWatch::lockedMutex (i));

        return result;
    }

    std::string describe (const audioThreadWatch::Counts& counts)
    {
        return std::to_string (counts.mallocs) + " malloc-family calls, " + std::to_string (counts.frees) + " frees, "
             + std::to_string (counts.news) + " news, " + std::to_string (counts.deletes) + " deletes";
    }

    /** Runs `work` on its own thread over and over, a little apart, until destroyed. */
    class BusyThread
    {
    public:
        explicit BusyThread (std::function<void()> workToRepeat)
            : work (std::move (workToRepeat)),
              thread ([this]
              {
                  while (! stop.load())
                  {
                      work();
                      rounds.fetch_add (1);
                      std::this_thread::sleep_for (std::chrono::microseconds (200));
                  }
              })
        {
        }

        ~BusyThread()
        {
            stop.store (true);
            thread.join();
        }

        int roundsDone() const { return rounds.load(); }

    private:
        std::function<void()> work;
        std::atomic<bool> stop { false };
        std::atomic<int> rounds { 0 };
        std::thread thread;
    };

    //==============================================================================
    // One way into the heap and out again, and what the watch must count for it.
    struct HeapRoundTrip
    {
        const char* name;
        void (*run)();
        int mallocs, frees, news, deletes;
    };

    // Test names and failure messages show the case's name, not its bytes.
    void PrintTo (const HeapRoundTrip& roundTrip, std::ostream* os) { *os << roundTrip.name; }

    // Results go through a volatile pointer, so the compiler cannot drop an allocation that nothing uses.
    void* volatile kept = nullptr;

    const HeapRoundTrip heapRoundTrips[] = {
        { "Malloc", [] { kept = std::malloc (32); std::free (kept); }, 1, 1, 0, 0 },
        { "Calloc", [] { kept = std::calloc (4, 8); std::free (kept); }, 1, 1, 0, 0 },
        { "Realloc", [] { kept = std::realloc (nullptr, 16); kept = std::realloc (kept, 4096); std::free (kept); }, 2, 1, 0, 0 },
        { "AlignedAlloc", [] { kept = std::aligned_alloc (64, 128); std::free (kept); }, 1, 1, 0, 0 },
        { "PosixMemalign", [] { void* p = nullptr; if (posix_memalign (&p, 64, 128) == 0) kept = p; std::free (kept); }, 1, 1, 0, 0 },
        { "FreeOfNull", [] { kept = nullptr; std::free (kept); }, 0, 0, 0, 0 },
        { "New", [] { kept = ::operator new (64); ::operator delete (kept); }, 0, 0, 1, 1 },
        { "NewArray", [] { kept = ::operator new[] (64); ::operator delete[] (kept); }, 0, 0, 1, 1 },
        { "SizedDelete", [] { kept = ::operator new (64); ::operator delete (kept, 64); }, 0, 0, 1, 1 },
        { "SizedDeleteArray", [] { kept = ::operator new[] (64); ::operator delete[] (kept, 64); }, 0, 0, 1, 1 },
        { "NothrowNew", [] { kept = ::operator new (64, std::nothrow); ::operator delete (kept, std::nothrow); }, 0, 0, 1, 1 },
        { "NothrowNewArray", [] { kept = ::operator new[] (64, std::nothrow); ::operator delete[] (kept, std::nothrow); }, 0, 0, 1, 1 },
        { "AlignedNew", [] { kept = ::operator new (64, std::align_val_t (64)); ::operator delete (kept, std::align_val_t (64)); }, 0, 0, 1, 1 },
        { "AlignedNewArray", [] { kept = ::operator new[] (64, std::align_val_t (64)); ::operator delete[] (kept, std::align_val_t (64)); }, 0, 0, 1, 1 },
        { "AlignedSizedDelete", [] { kept = ::operator new (64, std::align_val_t (64)); ::operator delete (kept, 64, std::align_val_t (64)); }, 0, 0, 1, 1 },
        { "AlignedNothrowNew", [] { kept = ::operator new (64, std::align_val_t (64), std::nothrow); ::operator delete (kept, std::align_val_t (64), std::nothrow); }, 0, 0, 1, 1 },
        { "DeleteOfNull", [] { kept = nullptr; ::operator delete (kept); }, 0, 0, 0, 0 },
        // Inside the standard library: a vector's first element and its destruction.
        { "StdVector", [] { std::vector<int> v; v.push_back (1); kept = v.data(); }, 0, 0, 1, 1 },
        // Inside JUCE: an array's storage growing once and given back.
        { "JuceArray", [] { juce::Array<int> a; a.add (1); kept = a.data(); }, 1, 1, 0, 0 },
    };

    class WatchCountsHeapCalls : public ::testing::TestWithParam<HeapRoundTrip>
    {
    };
}

//==============================================================================
// Without these the real test could pass because nothing is being counted at all.
TEST_P (WatchCountsHeapCalls, OfTheWatchedThreadOnly)
{
    const auto& trip = GetParam();

    audioThreadWatch::reset();
    audioThreadWatch::begin();
    trip.run();
    audioThreadWatch::end();

    std::thread other (trip.run);
    other.join();
    trip.run(); // after end(): not counted

    const auto counts = audioThreadWatch::counts();
    EXPECT_EQ (counts.mallocs, trip.mallocs);
    EXPECT_EQ (counts.frees, trip.frees);
    EXPECT_EQ (counts.news, trip.news);
    EXPECT_EQ (counts.deletes, trip.deletes);
    EXPECT_EQ (counts.mutexLocks + counts.mutexTryLocks, 0);
}

INSTANTIATE_TEST_SUITE_P (EveryEntryPoint, WatchCountsHeapCalls, ::testing::ValuesIn (heapRoundTrips),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (RealtimeSafety, WatchRecordsEachMutexOfTheWatchedThreadWithItsLocksAndTryLocks)
{
    juce::CriticalSection juceMutex;
    std::mutex standardMutex;

    audioThreadWatch::reset();
    audioThreadWatch::begin();
    juceMutex.enter();
    juceMutex.exit();
    juceMutex.enter();
    juceMutex.exit();
    (void) juceMutex.tryEnter();
    juceMutex.exit();
    standardMutex.lock();
    standardMutex.unlock();
    audioThreadWatch::end();

    std::thread other ([&]
    {
        const juce::ScopedLock lock (juceMutex);
        const std::lock_guard<std::mutex> guard (standardMutex);
    });
    other.join();

    const auto counts = audioThreadWatch::counts();
    EXPECT_EQ (counts.mutexLocks, 3);
    EXPECT_EQ (counts.mutexTryLocks, 1);
    EXPECT_EQ (counts.allocationsAndFrees(), 0);

    const auto mutexes = lockedMutexes();
    ASSERT_EQ (mutexes.size(), 2u);
    EXPECT_TRUE (liesInside (mutexes[0].address, juceMutex));
    EXPECT_EQ (mutexes[0].locks, 2);
    EXPECT_EQ (mutexes[0].tryLocks, 1);
    EXPECT_TRUE (liesInside (mutexes[1].address, standardMutex));
    EXPECT_EQ (mutexes[1].locks, 1);
    EXPECT_EQ (mutexes[1].tryLocks, 0);
}

TEST (RealtimeSafety, WatchRecordsALockThatWaitedForAnotherThread)
{
    juce::CriticalSection mutex;
    std::atomic<bool> held { false };

    std::thread holder ([&]
    {
        const juce::ScopedLock lock (mutex);
        held = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    });

    while (! held)
        std::this_thread::yield();

    audioThreadWatch::reset();
    audioThreadWatch::begin();
    mutex.enter(); // waits for the holder
    mutex.enter(); // ours already: no wait
    mutex.exit();
    mutex.exit();
    audioThreadWatch::end();
    holder.join();

    const auto mutexes = lockedMutexes();
    ASSERT_EQ (mutexes.size(), 1u);
    EXPECT_EQ (mutexes[0].locks, 2);
    EXPECT_EQ (mutexes[0].waits, 1);
}

//==============================================================================
// The orbit view reads every voice at each repaint, and holds, drags and lets go of one with the mouse. The
// audio thread holds the synthesiser's lock for a whole block; had the view's calls taken that lock too, the
// audio thread would find it taken by the message thread between blocks and wait for it, and a message thread
// preempted while it held the lock would stall the audio for as long.
TEST (RealtimeSafety, OrbitViewCallsNeverMakeTheAudioThreadWait)
{
    constexpr int numBlocks = 3000;

    OskelSynthAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (hostMidiBytes);

    for (int i = 0; i < numVoices; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1, 40 + i, (juce::uint8) 100), 0);

    processor.processBlock (buffer, midi);
    midi.clear();

    // The message thread as the orbit view drives it, flat out, with no pause between calls.
    std::atomic<bool> stop { false };
    std::atomic<int> viewRounds { 0 };
    std::thread messageThread ([&]
    {
        for (int round = 0; ! stop; ++round)
        {
            const auto voice = round % numVoices;
            const auto snapshots = processor.getVoiceSnapshots();

            if (processor.grabVoice (voice))
            {
                processor.setVoiceOrbitPosition (voice, snapshots[(size_t) voice].x, 0.5f, -0.5f);
                processor.dropVoice (voice);
            }

            viewRounds.fetch_add (1);
        }
    });

    const auto* synthLock = static_cast<const void*> (&SynthesiserLock::of (processor.engine.synth));
    audioThreadWatch::reset();

    for (int block = 0; block < numBlocks; ++block)
    {
        audioThreadWatch::begin();
        processor.processBlock (buffer, midi);
        audioThreadWatch::end();
    }

    stop = true;
    messageThread.join();

    int synthLockWaits = 0;

    for (const auto& mutex : lockedMutexes())
        if (mutex.address == synthLock)
            synthLockWaits = mutex.waits;

    std::cout << numBlocks << " blocks beside " << viewRounds.load() << " rounds of the orbit view's calls: "
              << synthLockWaits << " waits for the synthesiser's lock" << std::endl;

    EXPECT_GT (viewRounds.load(), numBlocks) << "the view's calls hardly ran beside the audio";
    EXPECT_EQ (synthLockWaits, 0) << "the audio thread waited for the synthesiser's lock while the view held it";
}

//==============================================================================
TEST (RealtimeSafety, ProcessBlockNeverTouchesTheHeapAndLocksOnlyTheFrameworksOwnLocks)
{
    OskelSynthAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);

    // The editor's on-screen keyboard, listening to the keyboard state as it does in the open editor.
    juce::MidiKeyboardComponent onScreenKeyboard (processor.keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard);

    // Which mutex the keyboard state's listener list try-locks when it calls its listeners (only in builds with
    // JUCE's assertions on): learnt from one note fed to the keyboard state here, on the message thread. That
    // note also gives the list the room it needs to call its listeners, which it keeps from then on; that the
    // very first note after the keyboard opens may arrive on the audio thread is a test of its own below.
    audioThreadWatch::reset();
    audioThreadWatch::begin();
    processor.keyboardState.processNextMidiEvent (juce::MidiMessage::noteOn (1, 60, 0.5f));
    processor.keyboardState.processNextMidiEvent (juce::MidiMessage::noteOff (1, 60));
    audioThreadWatch::end();

    const void* listenerCheckMutex = nullptr;

    for (const auto& mutex : lockedMutexes())
        if (mutex.locks == 0 && mutex.tryLocks == 2)
            listenerCheckMutex = mutex.address;

    ASSERT_LE (audioThreadWatch::numLockedMutexes(), 1) << "the keyboard state's listener call took more locks than its check";

    const auto* synthLock = static_cast<const void*> (&SynthesiserLock::of (processor.engine.synth));

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (hostMidiBytes);

    juce::Random random (1234);
    std::vector<std::pair<int, int>> keysDown; // (channel, note), oldest first
    bool pedalDown = false;

    int blocksWithEveryVoiceSounding = 0;
    int stealsForced = 0;         // notes arriving at a block's first sample while all 16 voices sound
    int stolenNotesHeard = 0;     // of those, notes that no voice played before and one plays after the block
    int keyboardNotesMerged = 0;  // events the keyboard state added to the host's MIDI on the audio thread

    // The on-screen keyboard: the user presses a key, and lets go of the oldest of the three down.
    std::vector<int> keyboardNotes;
    juce::Random keyboardRandom (99);
    BusyThread keyboardPlayer ([&]
    {
        const auto note = 48 + keyboardRandom.nextInt (17);
        processor.keyboardState.noteOn (1, note, 0.8f);
        keyboardNotes.push_back (note);

        if (keyboardNotes.size() > 3)
        {
            processor.keyboardState.noteOff (1, keyboardNotes.front(), 0.0f);
            keyboardNotes.erase (keyboardNotes.begin());
        }
    });

    // Knobs turned and automation written, every parameter anywhere in its range.
    const auto& parameters = processor.getParameters();
    juce::Random knobRandom (4321);
    BusyThread knobTurner ([&]
    {
        parameters[knobRandom.nextInt (parameters.size())]->setValueNotifyingHost (knobRandom.nextFloat());
    });

    audioThreadWatch::reset();
    int block = 0;

    for (; block < maxBlocks; ++block)
    {
        if (block >= minBlocks && keyboardPlayer.roundsDone() >= minKeyboardNotes
            && knobTurner.roundsDone() >= minParameterChanges)
            break;

        std::set<int> notesSoundingBefore;
        int voicesSounding = 0;

        for (const auto& snapshot : processor.getVoiceSnapshots())
        {
            if (snapshot.active)
            {
                ++voicesSounding;
                notesSoundingBefore.insert (snapshot.noteNumber);
            }
        }

        const auto everyVoiceSounding = voicesSounding == numVoices;

        if (everyVoiceSounding)
            ++blocksWithEveryVoiceSounding;

        // The host's events for this block, written before the callback as a host does. The first new note
        // comes at the block's first sample, before any voice has rendered a sample of this block and could
        // have ended its release: with every voice sounding, it has to steal one.
        midi.clear();
        int forcedNote = -1;

        for (int i = 0; i < 3; ++i)
        {
            const auto channel = 1 + random.nextInt (4);
            const auto note = 24 + random.nextInt (80);
            midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) (1 + random.nextInt (127))),
                           i == 0 ? 0 : random.nextInt (blockSize));
            keysDown.push_back ({ channel, note });

            if (i == 0 && everyVoiceSounding)
            {
                ++stealsForced;

                if (notesSoundingBefore.count (note) == 0)
                    forcedNote = note;
            }
        }

        while ((int) keysDown.size() > keysKeptDown)
        {
            const auto index = (size_t) random.nextInt ((int) keysDown.size() - 3); // not this block's own notes
            const auto [channel, note] = keysDown[index];
            midi.addEvent (juce::MidiMessage::noteOff (channel, note, (juce::uint8) random.nextInt (128)),
                           random.nextInt (blockSize));
            keysDown.erase (keysDown.begin() + (std::ptrdiff_t) index);
        }

        midi.addEvent (juce::MidiMessage::pitchWheel (1 + random.nextInt (4), random.nextInt (16384)), random.nextInt (blockSize));
        midi.addEvent (juce::MidiMessage::controllerEvent (1 + random.nextInt (4), 1, random.nextInt (128)), random.nextInt (blockSize));

        // How the notes are touched: pressure per channel and per key, slide, and now and then a bend range
        // (RPN 0) or an MPE zone coming and going (the MPE Configuration Message, RPN 6 on channel 1).
        midi.addEvent (juce::MidiMessage::channelPressureChange (1 + random.nextInt (4), random.nextInt (128)), random.nextInt (blockSize));
        midi.addEvent (juce::MidiMessage::aftertouchChange (1 + random.nextInt (4), 24 + random.nextInt (80), random.nextInt (128)),
                       random.nextInt (blockSize));
        midi.addEvent (juce::MidiMessage::controllerEvent (1 + random.nextInt (4), 74, random.nextInt (128)), random.nextInt (blockSize));

        if (block % 50 == 25)
        {
            const auto channel = block % 100 == 25 ? 1 + random.nextInt (4) : 1;
            const auto parameterNumber = block % 100 == 25 ? 0 : 6;
            const auto at = random.nextInt (blockSize);
            midi.addEvent (juce::MidiMessage::controllerEvent (channel, 101, 0), at);
            midi.addEvent (juce::MidiMessage::controllerEvent (channel, 100, parameterNumber), at);
            midi.addEvent (juce::MidiMessage::controllerEvent (channel, 6, random.nextInt (parameterNumber == 6 ? 16 : 49)), at);
        }

        if (block % 40 == 10)
        {
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, pedalDown ? 0 : 127), random.nextInt (blockSize));
            pedalDown = ! pedalDown;
        }

        // Only with the pedal up: JUCE's allNotesOff forgets the pedal without telling the voices, and a later
        // note-off then trips the synthesiser's own consistency assertion.
        if (block % 400 == 390 && ! pedalDown)
        {
            midi.addEvent (juce::MidiMessage::allNotesOff (1), blockSize - 1);
            keysDown.erase (std::remove_if (keysDown.begin(), keysDown.end(), [] (const auto& key) { return key.first == 1; }),
                            keysDown.end());
        }

        const auto hostEvents = midi.getNumEvents();

        audioThreadWatch::begin();
        processor.processBlock (buffer, midi);
        audioThreadWatch::end();

        keyboardNotesMerged += midi.getNumEvents() - hostEvents;

        if (forcedNote >= 0)
            for (const auto& snapshot : processor.getVoiceSnapshots())
                if (snapshot.active && snapshot.noteNumber == forcedNote)
                {
                    ++stolenNotesHeard;
                    break;
                }
    }

    const auto counts = audioThreadWatch::counts();
    const auto mutexes = lockedMutexes();

    std::cout << "processBlock over " << block << " blocks, " << stealsForced << " notes stealing a voice ("
              << stolenNotesHeard << " of them new notes heard after their block), "
              << keyboardNotesMerged << " keyboard notes merged, " << knobTurner.roundsDone()
              << " parameter changes: " << describe (counts) << ", " << counts.mutexLocks << " mutex locks, "
              << counts.mutexTryLocks << " mutex try-locks" << std::endl;

    // The run must really have been the hard case: all voices busy, new notes taking them over, the on-screen
    // keyboard's notes reaching the audio thread and the knobs moving all along.
    EXPECT_LT (block, maxBlocks) << "the keyboard or knob thread hardly ran";
    EXPECT_GT (blocksWithEveryVoiceSounding, block / 2);
    EXPECT_GT (stealsForced, block / 2);
    EXPECT_GT (stolenNotesHeard, stealsForced / 2);
    EXPECT_GT (keyboardNotesMerged, 100);

    EXPECT_EQ (counts.allocationsAndFrees(), 0) << describe (counts) << " (OSKEL_RT_TRAP=1 under gdb stops at the first)";

    // Which mutexes the audio thread took, and whose they are.
    bool sawSynthLock = false;
    bool sawKeyboardLock = false;

    for (const auto& mutex : mutexes)
    {
        const auto isSynthLock = mutex.address == synthLock;
        const auto isKeyboardLock = liesInside (mutex.address, processor.keyboardState);
        const auto isListenerCheck = mutex.address == listenerCheckMutex;

        std::cout << "  mutex " << mutex.address << ": " << mutex.locks << " locks, " << mutex.tryLocks << " try-locks - "
                  << (isSynthLock ? "the synthesiser's lock"
                      : isKeyboardLock ? "the keyboard state's lock"
                      : isListenerCheck ? "the keyboard state's listener-list check"
                      : "unknown") << std::endl;

        EXPECT_TRUE (isSynthLock || isKeyboardLock || isListenerCheck)
            << "processBlock locked a mutex at " << mutex.address << " that is not one of the framework's own";

        if (isListenerCheck)
        {
            EXPECT_EQ (mutex.locks, 0) << "the listener-list check only ever try-locks";
        }

        sawSynthLock = sawSynthLock || (isSynthLock && mutex.locks > 0);
        sawKeyboardLock = sawKeyboardLock || (isKeyboardLock && mutex.locks > 0);
    }

    // Proof that the wrapping saw the locks we know are taken.
    EXPECT_TRUE (sawSynthLock);
    EXPECT_TRUE (sawKeyboardLock);
}

// The editor opens, its on-screen keyboard starts listening to the keyboard state, and the first note the
// keyboard state sees comes from a MIDI device, on the audio thread, before anyone has clicked a key.
TEST (RealtimeSafety, TheFirstNoteAfterTheOnScreenKeyboardOpensTouchesNoHeap)
{
    OskelSynthAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);

    juce::MidiKeyboardComponent onScreenKeyboard (processor.keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (hostMidiBytes);

    audioThreadWatch::reset();
    bool keyboardSawTheNote = false;

    for (int block = 0; block < 4; ++block)
    {
        midi.clear();

        if (block == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        if (block == 2)
            midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);

        audioThreadWatch::begin();
        processor.processBlock (buffer, midi);
        audioThreadWatch::end();

        if (block == 0)
            keyboardSawTheNote = processor.keyboardState.isNoteOn (1, 60);
    }

    EXPECT_TRUE (keyboardSawTheNote);
    EXPECT_FALSE (processor.keyboardState.isNoteOn (1, 60));
    EXPECT_EQ (audioThreadWatch::counts().allocationsAndFrees(), 0)
        << describe (audioThreadWatch::counts()) << " (OSKEL_RT_TRAP=1 under gdb stops at the first)";
}
