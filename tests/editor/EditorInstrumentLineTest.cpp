// The headphones and AmbiX editors are oskelsynth's editor with one small line in the header saying what they
// render; oskelsynth's own header has none. The line sits under the subtitle and touches no control, and it
// follows what the host prepared (the order of the AmbiX bus, the HRTF the headphones could fit).
#include "EditorTestSupport.h"

#include "spatial/BinauralDecoder.h"
#include "support/OwnListenerSettings.h"


using namespace editor_test;

namespace
{
    const juce::String dot (juce::CharPointer_UTF8 ("\xc2\xb7"));

    struct LineCase
    {
        const char* what;
        Instrument instrument;
        juce::AudioChannelSet output;
        juce::String line;
    };
}

TEST (EditorInstrumentLine, SaysWhatEachInstrumentRendersAndOverlapsNothing)
{
    using Set = juce::AudioChannelSet;
    const LineCase cases[] {
        { "oskelsynth", Instrument::oskelsynth, Set::stereo(), {} },
        { "headphones", Instrument::headphones, Set::stereo(), "HEADPHONES " + dot + " MIT KEMAR" },
        { "AmbiX", Instrument::ambix, Set::ambisonic (3), "AMBIX " + dot + " 3RD ORDER" },
        { "AmbiX order 1", Instrument::ambix, Set::ambisonic (1), "AMBIX " + dot + " 1ST ORDER" },
        { "AmbiX in 9 plain channels", Instrument::ambix, Set::discreteChannels (9), "AMBIX " + dot + " 2ND ORDER" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OskelSynthAudioProcessor processor (c.instrument);
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (c.output);
        ASSERT_TRUE (processor.setBusesLayout (layout));
        processor.prepareToPlay (48000.0, 512);

        OskelSynthAudioProcessorEditor editor (processor);
        pumpMessages (600); // the line is looked at again twice a second

        EXPECT_EQ (editor.getRenderedLine(), c.line);

        // Under the subtitle, inside the header band, and clear of every control at every editor size.
        const auto line = OskelSynthAudioProcessorEditor::renderedLineArea();
        EXPECT_GE (line.getY(), 46 + 18);
        EXPECT_LE (line.getBottom(), 22 + 54);

        for (const auto size : { juce::Point<int> (1180, 790), juce::Point<int> (980, 680), juce::Point<int> (1500, 980) })
        {
            editor.setSize (size.x, size.y);

            for (auto* child : editor.getChildren())
            {
                if (child->isVisible())
                {
                    EXPECT_FALSE (child->getBounds().intersects (line))
                        << child->getName() << " at " << child->getBounds().toString();
                }
            }
        }

        processor.releaseResources();
    }
}

TEST (EditorInstrumentLine, AnHrtfThatCannotBeReadIsExplainedAndTheOneInUseStays)
{
    const oskel_test::OwnListenerSettings listener;
    const auto notAHead = listener.file ("not-a-head.sofa");
    ASSERT_TRUE (notAHead.replaceWithText ("this is no SOFA file"));

    OskelSynthAudioProcessor processor (Instrument::headphones);
    processor.prepareToPlay (48000.0, 512);
    OskelSynthAudioProcessorEditor editor (processor);

    auto* hrtfButton = buttonWithText (editor, "HRTF");
    ASSERT_NE (hrtfButton, nullptr);
    EXPECT_TRUE (hrtfButton->isVisible());

    processor.chooseHrtf (notAHead);
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (processor.isHrtfChanging() && juce::Time::getMillisecondCounter() < deadline)
        pumpMessages (50);
    pumpMessages (600);

    ASSERT_FALSE (processor.isHrtfChanging());
    EXPECT_TRUE (processor.getHrtfChoiceProblem().startsWith ("cannot read HRTF file " + notAHead.getFullPathName()))
        << processor.getHrtfChoiceProblem();

    // One line beside the button says why, and the header still names the HRTF in use, which still plays.
    EXPECT_NE (labelWithText (editor, processor.getHrtfChoiceProblem()), nullptr);
    EXPECT_EQ (editor.getRenderedLine(), "HEADPHONES " + dot + " MIT KEMAR");
    EXPECT_EQ (processor.getHrtfFile(), BinauralDecoder::defaultSofaFile());
    EXPECT_EQ (processor.getSpatialMode(), SpatialMode::binaural);
}

TEST (EditorInstrumentLine, OskelsynthsEditorHasNoHrtfButton)
{
    OskelSynthAudioProcessor processor;
    OskelSynthAudioProcessorEditor editor (processor);
    EXPECT_EQ (buttonWithText (editor, "HRTF"), nullptr);
}
