// The listener chooses another HRTF while the headphones synth plays sixteen voices: the file is read and
// fitted off the audio thread, and the audio thread fades over to the new decoder without touching the heap,
// without a lock of its own and without reading a file.
#include <gtest/gtest.h>

#include "processor/OskelSynthAudioProcessor.h"
#include "rt/AudioThreadWatch.h"
#include "spatial/BinauralDecoder.h"
#include "support/OwnListenerSettings.h"


// One step of JUCE's own message loop (the build allows no modal loops).
namespace juce::detail
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

TEST (HrtfChangeRealtime, TheAudioThreadFadesToAnotherHrtfWithoutHeapLockOrFile)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 64;

    // The listener's settings, and a second SOFA file (the default under another name, so it is read and
    // fitted anew), in a folder of the test's own.
    const oskel_test::OwnListenerSettings listener;
    const auto otherHead = listener.anotherHead();

    OskelSynthAudioProcessor processor (Instrument::headphones);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    ASSERT_EQ (processor.getSpatialMode(), SpatialMode::binaural);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    // Sixteen voices, held.
    for (int note = 40; note < 56; ++note)
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), note - 40);
    processor.processBlock (buffer, midi);
    midi.clear();

    processor.chooseHrtf (otherHead);
    ASSERT_TRUE (processor.isHrtfChanging());

    audioThreadWatch::reset();
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    int blocksAfterTheChange = 0;

    // The test's thread is both the message thread (between blocks) and the audio thread (inside them, watched).
    while (blocksAfterTheChange < 200 && juce::Time::getMillisecondCounter() < deadline)
    {
        while (juce::detail::dispatchNextMessageOnSystemQueue (true)) {}

        if (! processor.isHrtfChanging() && processor.getHrtfFile() == otherHead)
            ++blocksAfterTheChange;

        audioThreadWatch::begin();
        processor.processBlock (buffer, midi);
        audioThreadWatch::end();

        juce::Thread::sleep (1);
    }

    ASSERT_EQ (blocksAfterTheChange, 200) << "the new HRTF never played: " << processor.getHrtfChoiceProblem();
    EXPECT_TRUE (processor.getHrtfChoiceProblem().isEmpty());
    EXPECT_EQ (processor.getLatencySamples(), BinauralDecoder::blockSize);

    const auto counts = audioThreadWatch::counts();
    EXPECT_EQ (counts.allocationsAndFrees(), 0) << counts.mallocs << " mallocs, " << counts.frees << " frees, "
                                                << counts.news << " news, " << counts.deletes << " deletes";
    // The synthesiser's lock and the keyboard state's (and, with assertions on, its listener check).
    EXPECT_LE (audioThreadWatch::numLockedMutexes(), 3);
    EXPECT_GT (buffer.getMagnitude (0, 0, blockSize), 0.0f);
}
