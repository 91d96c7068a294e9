// The headphones synth follows a head tracker while sixteen voices play and the tracker's datagrams pour in:
// the receiving thread hands each orientation over through an atomic, and the audio thread, which turns the
// field with it, touches no heap, takes no lock of its own and makes no socket call.
#include <gtest/gtest.h>

#include "processor/OskelSynthAudioProcessor.h"
#include "rt/AudioThreadWatch.h"
#include "support/OwnListenerSettings.h"

#include <juce_osc/juce_osc.h>

#include <algorithm>
#include <atomic>
#include <poll.h>
#include <random>
#include <thread>

TEST (HeadTrackingRealtime, TheAudioThreadTurnsWithAFloodOfOscWithoutHeapLockOrSocket)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 64;

    const oskel_test::OwnListenerSettings listener;
    OskelSynthAudioProcessor processor (Instrument::headphones);
    auto& tracking = *processor.getHeadTracking();

    // OSC on a port free now.
    std::mt19937 generator (std::random_device {}());
    auto settings = tracking.getSettings();
    settings.source = ListenerSettings::HeadSource::osc;

    for (int attempt = 0; attempt < 100 && ! tracking.getStatus().contains ("Listening"); ++attempt)
    {
        settings.oscPort = std::uniform_int_distribution<int> (20000, 32000) (generator);
        tracking.setSettings (settings);
    }

    ASSERT_TRUE (tracking.getStatus().contains ("Listening")) << tracking.getStatus();

    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    for (int note = 40; note < 56; ++note)
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), note - 40);
    processor.processBlock (buffer, midi);
    midi.clear();

    // The tracker: the head turning round, some thousand messages a second.
    std::atomic<bool> sending { true };
    std::thread tracker ([&]
    {
        juce::OSCSender sender;

        if (! sender.connect ("127.0.0.1", settings.oscPort))
            return;

        for (int i = 0; sending; ++i)
        {
            sender.send ("/ypr", (float) (i % 360) - 180.0f, 10.0f, 0.0f);
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    audioThreadWatch::reset();
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    std::vector<float> yaws;

    while (yaws.size() < 1500 && juce::Time::getMillisecondCounter() < deadline)
    {
        audioThreadWatch::begin();
        processor.processBlock (buffer, midi);
        audioThreadWatch::end();

        yaws.push_back (tracking.getFacing().yaw);
        std::this_thread::sleep_for (std::chrono::microseconds (300));
    }

    sending = false;
    tracker.join();

    const auto counts = audioThreadWatch::counts();
    EXPECT_EQ (counts.allocationsAndFrees(), 0) << counts.mallocs << " mallocs, " << counts.frees << " frees, "
                                                << counts.news << " news, " << counts.deletes << " deletes";
    EXPECT_EQ (counts.socketCalls, 0);
    // The synthesiser's lock and the keyboard state's (and, with assertions on, its listener check).
    EXPECT_LE (audioThreadWatch::numLockedMutexes(), 3);

    // The watch does see a socket call (the wrapping is linked in).
    audioThreadWatch::reset();
    audioThreadWatch::begin();
    ::poll (nullptr, 0, 0);
    audioThreadWatch::end();
    EXPECT_EQ (audioThreadWatch::counts().socketCalls, 1);

    // The head really turned while it was watched.
    const auto [lowest, highest] = std::minmax_element (yaws.begin(), yaws.end());
    EXPECT_GT (*highest - *lowest, 90.0f);
    EXPECT_TRUE (std::all_of (buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize,
                              [] (float v) { return std::isfinite (v); }));
}
