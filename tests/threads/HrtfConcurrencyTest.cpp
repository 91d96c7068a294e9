// The headphones synth's HRTF changes while its audio thread plays: the fit runs on its own thread, the
// message thread hands the decoder over and deletes the old one, the audio thread fades between them. Run
// under ThreadSanitizer in CI, where any unsynchronised access between the three fails the test.
#include <gtest/gtest.h>

#include "processor/OskelSynthAudioProcessor.h"
#include "spatial/BinauralDecoder.h"
#include "support/OwnListenerSettings.h"

#include <atomic>
#include <cmath>
#include <thread>

// One step of JUCE's own message loop (the build allows no modal loops).
namespace juce::detail
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

TEST (HrtfChangeConcurrency, AnotherHrtfWhileTheAudioThreadPlaysAndBackAgain)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 128;

    const oskel_test::OwnListenerSettings listener;
    const auto otherHead = listener.anotherHead();

    OskelSynthAudioProcessor processor (Instrument::headphones);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    ASSERT_EQ (processor.getSpatialMode(), SpatialMode::binaural);

    std::atomic<bool> stop { false };
    std::atomic<bool> finite { true };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> buffer (2, blockSize);
                           juce::MidiBuffer midi;

                           while (! stop)
                           {
                               midi.clear();
                               if (blocks % 50 == 0)
                                   midi.addEvent (juce::MidiMessage::noteOn (1, 48 + blocks / 50 % 24, (juce::uint8) 100), 5);

                               processor.processBlock (buffer, midi);

                               for (int ch = 0; ch < 2; ++ch)
                                   for (int i = 0; i < blockSize; ++i)
                                       if (! std::isfinite (buffer.getSample (ch, i)))
                                           finite = false;

                               ++blocks;
                               std::this_thread::sleep_for (std::chrono::microseconds (200));
                           }
                       });

    // The test's thread is the message thread: it chooses, and runs the loop that hands the decoder over.
    const auto changeTo = [&] (const juce::File& sofa)
    {
        processor.chooseHrtf (sofa);
        const auto deadline = juce::Time::getMillisecondCounter() + 120000;

        while ((processor.isHrtfChanging() || processor.getHrtfFile() != sofa)
               && juce::Time::getMillisecondCounter() < deadline)
        {
            while (juce::detail::dispatchNextMessageOnSystemQueue (true)) {}
            juce::Thread::sleep (5);
        }

        // Long enough for the fade to end and the old decoder to be collected.
        const auto settle = juce::Time::getMillisecondCounter() + 1500;
        while (juce::Time::getMillisecondCounter() < settle)
        {
            while (juce::detail::dispatchNextMessageOnSystemQueue (true)) {}
            juce::Thread::sleep (5);
        }
    };

    changeTo (otherHead);
    EXPECT_EQ (processor.getHrtfFile(), otherHead);
    changeTo (BinauralDecoder::defaultSofaFile());
    EXPECT_EQ (processor.getHrtfFile(), BinauralDecoder::defaultSofaFile());

    stop = true;
    audio.join();

    EXPECT_TRUE (finite);
    EXPECT_GT (blocks.load(), 100);
    EXPECT_TRUE (processor.getHrtfChoiceProblem().isEmpty()) << processor.getHrtfChoiceProblem();
}
