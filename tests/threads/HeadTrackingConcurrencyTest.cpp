// The headphones synth follows a head tracker while its audio thread plays: the tracker's datagrams are read on
// the receiver's own thread, the listener changes the source, the inversions and the front on the message
// thread, and the audio thread turns the field with whatever it loads. Run under ThreadSanitizer in CI, where
// any unsynchronised access between the four fails the test.
#include <gtest/gtest.h>

#include "processor/OskelSynthAudioProcessor.h"
#include "support/OwnListenerSettings.h"

#include <juce_osc/juce_osc.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

TEST (HeadTrackingConcurrency, TheListenerChangesTheTrackerWhileItsDatagramsArriveAndTheAudioPlays)
{
    constexpr int blockSize = 128;

    const oskel_test::OwnListenerSettings listener;
    OskelSynthAudioProcessor processor (Instrument::headphones);
    auto& tracking = *processor.getHeadTracking();
    processor.prepareToPlay (48000.0, blockSize);

    // OSC on a port free now.
    std::mt19937 generator (std::random_device {}());
    auto osc = tracking.getSettings();
    osc.source = ListenerSettings::HeadSource::osc;

    for (int attempt = 0; attempt < 100 && ! tracking.getStatus().contains ("Listening"); ++attempt)
    {
        osc.oscPort = std::uniform_int_distribution<int> (20000, 32000) (generator);
        tracking.setSettings (osc);
    }

    ASSERT_TRUE (tracking.getStatus().contains ("Listening")) << tracking.getStatus();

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

                               // MrHeadTracker's yaw, for when it is the source.
                               midi.addEvent (juce::MidiMessage::controllerEvent (1, 16, blocks % 128), 7);

                               processor.processBlock (buffer, midi);

                               for (int ch = 0; ch < 2; ++ch)
                                   for (int i = 0; i < blockSize; ++i)
                                       if (! std::isfinite (buffer.getSample (ch, i)))
                                           finite = false;

                               ++blocks;
                               std::this_thread::sleep_for (std::chrono::microseconds (200));
                           }
                       });

    std::thread tracker ([&]
                         {
                             juce::OSCSender sender;

                             if (! sender.connect ("127.0.0.1", osc.oscPort))
                                 return;

                             for (int i = 0; ! stop; ++i)
                             {
                                 sender.send ("/ypr", (float) (i % 360) - 180.0f, 20.0f, -10.0f);
                                 std::this_thread::sleep_for (std::chrono::microseconds (300));
                             }
                         });

    // The test's thread is the listener's: sources, inversions and the front, over and over.
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;

    for (int round = 0; round < 40 && juce::Time::getMillisecondCounter() < deadline; ++round)
    {
        auto settings = osc;
        settings.source = round % 4 == 1 ? ListenerSettings::HeadSource::mrHeadTracker
                        : round % 4 == 3 ? ListenerSettings::HeadSource::parameters
                                         : ListenerSettings::HeadSource::osc;
        settings.invertYaw = round % 2 == 0;
        settings.invertRoll = round % 3 == 0;
        tracking.setSettings (settings);

        for (int i = 0; i < 5; ++i)
        {
            tracking.recentre();
            [[maybe_unused]] const auto facing = tracking.getFacing();
            [[maybe_unused]] const auto status = tracking.getStatus();
            std::this_thread::sleep_for (std::chrono::milliseconds (4));
        }
    }

    stop = true;
    audio.join();
    tracker.join();

    EXPECT_TRUE (finite);
    EXPECT_GT (blocks.load(), 100);
}
