/*
 * Scales a copy of the wheel's deltas by 0.12 under Shift, then leaves the turning to JUCE's
 * slider.
 */
#include "editor/SmoothSlider.h"

void SmoothSlider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    constexpr float fineWheelScale = 0.12f;

    auto details = wheel;

    if (e.mods.isShiftDown())
    {
        details.deltaX *= fineWheelScale;
        details.deltaY *= fineWheelScale;
    }

    juce::Slider::mouseWheelMove (e, details);
}
