// The headphones editor's head tracker row: the source, the port of OSC or OpenTrack, the inversions, recentre
// and the status, all handed to the processor's head tracking and remembered for the listener. The oskelsynth
// and AmbiX editors have no such row and keep their sizes and places; the headphones editor is the same
// editor with the row pushed in under the header.
#include "EditorTestSupport.h"

#include "engine/ListenerSettings.h"
#include "support/OwnListenerSettings.h"
#include "tracking/HeadTrackerReceivers.h"

#include <random>
#include <set>

using namespace editor_test;

namespace
{
    using HeadSource = ListenerSettings::HeadSource;

    constexpr int rowHeight = 34;

    /** A UDP port from 20000 to 32000 that nothing holds now (on every interface), other than those given. */
    int freeUdpPort (const std::set<int>& taken = {})
    {
        std::mt19937 generator (std::random_device {}());
        std::uniform_int_distribution<int> ports (20000, 32000);

        for (int attempt = 0; attempt < 200; ++attempt)
        {
            const auto port = ports (generator);
            SharedOrientation unused;
            OscOrientationReceiver probe (unused);

            if (taken.count (port) == 0 && probe.listen (port))
                return port;
        }

        return 0;
    }

    /** Typing into a label's editor as a player does (the editor's input restrictions apply), then return. */
    void typeInto (juce::Label& field, const juce::String& typed)
    {
        field.showEditor();
        auto* textEditor = field.getCurrentTextEditor();
        ASSERT_NE (textEditor, nullptr);
        textEditor->selectAll();
        textEditor->insertTextAtCaret (typed);
        field.hideEditor (false);
    }

    juce::ToggleButton* toggleWithText (juce::Component& parent, const juce::String& text)
    {
        for (auto* toggle : childrenOfType<juce::ToggleButton> (parent))
            if (toggle->getButtonText() == text)
                return toggle;

        return nullptr;
    }

    void click (juce::Button& button)
    {
        button.triggerClick();
        pumpMessages (20);
    }

    /** A headphones processor and its editor, opened on head tracker settings the test remembered first. */
    class HeadTrackerRow : public ::testing::Test
    {
    protected:
        ~HeadTrackerRow() override
        {
            if (editor != nullptr)
                editor->removeFromDesktop();

            editor.reset();
            processor.reset();
            pumpMessages (10);
        }

        void open (const ListenerSettings::HeadTracker& remembered)
        {
            ASSERT_TRUE (ListenerSettings::setHeadTracker (remembered));
            processor = std::make_unique<OskelSynthAudioProcessor> (Instrument::headphones);
            editor = std::make_unique<OskelSynthAudioProcessorEditor> (*processor);

            // Typing into the port field needs a text editor that can take the keyboard focus.
            editor->addToDesktop (0);
            editor->setVisible (true);

            row = editor->findChildWithID ("headTracker");
            ASSERT_NE (row, nullptr);
            sourceBox = childrenOfType<juce::ComboBox> (*row).front();
            portField = dynamic_cast<juce::Label*> (row->findChildWithID ("port"));
            status = dynamic_cast<juce::Label*> (row->findChildWithID ("status"));
            ASSERT_NE (portField, nullptr);
            ASSERT_NE (status, nullptr);
        }

        /** Opens with OSC and OpenTrack on free ports, so that choosing them takes no port anyone else uses. */
        void openOnFreePorts (HeadSource source = HeadSource::parameters)
        {
            ListenerSettings::HeadTracker remembered;
            remembered.source = source;
            remembered.oscPort = freeUdpPort();
            remembered.openTrackPort = freeUdpPort ({ remembered.oscPort });
            ASSERT_NE (remembered.oscPort, 0);
            ASSERT_NE (remembered.openTrackPort, 0);
            open (remembered);
        }

        void choose (const juce::String& sourceName)
        {
            for (int i = 0; i < sourceBox->getNumItems(); ++i)
                if (sourceBox->getItemText (i) == sourceName)
                    sourceBox->setSelectedItemIndex (i, juce::sendNotificationSync);

            ASSERT_EQ (sourceBox->getText(), sourceName);
        }

        ListenerSettings::HeadTracker settings() const { return processor->getHeadTracking()->getSettings(); }

        const oskel_test::OwnListenerSettings listener;
        std::unique_ptr<OskelSynthAudioProcessor> processor;
        std::unique_ptr<OskelSynthAudioProcessorEditor> editor;
        juce::Component* row = nullptr;
        juce::ComboBox* sourceBox = nullptr;
        juce::Label* portField = nullptr;
        juce::Label* status = nullptr;
    };
}

//==============================================================================
TEST (HeadTrackerRowPlace, OnlyTheHeadphonesEditorHasItAndOnlyItGrowsByTheRow)
{
    const oskel_test::OwnListenerSettings listener;

    const struct
    {
        const char* what;
        Instrument instrument;
        bool hasRow;
        int extraHeight;
    } cases[] = {
        { "oskelsynth", Instrument::oskelsynth, false, 0 },
        { "headphones", Instrument::headphones, true, rowHeight },
        { "AmbiX", Instrument::ambix, false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OskelSynthAudioProcessor processor (c.instrument);
        OskelSynthAudioProcessorEditor editor (processor);

        auto* row = editor.findChildWithID ("headTracker");
        EXPECT_EQ (row != nullptr, c.hasRow);
        EXPECT_EQ (processor.getHeadTracking() != nullptr, c.hasRow);

        EXPECT_EQ (editor.getWidth(), 1180);
        EXPECT_EQ (editor.getHeight(), 790 + c.extraHeight);

        auto* constrainer = editor.getConstrainer();
        ASSERT_NE (constrainer, nullptr);
        EXPECT_EQ (constrainer->getMinimumWidth(), 980);
        EXPECT_EQ (constrainer->getMinimumHeight(), 680 + c.extraHeight);
        EXPECT_EQ (constrainer->getMaximumWidth(), 1500);
        EXPECT_EQ (constrainer->getMaximumHeight(), 980 + c.extraHeight);

        if (row != nullptr)
        {
            EXPECT_TRUE (row->isVisible());

            // Under the header, across the width inside the margins, at every size.
            for (const auto width : { 1180, 980, 1500 })
            {
                editor.setSize (width, 790 + rowHeight);
                EXPECT_EQ (row->getBounds(), juce::Rectangle<int> (22, 22 + 54, width - 44, rowHeight));
            }
        }
    }
}

TEST (HeadTrackerRowPlace, TheHeadphonesEditorIsTheOthersWithEverythingUnderTheHeaderMovedDownByTheRow)
{
    const oskel_test::OwnListenerSettings listener;

    OskelSynthAudioProcessor oskelsynth;
    OskelSynthAudioProcessor headphones (Instrument::headphones);
    OskelSynthAudioProcessor ambix (Instrument::ambix);
    OskelSynthAudioProcessorEditor plain (oskelsynth);
    OskelSynthAudioProcessorEditor withRow (headphones);
    OskelSynthAudioProcessorEditor ambixEditor (ambix);

    constexpr int headerBottom = 22 + 54;

    for (const auto size : { juce::Point<int> (1180, 790), juce::Point<int> (980, 680), juce::Point<int> (1500, 980) })
    {
        SCOPED_TRACE (juce::String (size.x) + " x " + juce::String (size.y));
        plain.setSize (size.x, size.y);
        ambixEditor.setSize (size.x, size.y);
        withRow.setSize (size.x, size.y + rowHeight);

        // The AmbiX editor is oskelsynth's, child for child.
        ASSERT_EQ (ambixEditor.getNumChildComponents(), plain.getNumChildComponents());

        for (int i = 0; i < plain.getNumChildComponents(); ++i)
            EXPECT_EQ (ambixEditor.getChildComponent (i)->getBounds(), plain.getChildComponent (i)->getBounds()) << i;

        // The headphones editor adds its HRTF button and message and the row after the keyboard hint; the
        // corner resizer comes last in all of them.
        const auto shared = plain.getNumChildComponents() - 1;
        ASSERT_EQ (withRow.getNumChildComponents(), shared + 4);

        for (int i = 0; i < shared; ++i)
        {
            const auto before = plain.getChildComponent (i)->getBounds();
            const auto expected = before.getY() < headerBottom ? before : before.translated (0, rowHeight);
            EXPECT_EQ (withRow.getChildComponent (i)->getBounds(), expected) << i;
        }

        EXPECT_EQ (withRow.getChildComponent (shared + 3)->getBounds(),
                   plain.getChildComponent (shared)->getBounds().translated (0, rowHeight));
    }
}

TEST_F (HeadTrackerRow, ItsControlsSitSideBySideInsideItAndShowTheirWholeTextAtTheNarrowestEditor)
{
    openOnFreePorts (HeadSource::osc);
    editor->setSize (980, 680 + rowHeight);

    const juce::Component* inOrder[] = {
        labelWithText (*row, "HEAD TRACKER"), sourceBox, labelWithText (*row, "PORT"), portField,
        toggleWithText (*row, "Invert yaw"), toggleWithText (*row, "Invert pitch"),
        toggleWithText (*row, "Invert roll"), buttonWithText (*row, "Recentre"), status,
    };

    auto rightOfPrevious = 0;

    for (auto* component : inOrder)
    {
        ASSERT_NE (component, nullptr);
        SCOPED_TRACE (component->getComponentID() + " " + component->getBounds().toString());
        EXPECT_TRUE (component->isVisible());
        EXPECT_TRUE (row->getLocalBounds().contains (component->getBounds()));
        EXPECT_GE (component->getX(), rightOfPrevious);
        rightOfPrevious = component->getRight();
    }

    // The status keeps room for the longest thing it says, on two lines of its font.
    const auto statusFont = status->getFont();
    EXPECT_GE (status->getWidth(), 150);
    EXPECT_GE ((float) status->getHeight(), 2.0f * statusFont.getHeight());

    // The toggles' text as the look and feel draws it: after the tick box, in a font three quarters of their
    // height (15 at most).
    for (const auto* text : { "Invert yaw", "Invert pitch", "Invert roll" })
    {
        auto* toggle = toggleWithText (*row, text);
        const auto fontHeight = juce::jmin (15.0f, (float) toggle->getHeight() * 0.75f);
        const auto room = toggle->getWidth() - juce::roundToInt (fontHeight * 1.1f) - 10 - 2;
        const juce::Font font (juce::FontOptions { fontHeight });
        EXPECT_LE (juce::GlyphArrangement::getStringWidth (font, text), (float) room) << text;
    }

    // The labels' text inside their borders ("HEAD TRACKER" on two lines), and the port's widest.
    const auto fits = [] (const juce::Label& label, const juce::String& text, int lines)
    {
        const auto room = label.getWidth() - label.getBorderSize().getLeftAndRight();
        return juce::GlyphArrangement::getStringWidth (label.getFont(), text) <= (float) (room * lines);
    };

    EXPECT_TRUE (fits (*labelWithText (*row, "PORT"), "PORT", 1));
    EXPECT_TRUE (fits (*labelWithText (*row, "HEAD TRACKER"), "TRACKER", 1));
    EXPECT_TRUE (fits (*portField, "65535", 1));
    EXPECT_TRUE (fits (*status, "OpenTrack: Listening on UDP port 65535", 2));
}

TEST_F (HeadTrackerRow, TheSourceBoxOffersTheFourSourcesAndOpensOnTheRememberedOne)
{
    openOnFreePorts (HeadSource::mrHeadTracker);

    ASSERT_EQ (sourceBox->getNumItems(), 4);
    EXPECT_EQ (sourceBox->getItemText (0), "Parameters");
    EXPECT_EQ (sourceBox->getItemText (1), "OSC");
    EXPECT_EQ (sourceBox->getItemText (2), "OpenTrack");
    EXPECT_EQ (sourceBox->getItemText (3), "MrHeadTracker (MIDI)");

    EXPECT_EQ (sourceBox->getText(), "MrHeadTracker (MIDI)");
    EXPECT_FALSE (portField->isVisible());
    EXPECT_EQ (status->getText(), "MrHeadTracker on the MIDI input");
}

TEST_F (HeadTrackerRow, ChoosingOscAndTypingAPortListensThereAndIsRememberedAndOpenTrackKeepsItsOwnPort)
{
    openOnFreePorts();
    const auto firstOpenTrackPort = settings().openTrackPort;
    EXPECT_EQ (status->getText(), "Head from the parameters");
    EXPECT_FALSE (portField->isVisible());
    EXPECT_FALSE (buttonWithText (*row, "Recentre")->isEnabled()); // nothing to recentre on the parameters

    choose ("OSC");
    EXPECT_EQ (settings().source, HeadSource::osc);
    EXPECT_TRUE (portField->isVisible());
    EXPECT_EQ (portField->getText(), juce::String (settings().oscPort));
    EXPECT_TRUE (buttonWithText (*row, "Recentre")->isEnabled());

    const auto port = freeUdpPort ({ settings().oscPort, firstOpenTrackPort });
    ASSERT_NE (port, 0);
    typeInto (*portField, juce::String (port));

    EXPECT_EQ (settings().source, HeadSource::osc);
    EXPECT_EQ (settings().oscPort, port);
    EXPECT_EQ (settings().openTrackPort, firstOpenTrackPort);
    EXPECT_EQ (portField->getText(), juce::String (port));
    EXPECT_TRUE (ListenerSettings::headTracker() == settings());

    pumpMessages (300); // the status is looked at four times a second
    EXPECT_EQ (status->getText(), "OSC: Listening on UDP port " + juce::String (port));

    // OpenTrack shows its own port, and OSC's comes back with OSC.
    choose ("OpenTrack");
    EXPECT_EQ (settings().source, HeadSource::openTrack);
    EXPECT_EQ (portField->getText(), juce::String (firstOpenTrackPort));
    EXPECT_EQ (status->getText(), "OpenTrack: Listening on UDP port " + juce::String (firstOpenTrackPort));

    choose ("OSC");
    EXPECT_EQ (portField->getText(), juce::String (port));
    EXPECT_TRUE (ListenerSettings::headTracker() == settings());

    // MrHeadTracker listens on no port, and says where it listens instead.
    choose ("MrHeadTracker (MIDI)");
    EXPECT_FALSE (portField->isVisible());
    EXPECT_EQ (ListenerSettings::headTracker().source, HeadSource::mrHeadTracker);
    EXPECT_EQ (status->getText(), "MrHeadTracker on the MIDI input");
}

TEST_F (HeadTrackerRow, APortOutsideOneTo65535OrNotANumberIsRefusedAndTheFieldShowsThePortInUse)
{
    openOnFreePorts (HeadSource::osc);
    const auto before = settings();

    for (const auto* typed : { "0", "70000", "65536", "abc", "", "00000" })
    {
        SCOPED_TRACE (juce::String ("typed \"") + typed + "\"");
        typeInto (*portField, typed);

        EXPECT_EQ (portField->getText(), juce::String (before.oscPort));
        EXPECT_TRUE (settings() == before);
        EXPECT_TRUE (ListenerSettings::headTracker() == before);
    }

    // Letters never get into the field: the typed "abc" left it empty, and digits around them are kept.
    portField->showEditor();
    auto* textEditor = portField->getCurrentTextEditor();
    ASSERT_NE (textEditor, nullptr);
    textEditor->selectAll();
    textEditor->insertTextAtCaret ("1a2b3");
    EXPECT_EQ (textEditor->getText(), "123");
    portField->hideEditor (true);
}

TEST_F (HeadTrackerRow, EachInvertToggleSetsItsOwnFlagAndItIsRemembered)
{
    openOnFreePorts (HeadSource::mrHeadTracker);

    const struct
    {
        const char* text;
        bool ListenerSettings::HeadTracker::*flag;
    } toggles[] = {
        { "Invert yaw", &ListenerSettings::HeadTracker::invertYaw },
        { "Invert pitch", &ListenerSettings::HeadTracker::invertPitch },
        { "Invert roll", &ListenerSettings::HeadTracker::invertRoll },
    };

    for (const auto& t : toggles)
    {
        SCOPED_TRACE (t.text);
        auto* toggle = toggleWithText (*row, t.text);
        ASSERT_NE (toggle, nullptr);

        auto expected = settings();
        expected.*t.flag = true;
        click (*toggle);
        EXPECT_TRUE (toggle->getToggleState());
        EXPECT_TRUE (settings() == expected);
        EXPECT_TRUE (ListenerSettings::headTracker() == expected);

        expected.*t.flag = false;
        click (*toggle);
        EXPECT_FALSE (toggle->getToggleState());
        EXPECT_TRUE (settings() == expected);
        EXPECT_TRUE (ListenerSettings::headTracker() == expected);
    }

    // All three at once, and a new editor shows them as remembered.
    for (const auto& t : toggles)
        click (*toggleWithText (*row, t.text));

    EXPECT_TRUE (settings().invertYaw && settings().invertPitch && settings().invertRoll);
    EXPECT_EQ (settings().source, HeadSource::mrHeadTracker);

    OskelSynthAudioProcessor again (Instrument::headphones);
    OskelSynthAudioProcessorEditor reopened (again);
    auto* reopenedRow = reopened.findChildWithID ("headTracker");
    ASSERT_NE (reopenedRow, nullptr);

    for (const auto& t : toggles)
        EXPECT_TRUE (toggleWithText (*reopenedRow, t.text)->getToggleState()) << t.text;
}

TEST_F (HeadTrackerRow, RecentreMakesTheWayTheTrackedHeadFacesNowStraightAhead)
{
    constexpr int blockSize = 256;
    openOnFreePorts();
    choose ("MrHeadTracker (MIDI)");
    processor->prepareToPlay (48000.0, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);

    // MrHeadTracker's yaw, 96 * 128 + 0 = 12288: (12288 - 8192) / 8192 * 180 = 90 degrees, to the left.
    juce::MidiBuffer turnedLeft;
    turnedLeft.addEvent (juce::MidiMessage::controllerEvent (1, 16, 96), 0);
    turnedLeft.addEvent (juce::MidiMessage::controllerEvent (1, 48, 0), 0);
    processor->processBlock (buffer, turnedLeft);
    EXPECT_NEAR (processor->getHeadTracking()->getFacing().yaw, 90.0f, 0.01f);

    click (*buttonWithText (*row, "Recentre"));

    juce::MidiBuffer nothing;
    processor->processBlock (buffer, nothing);
    const auto facing = processor->getHeadTracking()->getFacing();
    EXPECT_NEAR (facing.yaw, 0.0f, 0.01f);
    EXPECT_NEAR (facing.pitch, 0.0f, 0.01f);
    EXPECT_NEAR (facing.roll, 0.0f, 0.01f);

    processor->releaseResources();
}

TEST_F (HeadTrackerRow, TheStatusSaysSoWhenAnotherReceiverHoldsTheChosenPort)
{
    openOnFreePorts();

    // Held on every interface, as the head tracking binds it.
    SharedOrientation elsewhere;
    OscOrientationReceiver holder (elsewhere);
    int heldPort = 0;

    for (int attempt = 0; attempt < 50 && heldPort == 0; ++attempt)
    {
        const auto port = freeUdpPort ({ settings().oscPort, settings().openTrackPort });

        if (port != 0 && holder.listen (port))
            heldPort = port;
    }

    ASSERT_NE (heldPort, 0);

    choose ("OSC");
    typeInto (*portField, juce::String (heldPort));
    EXPECT_EQ (settings().oscPort, heldPort);

    pumpMessages (400);
    EXPECT_EQ (status->getText(), "OSC: Port " + juce::String (heldPort) + " is busy");

    // Once the other lets it go, choosing OSC again takes it.
    holder.stop();
    choose ("Parameters");
    EXPECT_EQ (status->getText(), "Head from the parameters");
    choose ("OSC");
    pumpMessages (400);
    EXPECT_EQ (status->getText(), "OSC: Listening on UDP port " + juce::String (heldPort));
}

TEST_F (HeadTrackerRow, TheHeadphonesWindowWithItsRowAndTheListenersHeadIsKeptAsAPicture)
{
    openOnFreePorts (HeadSource::openTrack);
    processor->prepareToPlay (48000.0, 512);

    // The head turned 60 degrees to the left through the parameters, and a chord sounding.
    choose ("Parameters");
    auto* yaw = processor->getHeadParameters().yaw;
    yaw->setValueNotifyingHost (yaw->convertTo0to1 (60.0f));

    for (auto note : { 48, 55, 64 })
        processor->keyboardState.noteOn (1, note, 0.8f);

    juce::AudioBuffer<float> buffer (2, 512);

    for (int i = 0; i < 20; ++i)
    {
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
    }

    choose ("OpenTrack");
    pumpMessages (300);

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    ASSERT_EQ (image.getHeight(), 790 + rowHeight);

    const auto folder = [&]
    {
        const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("OSKEL_TEST_OUTPUT", {});
        return fromEnvironment.isNotEmpty()
                   ? juce::File (fromEnvironment)
                   : juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("oskel-test-output");
    }();
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto file = folder.getChildFile ("editor-headphones-1180x824.png");
    file.deleteFile();

    {
        juce::FileOutputStream stream (file);
        ASSERT_TRUE (stream.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, stream));
    }

    const auto countBright = [&image] (juce::Rectangle<int> area)
    {
        auto count = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (const auto c = image.getPixelAt (x, y); c.getRed() > 180 && c.getGreen() > 180 && c.getBlue() > 180)
                    ++count;

        return count;
    };

    // The toggles' bright words in the row, and the listener's head at the orbit's centre (the orbit view is
    // at 612, 120, 546 x 552: its centre 273, 295 inside it).
    EXPECT_GT (countBright (row->getBoundsInParent().withTrimmedLeft (360).withWidth (310)), 100);
    EXPECT_GT (countBright ({ 612 + 273 - 20, 120 + 295 - 20, 40, 40 }), 30);

    RecordProperty ("picture", file.getFullPathName().toStdString());
    processor->releaseResources();
}
