#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include "editor/SmoothSlider.h"
#include "orbit_view/VoiceSpaceView.h"
#include "parameters/Parameters.h"

#include <array>
#include <memory>

class OskelSynthAudioProcessor;

//==============================================================================
/**
    The window's content: the header with the preset box and the patch commands, the waveform boxes and
    fifteen knobs on the left, the orbit view on the right, and the keyboard along the bottom. The headphones
    instrument's editor has one more row under the header, for the listener's head tracker.

    It keeps no sound state of its own: every control is attached to the processor's parameters, the keyboard
    writes into the processor's keyboard state, and the orbit view talks to the voices. Message thread only.
*/
class OskelSynthAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit OskelSynthAudioProcessorEditor (OskelSynthAudioProcessor& p);
    ~OskelSynthAudioProcessorEditor() override;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;

    //==============================================================================
    /** What SAVE does once its dialog has returned a file: writes the patch as it is now. The dialog's callback
        calls this; it is public so that a patch can be saved to a known file without a native dialog.
        An empty file (the dialog was cancelled) does nothing; a failed write leaves any old file intact and
        tells the player.
    */
    void saveChosenPatch (const juce::File& chosen);

    /** What LOAD does once its dialog has returned a file: applies the patch and shows its name. The dialog's
        callback calls this; public for the same reason as saveChosenPatch. An empty file does nothing; a file
        that cannot be read, is too large, or holds no patch changes nothing and tells the player.
    */
    void loadChosenPatch (const juce::File& chosen);

    /** The small line under the subtitle that says what the headphones and AmbiX instruments render
        ("HEADPHONES · MIT KEMAR", "AMBIX · 3RD ORDER"); empty for oskelsynth, whose header has none.
    */
    juce::String getRenderedLine() const { return renderedLine; }

    /** Where that line is drawn, in the editor's own coordinates: under the subtitle, inside the header. */
    static juce::Rectangle<int> renderedLineArea() { return { 27, 64, 230, 12 }; }

    /** The height of the headphones editor's head tracker row, under the header across the whole width. That
        editor is this much taller than the others, at its first size and at both its limits, so everything
        below the row keeps the room it has in the other two.
    */
    static constexpr int headTrackerRowHeight = 34;

private:
    //==============================================================================
    // One knob for each float parameter: every parameter from the first knob's to the last, in the table's order.
    static constexpr auto firstKnobParameter = Parameter::oscMix;
    static constexpr int numKnobs = parameter::count - (int) firstKnobParameter;

    static size_t knobIndexOf (Parameter p) noexcept { return (size_t) p - (size_t) firstKnobParameter; }
    SmoothSlider& knobFor (Parameter p) noexcept { return knobs[knobIndexOf (p)]; }
    juce::Label& captionFor (Parameter p) noexcept { return knobCaptions[knobIndexOf (p)]; }

    void setupKnob (Parameter p);
    void layoutKnobRow (juce::Rectangle<int> row, const std::array<Parameter, 5>& rowParameters);

    void savePatch();
    void loadPatch();
    void showPatchWarning (const juce::String& title, const juce::String& message);

    //==============================================================================
    OskelSynthAudioProcessor& processorRef;

    VoiceSpaceView orbitView;
    juce::MidiKeyboardComponent keyboardComponent;

    juce::ComboBox presetBox;
    juce::ComboBox waveformBox;
    juce::ComboBox waveform2Box;

    juce::TextButton randomizeButton;
    juce::TextButton saveButton;
    juce::TextButton loadButton;

    juce::Label osc1Label;
    juce::Label osc2Label;
    juce::Label keyboardHintLabel;

    std::array<SmoothSlider, numKnobs> knobs;
    std::array<juce::Label, numKnobs> knobCaptions;

    // Declared after the controls they bind, so they detach before the controls go.
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    std::unique_ptr<ComboBoxAttachment> waveformAttachment;
    std::unique_ptr<ComboBoxAttachment> waveform2Attachment;

    std::array<std::unique_ptr<SliderAttachment>, numKnobs> knobAttachments;

    // What the headphones and AmbiX instruments render, looked at again twice a second: the HRTF and the
    // output's order are settled when the host prepares the processor, which may come after the editor opens.
    juce::String renderedLine;
    juce::TimedCallback renderedLineRefresh { [this] { refreshRenderedLine(); } };
    void refreshRenderedLine();

    // The headphones editor's HRTF button, and the line beside it that says why a chosen file does not play.
    // Only the headphones editor has them among its children.
    juce::TextButton hrtfButton { "HRTF" };
    juce::Label hrtfMessage;
    void chooseHrtf();

    // The headphones editor's head tracker row (nullptr in the other two): where the listener's head is read
    // from, the tracker's port and inversions, recentre, and what the source says now.
    class HeadTrackerRow;
    std::unique_ptr<HeadTrackerRow> headTrackerRow;

    // The latest SAVE or LOAD dialog; it must outlive its asynchronous dialog, and goes first on destruction.
    std::unique_ptr<juce::FileChooser> fileChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OskelSynthAudioProcessorEditor)
};
