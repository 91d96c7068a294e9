// The headphones instrument following a real head tracker: OSC and OpenTrack datagrams sent to it over the
// loopback turn its output, MrHeadTracker's controllers in its MIDI do too, each axis can be inverted and the
// head recentred, a second instance on a busy port says so and plays on, and all of it is the listener's
// (kept per user, never in the state).
#include <gtest/gtest.h>

#include "support/OwnListenerSettings.h"
#include "tests/processor/ProcessorTestHelpers.h"

#include <juce_osc/juce_osc.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

using namespace processor_test;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 480;

    /** The headphones with a voice of noise held straight ahead, rendering. */
    struct Listener
    {
        Listener()
        {
            setPlainValue (processor, "noise", 1.0f);
            setPlainValue (processor, "cutoff", 20000.0f);
            processor.prepareToPlay (rate, blockSize);

            renderBlock (processor, buffer, midiWith ({ fullVelocityNoteOn (60) }));
            const auto voice = findVoicePlaying (processor.engine.getVoiceSnapshots(), 60);
            EXPECT_TRUE (processor.engine.grabVoice (voice));
            processor.engine.setVoiceOrbitPosition (voice, 0.0f, 0.0f, -1.0f);
        }

        HeadTracking& tracking() { return *processor.getHeadTracking(); }

        /** Renders until the head faces within a degree of a yaw, or five seconds pass. */
        bool renderUntilFacing (float yaw, const std::function<void()>& send = {})
        {
            const auto end = juce::Time::getMillisecondCounterHiRes() + 5000.0;

            while (juce::Time::getMillisecondCounterHiRes() < end)
            {
                if (send)
                    send();

                for (int i = 0; i < 5; ++i)
                    renderBlock (processor, buffer);

                if (std::abs (tracking().getFacing().yaw - yaw) < 1.0f)
                    return true;

                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }

            return false;
        }

        /** How much louder the right ear is than the left above 4 kHz, over the next 0.2 s, in dB. */
        double rightOverLeftUpHigh()
        {
            for (int i = 0; i < 10; ++i) // the decoder's latency and the glide
                renderBlock (processor, buffer);

            double energy[2] {};
            juce::IIRFilter filters[2];

            for (auto& f : filters)
                f.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, 4000.0));

            for (int block = 0; block < 20; ++block)
            {
                renderBlock (processor, buffer);

                for (int ear = 0; ear < 2; ++ear)
                {
                    filters[ear].processSamples (buffer.getWritePointer (ear), blockSize);

                    for (int i = 0; i < blockSize; ++i)
                        energy[ear] += (double) buffer.getSample (ear, i) * buffer.getSample (ear, i);
                }
            }

            return 10.0 * std::log10 (energy[1] / energy[0]);
        }

        /** Chooses a source on a port found free now; the port, or 0. */
        int listenOnAFreePort (ListenerSettings::HeadSource source)
        {
            std::mt19937 generator (std::random_device {}());
            std::uniform_int_distribution<int> ports (20000, 32000);

            for (int attempt = 0; attempt < 100; ++attempt)
            {
                auto settings = tracking().getSettings();
                settings.source = source;
                const auto port = ports (generator);
                settings.oscPort = settings.openTrackPort = port;
                tracking().setSettings (settings);

                if (tracking().getStatus().contains ("Listening"))
                    return port;
            }

            return 0;
        }

        oskel_test::OwnListenerSettings listener; // before the processor, which reads the settings
        OskelSynthAudioProcessor processor { Instrument::headphones };
        juce::AudioBuffer<float> buffer { 2, blockSize };
    };

    /** OpenTrack's datagram: six little-endian doubles, x, y, z in cm, then yaw, pitch, roll in degrees. */
    juce::MemoryBlock openTrackDatagram (double yaw, double pitch, double roll)
    {
        juce::MemoryBlock bytes;
        juce::MemoryOutputStream out (bytes, false);

        for (auto value : { 1.0, 2.0, 3.0, yaw, pitch, roll })
            out.writeDouble (value); // little-endian

        return bytes;
    }
}

TEST (HeadTracking, OscAndOpenTrackDatagramsOnTheLoopbackTurnTheOutput)
{
    Listener listener;
    EXPECT_LT (std::abs (listener.rightOverLeftUpHigh()), 3.0) << "straight ahead at first";

    const auto oscPort = listener.listenOnAFreePort (ListenerSettings::HeadSource::osc);
    ASSERT_NE (oscPort, 0);
    juce::OSCSender sender;
    ASSERT_TRUE (sender.connect ("127.0.0.1", oscPort));

    // The head turned left: the voice in front is heard on the right.
    ASSERT_TRUE (listener.renderUntilFacing (90.0f, [&] { sender.send ("/SceneRotator/ypr", 90.0f, 0.0f, 0.0f); }));
    EXPECT_GT (listener.rightOverLeftUpHigh(), 10.0);

    const auto openTrackPort = listener.listenOnAFreePort (ListenerSettings::HeadSource::openTrack);
    ASSERT_NE (openTrackPort, 0);
    juce::DatagramSocket socket;
    const auto datagram = openTrackDatagram (-90.0, 0.0, 0.0);

    ASSERT_TRUE (listener.renderUntilFacing (-90.0f, [&]
                                             { socket.write ("127.0.0.1", openTrackPort, datagram.getData(), (int) datagram.getSize()); }));
    EXPECT_LT (listener.rightOverLeftUpHigh(), -10.0);
}

TEST (HeadTracking, EachAxisInvertsAndRecentringMakesTheHeadFaceAhead)
{
    Listener listener;
    const auto port = listener.listenOnAFreePort (ListenerSettings::HeadSource::osc);
    ASSERT_NE (port, 0);
    juce::OSCSender sender;
    ASSERT_TRUE (sender.connect ("127.0.0.1", port));
    const auto send = [&] (float yaw, float pitch) { return [&sender, yaw, pitch] { sender.send ("/ypr", yaw, pitch, 0.0f); }; };

    ASSERT_TRUE (listener.renderUntilFacing (30.0f, send (30.0f, 10.0f)));
    EXPECT_NEAR (listener.tracking().getFacing().pitch, 10.0f, 1.0e-3f);

    // The tracker's yaw taken the other way round.
    auto settings = listener.tracking().getSettings();
    settings.invertYaw = true;
    listener.tracking().setSettings (settings);
    ASSERT_TRUE (listener.renderUntilFacing (-30.0f));
    EXPECT_NEAR (listener.tracking().getFacing().pitch, 10.0f, 1.0e-3f);

    // Where the head faces now becomes the front; a later turn counts from there.
    listener.tracking().recentre();
    ASSERT_TRUE (listener.renderUntilFacing (0.0f));
    EXPECT_NEAR (listener.tracking().getFacing().pitch, 0.0f, 1.0e-3f);

    ASSERT_TRUE (listener.renderUntilFacing (-10.0f, send (40.0f, 10.0f)));
}

TEST (HeadTracking, MrHeadTrackersControllersInTheMidiTurnTheHeadWhenChosenOnly)
{
    Listener listener;

    // Yaw +90: 8192 + 4096 as 14 bits, MSB on CC 16, LSB on CC 48.
    const auto yaw90 = midiWith ({ juce::MidiMessage::controllerEvent (1, 16, 96), juce::MidiMessage::controllerEvent (1, 48, 0) });

    auto midi = yaw90;
    listener.processor.processBlock (listener.buffer, midi);
    EXPECT_EQ (listener.tracking().getFacing().yaw, 0.0f) << "not the chosen source: the controllers mean other things";

    auto settings = listener.tracking().getSettings();
    settings.source = ListenerSettings::HeadSource::mrHeadTracker;
    listener.tracking().setSettings (settings);
    EXPECT_EQ (listener.tracking().getStatus(), "MrHeadTracker on the MIDI input");

    midi = yaw90;
    listener.processor.processBlock (listener.buffer, midi);
    EXPECT_NEAR (listener.tracking().getFacing().yaw, 90.0f, 1.0e-3f);
    EXPECT_GT (listener.rightOverLeftUpHigh(), 10.0);
}

TEST (HeadTracking, ASecondInstanceOnABusyPortSaysSoAndPlaysOn)
{
    Listener first;
    const auto port = first.listenOnAFreePort (ListenerSettings::HeadSource::osc);
    ASSERT_NE (port, 0);

    // The same listener's settings: the second instance asks for the port the first one holds.
    OskelSynthAudioProcessor second (Instrument::headphones);
    EXPECT_EQ (second.getHeadTracking()->getStatus(), "OSC: Port " + juce::String (port) + " is busy");

    second.prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    renderBlock (second, buffer, midiWith ({ fullVelocityNoteOn (64) }));

    for (int i = 0; i < 10; ++i)
        renderBlock (second, buffer);

    EXPECT_TRUE (allFinite (buffer));
    EXPECT_GT (peakOf (buffer), 1.0e-3f);
}

TEST (HeadTracking, TheTrackerIsTheListenersKeptPerUserAndNeverInThePatch)
{
    oskel_test::OwnListenerSettings listener;
    EXPECT_EQ (ListenerSettings::headTracker(), ListenerSettings::HeadTracker {});

    ListenerSettings::HeadTracker chosen;
    chosen.source = ListenerSettings::HeadSource::openTrack;
    chosen.oscPort = 9100;
    chosen.openTrackPort = 4343;
    chosen.invertPitch = true;
    ASSERT_TRUE (ListenerSettings::setHeadTracker (chosen));
    EXPECT_EQ (ListenerSettings::headTracker(), chosen);

    {
        OskelSynthAudioProcessor headphones (Instrument::headphones);
        EXPECT_EQ (headphones.getHeadTracking()->getSettings(), chosen);

        juce::MemoryBlock state;
        headphones.getStateInformation (state);
        EXPECT_FALSE (state.toString().containsIgnoreCase ("4343"));
        EXPECT_FALSE (state.toString().containsIgnoreCase ("opentrack"));
    }

    // What cannot be understood is the default, the rest is kept.
    ListenerSettings::settingsFile().replaceWithText (
        "<LISTENER><HEADTRACKER source=\"banana\" oscPort=\"99999\" openTrackPort=\"-4\" invert=\"yaw sideways\"/></LISTENER>");
    ListenerSettings::HeadTracker expected;
    expected.invertYaw = true;
    EXPECT_EQ (ListenerSettings::headTracker(), expected);

    // Only the headphones track a head.
    EXPECT_EQ (OskelSynthAudioProcessor (Instrument::oskelsynth).getHeadTracking(), nullptr);
    EXPECT_EQ (OskelSynthAudioProcessor (Instrument::ambix).getHeadTracking(), nullptr);
}
