#pragma once

#include "editor/OskelSynthAudioProcessorEditor.h"
#include "processor/OskelSynthAudioProcessor.h"

/** An instrument as its app and its hosts see it: the processor with its window. The processor alone has no
    editor, so what plays without a screen (the renderer, the engine's tests) links none of the window's code.
*/
class OskelSynthPlugin final : public OskelSynthAudioProcessor
{
public:
    using OskelSynthAudioProcessor::OskelSynthAudioProcessor;

    bool hasEditor() const override { return true; }

    juce::AudioProcessorEditor* createEditor() override { return new OskelSynthAudioProcessorEditor (*this); }
};
