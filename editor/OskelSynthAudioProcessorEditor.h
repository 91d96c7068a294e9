#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include "orbit_view/VoiceSpaceView.h"

class OskelSynthAudioProcessor;

/** The window's content: header commands, knobs, the orbit view and the keyboard. */
class OskelSynthAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit OskelSynthAudioProcessorEditor (OskelSynthAudioProcessor& p);
    ~OskelSynthAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    OskelSynthAudioProcessor& processorRef;
    VoiceSpaceView orbitView;
    juce::MidiKeyboardComponent keyboardComponent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OskelSynthAudioProcessorEditor)
};
