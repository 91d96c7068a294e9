// The knobs and waveform boxes follow their parameters both ways, show the parameters' own value texts,
// take typed values through the parameters' own conversion, and Shift turns the wheel into a fine control.
#include "EditorTestSupport.h"

using namespace editor_test;

namespace
{
    // One row of what a knob must look like. The caption finds the slider in the editor, the ID
    // finds the parameter, and the numbers are compared with what the slider itself reports.
    struct KnobBinding
    {
        const char* caption;
        const char* parameterID;
        // A skew of 1 spreads the range evenly over the travel, while a smaller one gives the low
        // end more room. With 0.25 the middle of the cutoff knob lies at 40 + 19960 * 0.5^4 =
        // 1287.5 Hz instead of 10020 Hz.
        double minimum, maximum, interval, skew;
        const char* defaultText; // decimals follow the step: 3 for 0.001, 2 for 0.01, 1 for 0.1, none for 1
    };

    // The default texts hold only while no parameter has been touched, so the test that reads this
    // table changes nothing before it compares.
    const KnobBinding knobBindings[] = {
        { "OSC MIX", "oscMix", 0.0, 1.0, 0.001, 1.0, "0.250" },
        { "DETUNE", "detune", -24.0, 24.0, 0.01, 1.0, "7.00" },
        { "NOISE", "noise", 0.0, 1.0, 0.001, 1.0, "0.000" },
        { "ATTACK", "attack", 0.005, 5.0, 0.001, 0.35, "0.020" },
        { "DECAY", "decay", 0.005, 5.0, 0.001, 0.35, "0.250" },
        { "SUSTAIN", "sustain", 0.0, 1.0, 0.001, 1.0, "0.700" },
        { "RELEASE", "release", 0.01, 8.0, 0.001, 0.35, "0.400" },
        { "CUTOFF", "cutoff", 40.0, 20000.0, 1.0, 0.25, "4000" },
        { "RESONANCE", "resonance", 0.1, 1.0, 0.001, 1.0, "0.200" },
        { "FILTER ENV", "filterEnv", -1.0, 1.0, 0.001, 1.0, "0.350" },
        { "DRIVE", "drive", 0.0, 24.0, 0.1, 1.0, "2.0" },
        { "SPREAD", "spread", 0.0, 1.0, 0.001, 1.0, "0.750" },
        { "DEPTH", "depth", 0.0, 1.0, 0.001, 1.0, "0.700" },
        { "MOTION", "motion", 0.0, 1.0, 0.001, 1.0, "0.250" },
        { "OUTPUT", "gain", -36.0, 0.0, 0.1, 1.0, "-8.0" },
    };

    // Shared by the two tables below, which use it differently. For typed values the text is the
    // input and the last two fields are the outcome. For host values the typed text is never read,
    // and expectedValue is both the number that is set and the number the knob must show.
    struct ValueAndText
    {
        const char* caption;
        const char* parameterID;
        const char* typed;    // what the player types, or what a host sets as a number
        float expectedValue; // on the step grid, inside the range
        const char* expectedText;
    };

    // Typed text is parsed as a plain number, then snapped to the step and limited to the range.
    const ValueAndText typedValues[] = {
        { "CUTOFF", "cutoff", "1234.6", 1235.0f, "1235" },
        { "DRIVE", "drive", "7.26", 7.3f, "7.3" },
        { "OUTPUT", "gain", "-50", -36.0f, "-36.0" },
        { "DETUNE", "detune", "3.14159", 3.14f, "3.14" },
        { "ATTACK", "attack", "0.0001", 0.005f, "0.005" },
        { "SUSTAIN", "sustain", "2", 1.0f, "1.000" },
        { "FILTER ENV", "filterEnv", "-0.4567", -0.457f, "-0.457" },
    };

    // Values set from elsewhere (a host, a preset): the knob follows and shows the parameter's text.
    const ValueAndText hostValues[] = {
        { "CUTOFF", "cutoff", "", 1288.0f, "1288" },
        { "OUTPUT", "gain", "", -12.5f, "-12.5" },
        { "DETUNE", "detune", "", -3.25f, "-3.25" },
        { "ATTACK", "attack", "", 1.234f, "1.234" },
        { "NOISE", "noise", "", 0.08f, "0.080" },
    };

    // A tenth of the finest step in the tables (0.001), so a value that is one step off fails
    // while the float rounding of a value such as 0.615 passes.
    constexpr float valueTolerance = 1.0e-4f;
}

//==============================================================================
TEST_F (EditorTest, EachKnobIsARotaryBoundToItsParameterWithItsRangeAndValueText)
{
    for (const auto& binding : knobBindings)
    {
        SCOPED_TRACE (binding.caption);
        auto* knob = knobCaptioned (*editor, binding.caption);
        // An assertion that stops the test, because everything below dereferences the pointer.
        ASSERT_NE (knob, nullptr);

        EXPECT_EQ (knob->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (knob->getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (knob->isTextBoxEditable());
        EXPECT_EQ (knob->getTextBoxWidth(), 86);
        EXPECT_EQ (knob->getTextBoxHeight(), 20);

        // Compared as floats because the parameter's range is held in floats: 0.005 stored as a
        // float and widened again is not the double 0.005.
        EXPECT_FLOAT_EQ ((float) knob->getMinimum(), (float) binding.minimum);
        EXPECT_FLOAT_EQ ((float) knob->getMaximum(), (float) binding.maximum);
        EXPECT_FLOAT_EQ ((float) knob->getInterval(), (float) binding.interval);
        EXPECT_FLOAT_EQ ((float) knob->getSkewFactor(), (float) binding.skew);

        EXPECT_NEAR (knob->getValue(), plainValue (processor, binding.parameterID), valueTolerance);

        auto* textBox = textBoxOf (*knob);
        ASSERT_NE (textBox, nullptr);
        // The text pins down the default itself and its number of decimals, which the numeric
        // check above cannot see: "2.0" and "2" are the same value.
        EXPECT_EQ (textBox->getText(), binding.defaultText);
    }
}

TEST_F (EditorTest, ParameterChangedElsewhereTurnsItsKnobAndItsText)
{
    for (const auto& change : hostValues)
    {
        SCOPED_TRACE (change.caption);
        auto* knob = knobCaptioned (*editor, change.caption);
        ASSERT_NE (knob, nullptr);

        setPlainValue (processor, change.parameterID, change.expectedValue);

        // Nothing in this test waits between the change and the checks, so the knob has to be up
        // to date by the time the parameter has been set.
        EXPECT_NEAR (knob->getValue(), change.expectedValue, valueTolerance);
        EXPECT_EQ (textBoxOf (*knob)->getText(), change.expectedText);
    }
}

TEST_F (EditorTest, TypedValueGoesThroughTheParametersOwnConversion)
{
    // Typing needs a text editor that can take the keyboard focus, so the editor goes on screen.
    editor->addToDesktop (0);
    editor->setVisible (true);

    for (const auto& typed : typedValues)
    {
        SCOPED_TRACE (juce::String (typed.caption) + " <- " + typed.typed);
        auto* knob = knobCaptioned (*editor, typed.caption);
        ASSERT_NE (knob, nullptr);
        auto* textBox = textBoxOf (*knob);
        ASSERT_NE (textBox, nullptr);

        // This creates the text editor, so it has to come before the pointer is fetched; a label
        // that is not being edited has none to return.
        textBox->showEditor();
        auto* textEditor = textBox->getCurrentTextEditor();
        ASSERT_NE (textEditor, nullptr);
        textEditor->setText (typed.typed);
        // Passing false keeps the typed text instead of discarding it, which commits it to the
        // slider. It also deletes the text editor, so textEditor must not be used after this line.
        textBox->hideEditor (false);

        // The parameter, the knob and the rewritten text must all agree on the corrected value.
        // For the drive, 7.26 is 72.6 steps of 0.1, which rounds to 73 steps or 7.3; for the
        // output, -50 lies below the range and ends at -36.
        EXPECT_NEAR (plainValue (processor, typed.parameterID), typed.expectedValue, valueTolerance);
        EXPECT_NEAR (knob->getValue(), typed.expectedValue, valueTolerance);
        EXPECT_EQ (textBox->getText(), typed.expectedText);
    }

    editor->removeFromDesktop();
}

TEST_F (EditorTest, DraggedKnobSetsItsParameter)
{
    auto* knob = knobCaptioned (*editor, "RESONANCE");
    ASSERT_NE (knob, nullptr);

    // No mouse is involved: a notifying setValue takes the path a drag ends in. The synchronous
    // notification reaches the listeners before the call returns, so the parameter can be read
    // straight away. The value lies on the 0.001 step and is not snapped elsewhere.
    knob->setValue (0.615, juce::sendNotificationSync);

    EXPECT_NEAR (plainValue (processor, "resonance"), 0.615f, valueTolerance);
}

//==============================================================================
TEST_F (EditorTest, WaveformBoxesOfferSawSquareSineAndShowTheCurrentChoices)
{
    // The order matters: the position in this list is the parameter's plain value, so 0 is a saw,
    // 1 a square and 2 a sine.
    const juce::StringArray waveforms { "Saw", "Square", "Sine" };

    for (size_t boxIndex : { 1u, 2u })
    {
        auto* box = comboBox (*editor, boxIndex);
        ASSERT_NE (box, nullptr);
        ASSERT_EQ (box->getNumItems(), 3);

        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ (box->getItemText (i), waveforms[i]);
            // IDs run one ahead of the positions because a combo box uses ID 0 for "nothing
            // selected".
            EXPECT_EQ (box->getItemId (i), i + 1);
        }

        EXPECT_TRUE (box->getTextWhenNothingSelected().isEmpty());
    }

    // Defaults: oscillator 1 saw, oscillator 2 sine.
    EXPECT_EQ (comboBox (*editor, 1)->getText(), "Saw");
    EXPECT_EQ (comboBox (*editor, 2)->getText(), "Sine");

    // An editor opened on a changed patch shows that patch's choices at once.
    setPlainValue (processor, "waveform", 1.0f);
    // Both new choices differ from the defaults, so a box that ignored the patch and showed its
    // default would be caught.
    setPlainValue (processor, "waveform2", 0.0f);
    // The old editor is destroyed before the new one is built. Assigning directly would construct
    // the second while the first was still attached to the processor.
    editor.reset();
    editor = std::make_unique<OskelSynthAudioProcessorEditor> (processor);

    EXPECT_EQ (comboBox (*editor, 1)->getText(), "Square");
    EXPECT_EQ (comboBox (*editor, 2)->getText(), "Saw");
}

TEST_F (EditorTest, WaveformBoxesAndTheirParametersFollowEachOther)
{
    auto* waveformBox = comboBox (*editor, 1);
    auto* waveform2Box = comboBox (*editor, 2);

    // ID 2 is position 1, hence the value 1. The box starts on "Sine", so going to "Square" first
    // makes the later pick of "Sine" a real change that sends a notification.
    waveform2Box->setSelectedId (2, juce::sendNotificationSync); // the player picks "Square"
    EXPECT_FLOAT_EQ (plainValue (processor, "waveform2"), 1.0f);

    waveform2Box->setSelectedId (3, juce::sendNotificationSync); // and then "Sine"
    EXPECT_FLOAT_EQ (plainValue (processor, "waveform2"), 2.0f);

    setPlainValue (processor, "waveform", 1.0f);
    EXPECT_EQ (waveformBox->getText(), "Square");

    setPlainValue (processor, "waveform", 2.0f);
    EXPECT_EQ (waveformBox->getText(), "Sine");
    EXPECT_EQ (waveformBox->getSelectedId(), 3);
}

//==============================================================================
namespace
{
    // The factor expected while Shift is down: a wheel delta of 0.2 becomes 0.024.
    constexpr float fineWheelScale = 0.12f;

    // Builds a wheel event by hand, with no real input behind it. The target is both the receiving
    // and the originating component, and the press time and position equal the event's own, with
    // no clicks and no drag. The event keeps a pointer to the target, which must outlive it.
    juce::MouseEvent wheelEventOn (juce::Component& target, juce::ModifierKeys modifiers, juce::Time when)
    {
        const juce::Point<float> position { 10.0f, 10.0f };

        return { juce::Desktop::getInstance().getMainMouseSource(),
                 position,
                 modifiers,
                 juce::MouseInputSource::defaultPressure,
                 juce::MouseInputSource::defaultOrientation,
                 juce::MouseInputSource::defaultRotation,
                 juce::MouseInputSource::defaultTiltX,
                 juce::MouseInputSource::defaultTiltY,
                 &target,
                 &target,
                 when,
                 position,
                 when,
                 0,
                 false };
    }

    /** Catches the wheel details that a disabled slider hands on to its parent. */
    struct WheelCatcher : juce::Component
    {
        // The base class is not called, so the event ends here and goes no further up.
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel) override
        {
            received.push_back (wheel);
        }

        std::vector<juce::MouseWheelDetails> received;
    };

    // One wheel movement as the slider receives it, and whether Shift is held during it.
    struct WheelCase
    {
        float deltaX, deltaY;
        bool reversed, smooth, inertial, shift;
    };

    // The first two rows and the last two differ in Shift alone. The others cover a negative
    // delta, a purely horizontal one and different mixes of the flags.
    const WheelCase wheelCases[] = {
        { 0.0f, 0.2f, false, false, false, false },
        { 0.0f, 0.2f, false, false, false, true },
        { 0.0f, -0.5f, true, true, false, true },
        { 0.35f, 0.0f, false, true, true, true },
        { -0.25f, 0.1f, true, false, true, true },
        { -0.25f, 0.1f, true, false, true, false },
    };
}

TEST (SmoothSlider, ShiftScalesBothWheelDeltasByTwelveHundredthsAndKeepsTheOtherDetails)
{
    // A disabled slider passes the wheel on through the standard handling, so the parent sees exactly
    // the details that the standard handling was given.
    WheelCatcher parent;
    // Declared after the parent, so it is destroyed first; the parent does not own it.
    SmoothSlider slider;
    parent.addAndMakeVisible (slider);
    slider.setEnabled (false);

    auto when = juce::Time::getCurrentTime();

    for (const auto& wheelCase : wheelCases)
    {
        SCOPED_TRACE (juce::String (wheelCase.deltaX) + ", " + juce::String (wheelCase.deltaY)
                      + (wheelCase.shift ? " with shift" : " without shift"));

        // A plain declaration leaves the fields unset, so all five are assigned below.
        juce::MouseWheelDetails wheel;
        wheel.deltaX = wheelCase.deltaX;
        wheel.deltaY = wheelCase.deltaY;
        wheel.isReversed = wheelCase.reversed;
        wheel.isSmooth = wheelCase.smooth;
        wheel.isInertial = wheelCase.inertial;

        // Emptied for each case, so the size check counts the events of this case alone.
        parent.received.clear();
        when += juce::RelativeTime::milliseconds (10);
        const auto modifiers = wheelCase.shift ? juce::ModifierKeys (juce::ModifierKeys::shiftModifier) : juce::ModifierKeys();
        slider.mouseWheelMove (wheelEventOn (slider, modifiers, when), wheel);

        // Exactly one event may arrive. The assertion also guards front(), which must not be
        // called on an empty vector.
        ASSERT_EQ (parent.received.size(), 1u);
        const auto& passed = parent.received.front();
        const auto scale = wheelCase.shift ? fineWheelScale : 1.0f;

        EXPECT_FLOAT_EQ (passed.deltaX, wheelCase.deltaX * scale);
        EXPECT_FLOAT_EQ (passed.deltaY, wheelCase.deltaY * scale);
        EXPECT_EQ (passed.isReversed, wheelCase.reversed);
        EXPECT_EQ (passed.isSmooth, wheelCase.smooth);
        EXPECT_EQ (passed.isInertial, wheelCase.inertial);
    }
}

TEST (SmoothSlider, ShiftedNotchMovesTheValueTwelveHundredthsAsFarVerticallyAndHorizontally)
{
    // A linear 0..1 slider without a step: the standard handling moves 0.15 of the travel per unit of
    // wheel delta (the horizontal delta counts with its sign flipped).
    constexpr double travelPerWheelUnit = 0.15;
    // Starting in the middle leaves room both ways: the largest move is 0.5 * 0.15 = 0.075, so no
    // result is cut off at an end of the range.
    constexpr double start = 0.5;

    SmoothSlider slider;
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    // With an interval of 0 nothing is snapped, so even the smallest move here, -0.3 * 0.15 * 0.12
    // = -0.0054, shows in full.
    slider.setRange (0.0, 1.0, 0.0);

    auto when = juce::Time::getCurrentTime();

    const std::pair<float, float> notches[] = { { 0.0f, 0.5f }, { 0.5f, 0.0f }, { 0.0f, -0.3f } };

    for (const auto& [deltaX, deltaY] : notches)
    {
        for (bool shift : { false, true })
        {
            SCOPED_TRACE (juce::String (deltaX) + ", " + juce::String (deltaY) + (shift ? " with shift" : ""));

            // Back to the start before each notch, so that moves do not add up.
            slider.setValue (start, juce::dontSendNotification);

            // The braces clear the three flags this test does not set; a stray isReversed would
            // turn the move round.
            juce::MouseWheelDetails wheel {};
            wheel.deltaX = deltaX;
            wheel.deltaY = deltaY;

            // A slider ignores a wheel event that carries the same time as the one before it, so
            // each event needs a time of its own or the value would stay at the start.
            when += juce::RelativeTime::milliseconds (10);
            const auto modifiers = shift ? juce::ModifierKeys (juce::ModifierKeys::shiftModifier) : juce::ModifierKeys();
            slider.mouseWheelMove (wheelEventOn (slider, modifiers, when), wheel);

            // The axis with the larger delta decides. For { 0.5, 0 } the amount is -0.5, which
            // gives a move of -0.075, or -0.009 with Shift.
            const auto wheelAmount = (double) (std::abs (deltaX) > std::abs (deltaY) ? -deltaX : deltaY);
            const auto expectedMove = wheelAmount * travelPerWheelUnit * (shift ? (double) fineWheelScale : 1.0);

            EXPECT_NEAR (slider.getValue() - start, expectedMove, 1.0e-6);
        }
    }
}

TEST_F (EditorTest, EveryKnobIsASmoothSlider)
{
    // Fifteen is the number of rows in knobBindings. Smooth sliders are sliders too, so equal
    // counts leave no room for a plain one.
    EXPECT_EQ (childrenOfType<SmoothSlider> (*editor).size(), 15u);
    EXPECT_EQ (childrenOfType<juce::Slider> (*editor).size(), 15u);
}
