// Where everything sits at the first, the smallest and the largest editor size, and in which order the
// children are stacked. Every rectangle below was worked out by hand from the layout rules.
#include "EditorTestSupport.h"

using namespace editor_test;

namespace
{
    // Coordinates are relative to the editor, the same frame getBounds() reports for its direct
    // children. The plain aggregate lets the table below write each rectangle as four bare
    // numbers.
    struct Box
    {
        int x, y, width, height;
    };

    juce::Rectangle<int> toRectangle (Box box) { return { box.x, box.y, box.width, box.height }; }

    // One row of the table: the editor size to set, then the rectangles expected at that size. The
    // rows are filled by position, so the field order here and the order of the braces in
    // layoutCases must change together; two swapped boxes would still compile.
    struct LayoutCase
    {
        int width, height;
        Box preset, randomize, save, load, hint, keyboard, orbit, osc1Caption, waveform, osc2Caption, waveform2;
        int rowTop[3], rowHeight[3];
        int cellX[5], cellWidth[5]; // each knob cell after its 3-pixel side insets
    };

    // Splits are in whole pixels and the last part takes the remainder. At 980 x 680 the three
    // rows share 364 pixels as 121, 121 and 122, and the five columns share 478 as four cells of
    // 95 and one of 98, which the insets reduce to 89 and 92. At 1500 the two oscillator halves
    // share 749 as 374 and 375. SAVE and LOAD keep their distance from the right edge: 1180 -
    // 1013, 980 - 813 and 1500 - 1333 are each 167.
    const LayoutCase layoutCases[] = {
        { 1180, 790,
          { 285, 30, 184, 38 }, { 475, 30, 112, 38 }, { 1013, 30, 68, 38 }, { 1087, 30, 68, 38 },
          { 22, 646, 1136, 22 }, { 26, 670, 1128, 96 }, { 612, 86, 546, 552 },
          { 26, 94, 291, 18 }, { 96, 118, 150, 28 }, { 317, 94, 291, 18 }, { 387, 118, 150, 28 },
          { 156, 314, 472 }, { 158, 158, 158 },
          { 29, 145, 261, 377, 493 }, { 110, 110, 110, 110, 112 } },
        { 980, 680,
          { 285, 30, 184, 38 }, { 475, 30, 112, 38 }, { 813, 30, 68, 38 }, { 887, 30, 68, 38 },
          { 22, 536, 936, 22 }, { 26, 560, 928, 96 }, { 508, 86, 450, 442 },
          { 26, 94, 239, 18 }, { 70, 118, 150, 28 }, { 265, 94, 239, 18 }, { 309, 118, 150, 28 },
          { 156, 277, 398 }, { 121, 121, 122 },
          { 29, 124, 219, 314, 409 }, { 89, 89, 89, 89, 92 } },
        { 1500, 980,
          { 285, 30, 184, 38 }, { 475, 30, 112, 38 }, { 1333, 30, 68, 38 }, { 1407, 30, 68, 38 },
          { 22, 836, 1456, 22 }, { 26, 860, 1448, 96 }, { 779, 86, 699, 742 },
          { 26, 94, 374, 18 }, { 138, 118, 150, 28 }, { 400, 94, 375, 18 }, { 512, 118, 150, 28 },
          { 156, 377, 598 }, { 221, 221, 222 },
          { 29, 178, 327, 476, 625 }, { 143, 143, 143, 143, 147 } },
    };

    // Names the case in test output by its size rather than its bytes.
    void PrintTo (const LayoutCase& layout, std::ostream* stream) { *stream << layout.width << " x " << layout.height; }

    // The knob grid: three rows of five captions.
    const char* const knobGrid[3][5] = {
        { "OSC MIX", "DETUNE", "ATTACK", "DECAY", "SUSTAIN" },
        { "RELEASE", "CUTOFF", "RESONANCE", "FILTER ENV", "DRIVE" },
        { "SPREAD", "DEPTH", "MOTION", "OUTPUT", "NOISE" },
    };

    // A caption starts 4 pixels below the top of its cell and is 17 high, while the knob starts 17
    // below that top, so the two overlap by 4 pixels. For OSC MIX at 1180 x 790 the label covers y
    // 160 to 177 and the knob y 173 to 314.
    constexpr int captionHeight = 17;
    constexpr int captionDrop = 4;

    // EditorTest is already a fixture, so the size is mixed in through WithParamInterface rather
    // than TestWithParam, which would bring in a second ::testing::Test base.
    class EditorLayout : public EditorTest,
                         public ::testing::WithParamInterface<LayoutCase>
    {
    };
}

TEST_P (EditorLayout, HeaderBottomBandAndOrbitViewSitWhereTheLayoutPutsThem)
{
    const auto& expected = GetParam();
    // Laying out happens inside setSize, so the bounds can be read straight after it without
    // running the message loop.
    editor->setSize (expected.width, expected.height);

    auto* orbit = childrenOfType<VoiceSpaceView> (*editor).front();
    auto* keyboard = childrenOfType<juce::MidiKeyboardComponent> (*editor).front();

    // Components are found by type, text or index and paired with their expected box as plain
    // Component pointers, so a single loop can check buttons, labels, combo boxes and views alike.
    const std::pair<juce::Component*, Box> placements[] = {
        { presetBoxOf (*editor), expected.preset },
        { buttonWithText (*editor, "RANDOMIZE"), expected.randomize },
        { buttonWithText (*editor, "SAVE"), expected.save },
        { buttonWithText (*editor, "LOAD"), expected.load },
        { labelWithText (*editor, "computer keys: A W S E D F T G Y H U J K O L P ;   |   click keys or use MIDI"),
          expected.hint },
        { keyboard, expected.keyboard },
        { orbit, expected.orbit },
        { labelWithText (*editor, "OSC 1"), expected.osc1Caption },
        { comboBox (*editor, 1), expected.waveform },
        { labelWithText (*editor, "OSC 2"), expected.osc2Caption },
        { comboBox (*editor, 2), expected.waveform2 },
    };

    for (const auto& [component, box] : placements)
    {
        // This must come before the trace, which already dereferences the component to build its
        // text.
        ASSERT_NE (component, nullptr);
        SCOPED_TRACE (component->getName() + " " + component->getTitle() + " at " + juce::String (expected.width));
        EXPECT_EQ (component->getBounds(), toRectangle (box));
    }
}

// Label and knob are looked up separately by the same caption and checked against the same cell,
// so a caption placed over the wrong knob fails even when both rectangles exist somewhere in the
// grid.
TEST_P (EditorLayout, EachCaptionCoversTheTopEdgeOfItsKnobInTheThreeRows)
{
    const auto& expected = GetParam();
    editor->setSize (expected.width, expected.height);

    for (int row = 0; row < 3; ++row)
    {
        for (int column = 0; column < 5; ++column)
        {
            const juce::String caption (knobGrid[row][column]);
            SCOPED_TRACE (caption + " at " + juce::String (expected.width) + " x " + juce::String (expected.height));

            auto* label = labelWithText (*editor, caption);
            auto* knob = knobCaptioned (*editor, caption);
            ASSERT_NE (label, nullptr);
            ASSERT_NE (knob, nullptr);

            const auto cellTop = expected.rowTop[row];
            const auto x = expected.cellX[column];
            const auto width = expected.cellWidth[column];

            EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (x, cellTop + captionDrop, width, captionHeight));
            // The knob takes the rest of the cell below the caption height. In the last row at 980
            // x 680 that is 122 - 17 = 105 pixels, starting at y 398 + 17 = 415.
            EXPECT_EQ (knob->getBounds(),
                       juce::Rectangle<int> (x, cellTop + captionHeight, width, expected.rowHeight[row] - captionHeight));
        }
    }
}

TEST_P (EditorLayout, KeyboardShowsAllSixtyOneKeysAtOnce)
{
    const auto& expected = GetParam();
    editor->setSize (expected.width, expected.height);

    auto* keyboard = childrenOfType<juce::MidiKeyboardComponent> (*editor).front();

    // Five octaves of seven white keys plus the closing C give 36; with the black keys that is 5 *
    // 12 + 1 = 61 notes.
    constexpr int whiteKeysFromC2ToC7 = 36;
    constexpr float keyWidth = 22.0f;

    // The keys need 36 * 22 = 792 pixels. The narrowest keyboard in the table is 928 wide, so the
    // strict comparison below holds at each tested size and nothing has to scroll.
    EXPECT_FLOAT_EQ (keyboard->getTotalKeyboardWidth(), whiteKeysFromC2ToC7 * keyWidth);
    EXPECT_LT (keyboard->getTotalKeyboardWidth(), (float) keyboard->getWidth());
    // This 36 is a MIDI note number, the C that starts the range, and not the white key count
    // above. A keyboard scrolled to the right would report a higher note.
    EXPECT_EQ (keyboard->getLowestVisibleKey(), 36);
}

// The suffix has to be unique and made of letters, digits and underscores, hence "1180x790" here
// without the spaces that PrintTo uses.
INSTANTIATE_TEST_SUITE_P (FirstSmallestAndLargestSize, EditorLayout, ::testing::ValuesIn (layoutCases),
                          [] (const ::testing::TestParamInfo<LayoutCase>& layout)
                          { return std::to_string (layout.param.width) + "x" + std::to_string (layout.param.height); });

//==============================================================================
TEST_F (EditorTest, OpensAt1180By790AndResizesOnlyWithin980By680To1500By980)
{
    // Nothing has set a size yet in this test, so these are the dimensions the editor chose for
    // itself on opening.
    EXPECT_EQ (editor->getWidth(), 1180);
    EXPECT_EQ (editor->getHeight(), 790);
    EXPECT_TRUE (editor->isResizable());

    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 980);
    EXPECT_EQ (constrainer->getMinimumHeight(), 680);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1500);
    EXPECT_EQ (constrainer->getMaximumHeight(), 980);

    // setBoundsConstrained passes the request through the constrainer, which the setSize calls of
    // the other tests do not. A request of 4000 x 4000 comes back as 1500 x 980.
    editor->setBoundsConstrained ({ 0, 0, 4000, 4000 });
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1500, 980));

    editor->setBoundsConstrained ({ 0, 0, 10, 10 });
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 980, 680));
}

// The list has 42 entries: three combo boxes, two oscillator captions, fifteen knob and caption
// pairs, three buttons, the orbit view, the keyboard, its hint and the resizer. NOISE comes third
// among the pairs although it is last in the grid, so stacking order cannot be read off the
// layout.
TEST_F (EditorTest, ChildrenAreStackedFromPresetBoxUpToKeyboardHintAndCornerResizer)
{
    // Back to front, as a player sees the overlaps: captions lie over their knobs, the resizer over everything.
    const juce::StringArray expected {
        "combo INIT ORBIT", "combo Saw", "combo Sine", "label OSC 1", "label OSC 2",
        "knob", "label OSC MIX", "knob", "label DETUNE", "knob", "label NOISE", "knob", "label ATTACK",
        "knob", "label DECAY", "knob", "label SUSTAIN", "knob", "label RELEASE", "knob", "label CUTOFF",
        "knob", "label RESONANCE", "knob", "label FILTER ENV", "knob", "label DRIVE", "knob", "label SPREAD",
        "knob", "label DEPTH", "knob", "label MOTION", "knob", "label OUTPUT",
        "button RANDOMIZE", "button SAVE", "button LOAD", "orbit view", "keyboard",
        "label computer keys: A W S E D F T G Y H U J K O L P ;   |   click keys or use MIDI", "corner resizer"
    };

    juce::StringArray actual;

    // getChildren() runs from the rearmost child to the frontmost, which is the order of the
    // expected list. A child that matches none of the casts is recorded as "something else", so an
    // added component of a new kind breaks the comparison instead of slipping by.
    for (auto* child : editor->getChildren())
    {
        if (auto* box = dynamic_cast<juce::ComboBox*> (child))
            actual.add ("combo " + box->getText());
        else if (auto* label = dynamic_cast<juce::Label*> (child))
            actual.add ("label " + label->getText());
        else if (dynamic_cast<SmoothSlider*> (child) != nullptr)
            actual.add ("knob");
        else if (auto* button = dynamic_cast<juce::TextButton*> (child))
            actual.add ("button " + button->getButtonText());
        else if (dynamic_cast<VoiceSpaceView*> (child) != nullptr)
            actual.add ("orbit view");
        else if (dynamic_cast<juce::MidiKeyboardComponent*> (child) != nullptr)
            actual.add ("keyboard");
        else if (dynamic_cast<juce::ResizableCornerComponent*> (child) != nullptr)
            actual.add ("corner resizer");
        else
            actual.add ("something else");

        EXPECT_TRUE (child->isVisible()) << actual.strings.getLast();
    }

    // Joining both lists compares number, order and text at once, and a failure prints the two
    // whole sequences side by side.
    EXPECT_EQ (actual.joinIntoString (" / "), expected.joinIntoString (" / "));
}
