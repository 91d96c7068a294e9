// The editor in a host's window: opened, shown, resized and closed again and again while the audio keeps
// running on another thread, as a player does who checks a patch in the middle of a take.
#include "host/HostedPlugin.h"

#include <atomic>
#include <thread>

using namespace host_tests;

class PluginEditor : public testing::TestWithParam<PluginFormatCase>
{
};

TEST_P (PluginEditor, OpensResizesAndClosesFiveTimesWhileAudioRuns)
{
    auto plugin = loadPlugin (GetParam(), 48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 256);

    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> block (2, 256);

            for (int b = 0; ! done.load(); ++b)
            {
                juce::MidiBuffer midi;

                if (b % 40 == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 48 + (b / 40) % 24, (juce::uint8) 100), 0);

                if (b % 40 == 20)
                    midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);

                block.clear();
                plugin->processBlock (block, midi);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 256; ++i)
                        if (! std::isfinite (block.getSample (ch, i)))
                            finite.store (false);

                ++blocks;
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });

    // Sizes inside the editor's limits (980 x 680 to 1500 x 980), its opening size first. Only a format whose
    // hosts may resize the editor gets the others.
    const juce::Rectangle<int> sizes[] { { 1180, 790 }, { 980, 680 }, { 1500, 980 }, { 1234, 801 }, { 1000, 900 } };

    for (const auto& size : sizes)
    {
        SCOPED_TRACE (juce::String (size.getWidth()) + " x " + juce::String (size.getHeight()));

        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);

        editor->setOpaque (true);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        pumpMessages (150);

        if (GetParam().hostResizesEditor)
        {
            editor->setSize (size.getWidth(), size.getHeight());
            pumpMessages (150);
            EXPECT_NEAR (editor->getWidth(), size.getWidth(), 1);
            EXPECT_NEAR (editor->getHeight(), size.getHeight(), 1);
        }

        EXPECT_TRUE (editor->isShowing());

        // The window system's events for it are all handled while it still exists (JUCE's X embedding answers
        // some of them a message later), then it goes as a host closes it: the editor with its embedded view
        // first, its window after.
        pumpMessages (300);
        editor.reset();
        pumpMessages (50);
    }

    done.store (true);
    audio.join();

    EXPECT_GT (blocks.load(), 10);
    EXPECT_TRUE (finite.load());
}

INSTANTIATE_TEST_SUITE_P (Formats, PluginEditor, testing::ValuesIn (formatCases), formatCaseName);
