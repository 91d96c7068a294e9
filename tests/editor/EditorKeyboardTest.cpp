// The on-screen keyboard's range and the computer keys that play it, typed for real: key events go through
// the X server to the editor's window and reach the focused keyboard the way a player's typing does.
#include "EditorTestSupport.h"
#include "XServerForTests.h"

using namespace editor_test;

namespace
{
    /** Records the notes that reach the processor's keyboard state. */
    struct NoteRecorder : juce::MidiKeyboardState::Listener
    {
        // Notes are appended in arrival order with repeats kept, so comparing a whole vector also
        // catches a doubled or extra note.
        void handleNoteOn (juce::MidiKeyboardState*, int, int note, float) override { notesOn.push_back (note); }
        void handleNoteOff (juce::MidiKeyboardState*, int, int note, float) override { notesOff.push_back (note); }

        std::vector<int> notesOn, notesOff;
    };

    // Needs an X display, real keyboard focus and a running message loop, which SetUp and type
    // provide between them.
    class ComputerKeyboard : public EditorTest
    {
    protected:
        void SetUp() override
        {
            // A skip leaves SetUp here with keyboard still null and the recorder unregistered.
            // GoogleTest then passes over the test body but still runs TearDown, which therefore
            // has to cope with both.
            if (! x_server::isAvailable())
                GTEST_SKIP() << "no X display";

            // Being on the desktop gives the editor the native window that type sends to and that
            // focus depends on.
            editor->addToDesktop (0);
            editor->setVisible (true);
            pumpMessages (50);

            keyboard = childrenOfType<juce::MidiKeyboardComponent> (*editor).front();
            keyboard->grabKeyboardFocus();
            // Focus changes arrive as window events, so the loop must run before a test checks for
            // focus.
            pumpMessages (50);

            processor.keyboardState.addListener (&recorder);
        }

        void TearDown() override
        {
            // The recorder belongs to this class and is destroyed before the base fixture's
            // processor, which would otherwise keep a dangling listener.
            processor.keyboardState.removeListener (&recorder);

            if (editor->isOnDesktop())
                editor->removeFromDesktop();
        }

        // modifierState goes out with the event as the modifiers held at that moment. A failed
        // send ends only this helper, not the calling test.
        void type (unsigned long keysym, bool isDown, unsigned int modifierState = 0)
        {
            ASSERT_TRUE (x_server::sendKey (editor->getPeer()->getNativeHandle(), keysym, isDown, modifierState));
            pumpMessages (40);
        }

        NoteRecorder recorder;
        juce::MidiKeyboardComponent* keyboard = nullptr;
    };

    // The mapping string and the note each key plays: two octaves of C from MIDI note 48.
    const std::pair<char, int> computerKeys[] = {
        { 'a', 48 }, { 'w', 49 }, { 's', 50 }, { 'e', 51 }, { 'd', 52 }, { 'f', 53 }, { 't', 54 }, { 'g', 55 }, { 'y', 56 },
        { 'h', 57 }, { 'u', 58 }, { 'j', 59 }, { 'k', 60 }, { 'o', 61 }, { 'l', 62 }, { 'p', 63 }, { ';', 64 },
    };
}

TEST_F (EditorTest, KeyboardSpansC2ToC7WithTwentyTwoPixelKeysAndTakesFocus)
{
    auto* keyboard = childrenOfType<juce::MidiKeyboardComponent> (*editor).front();

    EXPECT_EQ (keyboard->getRangeStart(), 36);
    EXPECT_EQ (keyboard->getRangeEnd(), 96);
    EXPECT_FLOAT_EQ (keyboard->getKeyWidth(), 22.0f);
    EXPECT_EQ (keyboard->getOrientation(), juce::MidiKeyboardComponent::horizontalKeyboard);
    EXPECT_TRUE (keyboard->getWantsKeyboardFocus());
}

TEST_F (EditorTest, KeyboardHintNamesTheComputerKeys)
{
    auto* hint = labelWithText (*editor, "computer keys: A W S E D F T G Y H U J K O L P ;   |   click keys or use MIDI");
    ASSERT_NE (hint, nullptr);
    // Children are ordered back to front: of n, the resizer is n - 1 and the hint n - 2.
    EXPECT_EQ (editor->getIndexOfChildComponent (hint), editor->getNumChildComponents() - 2); // under the resizer
}

TEST_F (ComputerKeyboard, EachMappedKeyPlaysItsNoteFromC3UpToE4)
{
    ASSERT_TRUE (keyboard->hasKeyboardFocus (false));

    for (const auto& [key, note] : computerKeys)
    {
        SCOPED_TRACE (juce::String::charToString ((juce::juce_wchar) key) + " -> " + juce::String (note));
        recorder.notesOn.clear();
        recorder.notesOff.clear();

        // X keysyms for these characters equal their ASCII codes, so 'a' is simply sent as 97.
        type ((unsigned long) key, true);
        EXPECT_EQ (recorder.notesOn, std::vector<int> { note });
        EXPECT_TRUE (processor.keyboardState.isNoteOn (1, note));

        type ((unsigned long) key, false);
        EXPECT_EQ (recorder.notesOff, std::vector<int> { note });
        EXPECT_FALSE (processor.keyboardState.isNoteOn (1, note));
    }
}

TEST_F (ComputerKeyboard, KeysOutsideTheMappingAndShiftedKeysPlayNothing)
{
    // Without focus no key would play anything, and the check for silence below would pass for the
    // wrong reason.
    ASSERT_TRUE (keyboard->hasKeyboardFocus (false));

    // 'r' and 'i' lie above the gaps E-F (52, 53) and B-C (59, 60), where a piano has no black
    // key.
    for (char key : { 'q', 'z', 'r', 'i', '1' })
    {
        type ((unsigned long) key, true);
        type ((unsigned long) key, false);
    }

    // An X event's state describes the modifiers before it, so Shift's press carries none while
    // its release still carries Shift.
    type (x_server::shiftKeysym, true);
    type ((unsigned long) 'a', true, x_server::shiftState);
    type ((unsigned long) 'a', false, x_server::shiftState);
    type (x_server::shiftKeysym, false, x_server::shiftState);

    EXPECT_TRUE (recorder.notesOn.empty()) << "first note: " << (recorder.notesOn.empty() ? 0 : recorder.notesOn.front());
}

TEST_F (ComputerKeyboard, HeldChordSoundsTogetherAndEndsKeyByKey)
{
    type ((unsigned long) 'a', true);
    type ((unsigned long) 'd', true);
    type ((unsigned long) 'g', true);

    EXPECT_EQ (recorder.notesOn, (std::vector<int> { 48, 52, 55 }));

    type ((unsigned long) 'd', false);
    EXPECT_EQ (recorder.notesOff, std::vector<int> { 52 });
    EXPECT_TRUE (processor.keyboardState.isNoteOn (1, 48));
    EXPECT_TRUE (processor.keyboardState.isNoteOn (1, 55));

    type ((unsigned long) 'a', false);
    type ((unsigned long) 'g', false);
    // The recorder was not cleared, so the earlier 52 comes first, followed by 48 and 55 in order
    // of release.
    EXPECT_EQ (recorder.notesOff, (std::vector<int> { 52, 48, 55 }));
}
