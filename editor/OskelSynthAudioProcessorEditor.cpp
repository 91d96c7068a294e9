#include "editor/OskelSynthAudioProcessorEditor.h"

#include "processor/OskelSynthAudioProcessor.h"

OskelSynthAudioProcessorEditor::OskelSynthAudioProcessorEditor (OskelSynthAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      orbitView (p),
      keyboardComponent (p.keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard)
{
    addAndMakeVisible (orbitView);
    addAndMakeVisible (keyboardComponent);
    setSize (1180, 790);
}

OskelSynthAudioProcessorEditor::~OskelSynthAudioProcessorEditor() = default;

void OskelSynthAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff090d15));
}

void OskelSynthAudioProcessorEditor::resized()
{
    auto area = getLocalBounds().reduced (22);
    keyboardComponent.setBounds (area.removeFromBottom (122));
    orbitView.setBounds (area.removeFromRight (546));
}
