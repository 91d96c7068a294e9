#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class OskelSynthAudioProcessor;

/** The orbit panel: draws the voices as orbs and lets the player hold, drag and push one. */
class VoiceSpaceView : public juce::Component,
                       private juce::Timer
{
public:
    explicit VoiceSpaceView (OskelSynthAudioProcessor& processor);
    ~VoiceSpaceView() override;

    void paint (juce::Graphics& g) override;

private:
    void timerCallback() override;

    OskelSynthAudioProcessor& processor;
    int heldVoice = -1;
    float heldDepth = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VoiceSpaceView)
};
