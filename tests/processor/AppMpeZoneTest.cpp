// The apps' MPE zone: told once on the command line or set by a controller's MPE Configuration Message, kept
// per user and played in again at the next start. Plug-ins keep nothing: their host's MIDI decides.
#include <gtest/gtest.h>

#include "engine/PlayerSettings.h"
#include "processor/OskelSynthAudioProcessor.h"
#include "support/OwnListenerSettings.h"

// One step of JUCE's own message loop (the build allows no modal loops): messages and timers.
namespace juce::detail
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    using Zones = SynthEngine::MpeZones;

    std::unique_ptr<OskelSynthAudioProcessor> makeProcessor (juce::AudioProcessor::WrapperType type)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (type);
        auto processor = std::make_unique<OskelSynthAudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        processor->prepareToPlay (48000.0, 256);
        return processor;
    }

    /** Runs the message loop (the app's timer) until the settings remember `zones`, or for `milliseconds`. */
    bool remembered (Zones zones, int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

        while (! (PlayerSettings::mpeZones() == zones) && juce::Time::getMillisecondCounter() < end)
            if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (5);

        return PlayerSettings::mpeZones() == zones;
    }

    void renderBlock (OskelSynthAudioProcessor& processor, juce::MidiBuffer midi = {})
    {
        juce::AudioBuffer<float> buffer (2, 256);
        processor.processBlock (buffer, midi);
    }
}

TEST (AppMpeZone, TheCommandLineNamesAZoneOrNothing)
{
    struct Case
    {
        juce::StringArray arguments;
        std::optional<Zones> expected;
    };

    const Case cases[] {
        { { "--mpe", "lower" }, Zones { 15, 0 } },
        { { "-x", "--mpe=upper" }, Zones { 0, 15 } },
        { { "--mpe", "off" }, Zones {} },
        { { "--mpe" }, std::nullopt },
        { { "--mpe", "sideways" }, std::nullopt },
        { { "--mpe", "Lower" }, std::nullopt },
        { {}, std::nullopt },
    };

    for (const auto& c : cases)
    {
        const auto zones = PlayerSettings::mpeZonesFromCommandLine (c.arguments);
        EXPECT_EQ (zones.has_value(), c.expected.has_value()) << c.arguments.joinIntoString (" ");

        if (zones && c.expected)
        {
            EXPECT_TRUE (*zones == *c.expected) << c.arguments.joinIntoString (" ");
        }
    }
}

TEST (AppMpeZone, TheAppPlaysInTheRememberedZoneAndRemembersAControllersMessage)
{
    oskel_test::OwnListenerSettings ownSettings;
    EXPECT_TRUE (PlayerSettings::mpeZones() == Zones {}) << "nothing remembered yet";

    // Remembered from an earlier run: the app starts in the lower zone.
    ASSERT_TRUE (PlayerSettings::setMpeZones ({ 15, 0 }));
    auto app = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    renderBlock (*app);
    EXPECT_TRUE (app->engine.getMpeZones() == (Zones { 15, 0 }));

    // A controller sets up an upper zone of 7 members; within a second the app remembers it.
    juce::MidiBuffer mcm;
    mcm.addEvent (juce::MidiMessage::controllerEvent (16, 101, 0), 0);
    mcm.addEvent (juce::MidiMessage::controllerEvent (16, 100, 6), 0);
    mcm.addEvent (juce::MidiMessage::controllerEvent (16, 6, 7), 0);
    renderBlock (*app, mcm);
    EXPECT_TRUE (app->engine.getMpeZones() == (Zones { 7, 7 })) << "the lower zone gave up the channels it shared";

    EXPECT_TRUE (remembered ({ 7, 7 }, 5000));
    app.reset();

    // A plug-in neither starts in the remembered zone nor writes it.
    ASSERT_TRUE (PlayerSettings::setMpeZones ({ 0, 15 }));
    auto plugin = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    renderBlock (*plugin);
    EXPECT_TRUE (plugin->engine.getMpeZones() == Zones {});
    renderBlock (*plugin, mcm);
    EXPECT_FALSE (remembered ({ 7, 7 }, 1500));
}
