// The palette as the components report it, and the editor's own painting (background, title, subtitle)
// rendered into an image and checked at points and in regions.
#include "EditorTestSupport.h"

using namespace editor_test;

namespace
{
    // Colours are written as alpha, red, green, blue. Those with ff in front are opaque;
    // transparent has zero alpha.
    constexpr juce::uint32 steel = 0xff243249;
    constexpr juce::uint32 mint = 0xff45d6b5;
    constexpr juce::uint32 starlight = 0xffedf4ff;
    constexpr juce::uint32 captionGrey = 0xff8493aa;
    constexpr juce::uint32 violet = 0xff9d7bff;
    constexpr juce::uint32 transparent = 0x00000000;

    // These are used for lookup by caption, so their order does not affect the result.
    const char* const knobCaptions[] = { "OSC MIX", "DETUNE",     "NOISE", "ATTACK", "DECAY",
                                         "SUSTAIN", "RELEASE",    "CUTOFF", "RESONANCE", "FILTER ENV",
                                         "DRIVE",   "SPREAD",     "DEPTH", "MOTION", "OUTPUT" };

    // The two boxes overlap: the title's runs from y 13 to 51 and the subtitle's starts at 46.
    // Rows 46 to 50 belong to both, which is why the paint test trims each area before it looks
    // for ink of one colour.
    const juce::Rectangle<int> titleArea (26, 13, 190, 38);
    const juce::Rectangle<int> subtitleArea (27, 46, 230, 18);

    // Each channel is compared by itself and alpha is ignored. The channel bytes are promoted to
    // int before the subtraction, so a darker pixel gives a negative difference rather than a
    // wrapped one. With a tolerance of 40, the red of starlight, 237, accepts values from 197 up.
    bool isNear (juce::Colour actual, juce::uint32 expected, int tolerance)
    {
        const juce::Colour target (expected);
        return std::abs (actual.getRed() - target.getRed()) <= tolerance
               && std::abs (actual.getGreen() - target.getGreen()) <= tolerance
               && std::abs (actual.getBlue() - target.getBlue()) <= tolerance;
    }

    juce::Image paintedEditor (juce::Component& editor)
    {
        // The image starts out cleared to transparent, so a spot the editor fails to fill differs
        // from the background colour and is noticed.
        juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
        juce::Graphics g (image);
        // Calling paint() directly draws the editor alone. Painting the whole component tree would
        // add labels, knobs and buttons, and the checks for an empty background would fail on
        // them.
        editor.paint (g);
        return image;
    }

    /** The pixels of a region that are close to a colour, and the leftmost column among them. */
    struct Ink
    {
        int count = 0;
        // With no matching pixel this stays at the largest int, so an upper limit on leftmost
        // fails for an area without ink.
        int leftmost = std::numeric_limits<int>::max();
    };

    Ink inkIn (const juce::Image& image, juce::Rectangle<int> area, juce::uint32 colour)
    {
        // Wide enough to count the softened edge pixels that stay near the text colour, yet narrow
        // enough to keep the two texts apart: the reds of mint and starlight, 69 and 237, differ
        // by 168.
        constexpr int tolerance = 40;
        Ink ink;

        // getBottom() and getRight() lie one past the area, so both loops stop before them. The
        // area has to lie within the image for its pixels to mean anything.
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (isNear (image.getPixelAt (x, y), colour, tolerance))
                {
                    ++ink.count;
                    ink.leftmost = std::min (ink.leftmost, x);
                }

        return ink;
    }
}

//==============================================================================
TEST_F (EditorTest, ButtonsWearThePaletteWithRandomizeInViolet)
{
    const std::pair<const char*, juce::uint32> buttons[] = { { "RANDOMIZE", violet }, { "SAVE", steel }, { "LOAD", steel } };

    for (const auto& [text, buttonColour] : buttons)
    {
        SCOPED_TRACE (text);
        auto* button = buttonWithText (*editor, text);
        ASSERT_NE (button, nullptr);

        // findColour falls back to the look-and-feel when a component has no colour of its own, so
        // these lines check the colour that is really in effect.
        EXPECT_EQ (button->findColour (juce::TextButton::buttonColourId), juce::Colour (buttonColour));
        EXPECT_EQ (button->findColour (juce::TextButton::buttonOnColourId), juce::Colour (mint));
        EXPECT_EQ (button->findColour (juce::TextButton::textColourOffId), juce::Colour (starlight));
    }
}

TEST_F (EditorTest, KnobsWearTheMintOnSteelPaletteWithAnOutlinelessTextBox)
{
    const std::pair<int, juce::uint32> knobColours[] = {
        { juce::Slider::rotarySliderFillColourId, mint },
        { juce::Slider::rotarySliderOutlineColourId, steel },
        { juce::Slider::thumbColourId, starlight },
        { juce::Slider::textBoxTextColourId, starlight },
        { juce::Slider::textBoxBackgroundColourId, backgroundColour },
        { juce::Slider::textBoxOutlineColourId, transparent },
    };

    // The caption is streamed into each message, since one loop covers fifteen knobs and six
    // colours, 90 comparisons in all.
    for (auto* caption : knobCaptions)
    {
        auto* knob = knobCaptioned (*editor, caption);
        ASSERT_NE (knob, nullptr) << caption;

        for (const auto& [colourId, colour] : knobColours)
            EXPECT_EQ (knob->findColour (colourId), juce::Colour (colour)) << caption << " colour " << colourId;
    }
}

TEST_F (EditorTest, EveryLabelIsCentredGreyText)
{
    const auto labels = childrenOfType<juce::Label> (*editor);
    // Stopping here on a wrong count keeps the loop from passing on an empty or partial list.
    // Eighteen also means that direct children alone are collected, because combo boxes hold a
    // Label of their own for their text.
    ASSERT_EQ (labels.size(), 18u); // OSC 1, OSC 2, fifteen captions, the keyboard hint

    for (auto* label : labels)
    {
        SCOPED_TRACE (label->getText());
        EXPECT_EQ (label->findColour (juce::Label::textColourId), juce::Colour (captionGrey));
        EXPECT_EQ (label->getJustificationType(), juce::Justification (juce::Justification::centred));
    }
}

TEST_F (EditorTest, EverythingElseKeepsTheDefaultLook)
{
    // Addresses are compared, so the editor must use the shared default object itself; an
    // equal-looking copy would fail.
    EXPECT_EQ (&editor->getLookAndFeel(), &juce::LookAndFeel::getDefaultLookAndFeel());

    for (size_t i = 0; i < 3; ++i)
    {
        auto* box = comboBox (*editor, i);
        ASSERT_NE (box, nullptr);

        // isColourSpecified asks whether a colour was set on this very box. findColour would not
        // do here, as it returns a default colour just as readily as one that was set.
        for (auto colourId : { juce::ComboBox::backgroundColourId, juce::ComboBox::textColourId,
                               juce::ComboBox::outlineColourId, juce::ComboBox::arrowColourId })
            EXPECT_FALSE (box->isColourSpecified (colourId)) << "box " << i << " colour " << colourId;
    }

    auto* keyboard = childrenOfType<juce::MidiKeyboardComponent> (*editor).front();

    for (auto colourId : { juce::MidiKeyboardComponent::whiteNoteColourId, juce::MidiKeyboardComponent::blackNoteColourId,
                           juce::MidiKeyboardComponent::keyDownOverlayColourId })
        EXPECT_FALSE (keyboard->isColourSpecified (colourId)) << colourId;
}

//==============================================================================
TEST_F (EditorTest, PaintFillsTheBackgroundAndDrawsTitleAndSubtitleAtFixedPlacesAtEverySize)
{
    // The first, smallest and largest size. The text areas are the same constants for each of
    // them, so a title that moved or scaled with the window would fail.
    const std::pair<int, int> sizes[] = { { 1180, 790 }, { 980, 680 }, { 1500, 980 } };

    for (const auto& [width, height] : sizes)
    {
        SCOPED_TRACE (juce::String (width) + " x " + juce::String (height));
        editor->setSize (width, height);
        const auto image = paintedEditor (*editor);

        // Nothing but the two texts is painted on the background: no panels, frames or dividers.
        constexpr int gridStep = 7;
        // Every seventh pixel in both directions is sampled. At 1180 x 790 that makes 169 columns
        // by 113 rows, 19097 points, with those inside the two text areas skipped.
        int paintedOutsideTexts = 0;

        for (int y = 0; y < height; y += gridStep)
            for (int x = 0; x < width; x += gridStep)
                if (! titleArea.contains (x, y) && ! subtitleArea.contains (x, y)
                    && image.getPixelAt (x, y) != juce::Colour (backgroundColour))
                    ++paintedOutsideTexts;

        EXPECT_EQ (paintedOutsideTexts, 0);
        // The far corner is read separately because the grid misses the last column at these
        // widths: 1179, 979 and 1499 are not multiples of 7.
        EXPECT_EQ (image.getPixelAt (width - 1, height - 1), juce::Colour (backgroundColour));

        // The title: bright, bold, left-aligned in its box; the subtitle: mint, left-aligned under it.
        const auto title = inkIn (image, titleArea, starlight);
        // The minimum amount of ink shows that text was drawn at all. The position limits below
        // allow 4 pixels from the edge of the box, for the blank margin a glyph may have on its
        // left.
        EXPECT_GT (title.count, 300);
        EXPECT_GE (title.leftmost, titleArea.getX());
        EXPECT_LE (title.leftmost, titleArea.getX() + 4);
        // withBottom cuts the title's box off at y 46, leaving rows 13 to 45, where the mint of
        // the subtitle must not appear.
        EXPECT_EQ (inkIn (image, titleArea.withBottom (subtitleArea.getY()), mint).count, 0);

        // Trimming 51 - 46 = 5 rows from the top leaves y 51 to 63, the part of the subtitle's box
        // that the title's box does not share.
        const auto subtitle = inkIn (image, subtitleArea.withTrimmedTop (titleArea.getBottom() - subtitleArea.getY()), mint);
        EXPECT_GT (subtitle.count, 100);
        EXPECT_GE (subtitle.leftmost, subtitleArea.getX());
        EXPECT_LE (subtitle.leftmost, subtitleArea.getX() + 4);

        // Both end well before the header's preset box at x 285.
        EXPECT_EQ (inkIn (image, { 260, 0, 40, 80 }, starlight).count + inkIn (image, { 260, 0, 40, 80 }, mint).count, 0);
    }
}
