#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A knob whose wheel turns finely while Shift is held. */
class SmoothSlider : public juce::Slider
{
public:
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
};
