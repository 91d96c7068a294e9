#include "editor/OskelSynthAudioProcessorEditor.h"

#include "engine/ListenerSettings.h"
#include "engine/PatchFile.h"
#include "engine/Patches.h"
#include "processor/OskelSynthAudioProcessor.h"

namespace
{
    // The whole palette: dark night sky, cool text, one mint and one violet accent.
    namespace Palette
    {
        constexpr juce::uint32 background = 0xff090d15;
        constexpr juce::uint32 panelSteel = 0xff243249;
        constexpr juce::uint32 mint = 0xff45d6b5;
        constexpr juce::uint32 starlight = 0xffedf4ff;
        constexpr juce::uint32 captionGrey = 0xff8493aa;
        constexpr juce::uint32 violet = 0xff9d7bff;
        constexpr juce::uint32 transparent = 0x00000000;
    }

    juce::StringArray presetNames()
    {
        juce::StringArray names;

        for (const auto& preset : Patches::factoryPresets)
            names.add (preset.name);

        return names;
    }

    const juce::String patchDialogName ("oskelsynth patch");
}

//==============================================================================
OskelSynthAudioProcessorEditor::OskelSynthAudioProcessorEditor (OskelSynthAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      orbitView (p),
      keyboardComponent (p.keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard),
      randomizeButton ("RANDOMIZE"),
      saveButton ("SAVE"),
      loadButton ("LOAD")
{
    // The box opens on INIT ORBIT whatever the restored patch is; picking it again therefore applies nothing.
    presetBox.addItemList (presetNames(), 1);
    presetBox.setSelectedId (1, juce::dontSendNotification);
    presetBox.onChange = [this]
    {
        processorRef.applyFactoryPreset (presetBox.getSelectedItemIndex());
    };
    addAndMakeVisible (presetBox);

    // Item index i is choice i of the waveform parameters, so the attachments map them one to one.
    const juce::StringArray waveformNames (parameter::waveformNames, (int) std::size (parameter::waveformNames));

    for (auto* box : { &waveformBox, &waveform2Box })
    {
        box->addItemList (waveformNames, 1);
        addAndMakeVisible (*box);
    }

    // Made only now that the boxes hold their items, so each control shows the current value at once.
    auto& state = processorRef.parameters;
    waveformAttachment =
        std::make_unique<ComboBoxAttachment> (state, parameter::idOf (Parameter::waveform), waveformBox);
    waveform2Attachment =
        std::make_unique<ComboBoxAttachment> (state, parameter::idOf (Parameter::waveform2), waveform2Box);

    // The knobs are the float parameters; the choices before them have the boxes.
    static_assert (
        []
        {
            for (auto param : parameter::all)
                if (parameter::specOf (param).isChoice() == (param >= firstKnobParameter))
                    return false;

            return true;
        }());

    for (auto param : parameter::all)
        if (param >= firstKnobParameter)
            knobAttachments[knobIndexOf (param)] =
                std::make_unique<SliderAttachment> (state, parameter::idOf (param), knobFor (param));

    for (auto [label, param] :
         { std::pair (&osc1Label, Parameter::waveform), std::pair (&osc2Label, Parameter::waveform2) })
    {
        label->setText (parameter::specOf (param).caption, juce::dontSendNotification);
        label->setJustificationType (juce::Justification::centred);
        label->setColour (juce::Label::textColourId, juce::Colour (Palette::captionGrey));
        addAndMakeVisible (*label);
    }

    for (auto param : parameter::all)
        if (param >= firstKnobParameter)
            setupKnob (param);

    for (auto* button : { &randomizeButton, &saveButton, &loadButton })
    {
        button->setColour (juce::TextButton::buttonColourId, juce::Colour (Palette::panelSteel));
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (Palette::mint));
        button->setColour (juce::TextButton::textColourOffId, juce::Colour (Palette::starlight));
        addAndMakeVisible (*button);
    }

    randomizeButton.setColour (juce::TextButton::buttonColourId, juce::Colour (Palette::violet));

    // The name goes up first and without notification, so the box shows no preset and applies none.
    randomizeButton.onClick = [this]
    {
        presetBox.setText ("RANDOM ORBIT", juce::dontSendNotification);
        processorRef.randomizePatch();
    };
    saveButton.onClick = [this]
    {
        savePatch();
    };
    loadButton.onClick = [this]
    {
        loadPatch();
    };

    addAndMakeVisible (orbitView);

    // Two octaves of computer keys from C3 (MIDI 48): the home row plays the white keys, the row above the sharps.
    constexpr int lowestNote = 36;
    constexpr int highestNote = 96;
    constexpr float whiteKeyWidth = 22.0f;
    constexpr int computerKeyOctave = 4;
    const juce::String computerKeys ("awsedftgyhujkolp;");

    keyboardComponent.setAvailableRange (lowestNote, highestNote);
    keyboardComponent.setKeyWidth (whiteKeyWidth);
    keyboardComponent.setKeyPressBaseOctave (computerKeyOctave);

    for (int i = 0; i < computerKeys.length(); ++i)
        keyboardComponent.setKeyPressForNote (juce::KeyPress (computerKeys[i], juce::ModifierKeys(), 0), i);

    keyboardComponent.setWantsKeyboardFocus (true);
    addAndMakeVisible (keyboardComponent);

    keyboardHintLabel.setText ("computer keys: A W S E D F T G Y H U J K O L P ;   |   click keys or use MIDI",
                               juce::dontSendNotification);
    keyboardHintLabel.setJustificationType (juce::Justification::centred);
    keyboardHintLabel.setColour (juce::Label::textColourId, juce::Colour (Palette::captionGrey));
    addAndMakeVisible (keyboardHintLabel);

    if (processorRef.getInstrument() == Instrument::headphones)
    {
        hrtfButton.setColour (juce::TextButton::buttonColourId, juce::Colour (Palette::panelSteel));
        hrtfButton.setColour (juce::TextButton::textColourOffId, juce::Colour (Palette::starlight));
        hrtfButton.setTooltip ("Choose the HRTF (a SOFA file) your headphones are heard through");
        hrtfButton.onClick = [this] { chooseHrtf(); };
        addAndMakeVisible (hrtfButton);

        hrtfMessage.setColour (juce::Label::textColourId, juce::Colour (Palette::captionGrey));
        hrtfMessage.setMinimumHorizontalScale (1.0f);
        addAndMakeVisible (hrtfMessage);
    }

    if (processorRef.getInstrument() != Instrument::oskelsynth)
    {
        refreshRenderedLine();
        renderedLineRefresh.startTimer (500);
    }

    setResizable (true, true);
    setResizeLimits (980, 680, 1500, 980);
    setSize (1180, 790);
}

void OskelSynthAudioProcessorEditor::refreshRenderedLine()
{
    const juce::String separator (juce::CharPointer_UTF8 (" \xc2\xb7 ")); // a middle dot between spaces
    juce::String line;

    if (processorRef.getInstrument() == Instrument::headphones)
    {
        const auto hrtf = processorRef.getHrtfFile();

        if (processorRef.getHrtfProblem().isNotEmpty())
            line = "HEADPHONES" + separator + "PLAIN PAN, NO HRTF HERE";
        else
            line = "HEADPHONES" + separator
                   + ListenerSettings::displayNameOf (hrtf == juce::File() ? ListenerSettings::hrtfFile() : hrtf);
    }
    else if (processorRef.getInstrument() == Instrument::ambix)
    {
        static const char* const orderNames[] = { "1ST", "2ND", "3RD" };
        const auto channels = processorRef.getTotalNumOutputChannels();
        const auto order = juce::jlimit (1, 3, (int) std::lround (std::sqrt ((double) channels)) - 1);
        line = "AMBIX" + separator + orderNames[order - 1] + " ORDER";
    }

    if (line != renderedLine)
    {
        renderedLine = line;
        repaint (renderedLineArea());
    }

    if (processorRef.getInstrument() == Instrument::headphones)
        hrtfMessage.setText (processorRef.isHrtfChanging() ? juce::String ("reading the HRTF...")
                                                           : processorRef.getHrtfChoiceProblem(),
                             juce::dontSendNotification);
}

void OskelSynthAudioProcessorEditor::chooseHrtf()
{
    const auto current = processorRef.getHrtfFile();
    fileChooser = std::make_unique<juce::FileChooser> ("Choose an HRTF (SOFA file)", current.getParentDirectory(),
                                                       "*.sofa");
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [this] (const juce::FileChooser& chooser)
                              {
                                  const auto chosen = chooser.getResult();

                                  if (chosen != juce::File())
                                  {
                                      processorRef.chooseHrtf (chosen);
                                      refreshRenderedLine();
                                  }
                              });
}

OskelSynthAudioProcessorEditor::~OskelSynthAudioProcessorEditor() = default;

//==============================================================================
void OskelSynthAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (Palette::background));

    // Fixed in the top-left corner at every size; the header's components start right of this block.
    g.setColour (juce::Colour (Palette::starlight));
    g.setFont (juce::FontOptions (28.0f, juce::Font::bold));
    g.drawText ("oskelsynth", juce::Rectangle<int> (26, 13, 190, 38), juce::Justification::centredLeft, true);

    g.setColour (juce::Colour (Palette::mint));
    g.setFont (juce::FontOptions (11.0f, juce::Font::bold));
    g.drawText ("POLYPHONIC SPATIAL INSTRUMENT", juce::Rectangle<int> (27, 46, 230, 18),
                juce::Justification::centredLeft, true);

    if (renderedLine.isNotEmpty())
    {
        g.setColour (juce::Colour (Palette::captionGrey));
        g.setFont (juce::FontOptions (10.0f, juce::Font::bold));
        g.drawText (renderedLine, renderedLineArea(), juce::Justification::centredLeft, true);
    }
}

void OskelSynthAudioProcessorEditor::resized()
{
    constexpr int margin = 22;
    constexpr int headerHeight = 54;
    constexpr int titleBlockWidth = 260;
    constexpr int presetBoxWidth = 190;
    constexpr int randomizeWidth = 118;
    constexpr int fileButtonWidth = 74;
    constexpr int headerGap = 10;
    constexpr int bottomBandHeight = 122;
    constexpr int hintHeight = 22;
    constexpr int bottomGap = 8;
    constexpr float controlPanelShare = 0.52f;
    constexpr int oscRowHeight = 58;
    constexpr int oscCaptionHeight = 18;
    constexpr int knobRowsGap = 4;

    auto area = getLocalBounds().reduced (margin);
    const auto areaWidth = area.getWidth();

    auto header = area.removeFromTop (headerHeight);
    header.removeFromLeft (titleBlockWidth); // painted title and subtitle
    presetBox.setBounds (header.removeFromLeft (presetBoxWidth).reduced (3, 8));
    randomizeButton.setBounds (header.removeFromLeft (randomizeWidth).reduced (3, 8));
    loadButton.setBounds (header.removeFromRight (fileButtonWidth).reduced (3, 8));
    saveButton.setBounds (header.removeFromRight (fileButtonWidth).reduced (3, 8));

    // The headphones editor's HRTF button follows RANDOMIZE, and what it has to say fills the space up to SAVE.
    hrtfButton.setBounds (header.removeFromLeft (fileButtonWidth).reduced (3, 8));
    hrtfMessage.setBounds (header.reduced (6, 8));

    area.removeFromTop (headerGap);

    auto bottomBand = area.removeFromBottom (bottomBandHeight);
    keyboardHintLabel.setBounds (bottomBand.removeFromTop (hintHeight));
    keyboardComponent.setBounds (bottomBand.reduced (4, 2));

    area.removeFromBottom (bottomGap);

    const auto controlPanel = area.removeFromLeft ((int) ((float) areaWidth * controlPanelShare));
    orbitView.setBounds (area);

    auto controls = controlPanel.reduced (4, 8);

    auto oscRow = controls.removeFromTop (oscRowHeight);
    auto osc1Half = oscRow.removeFromLeft (oscRow.getWidth() / 2);
    auto osc2Half = oscRow;

    osc1Label.setBounds (osc1Half.removeFromTop (oscCaptionHeight));
    waveformBox.setBounds (osc1Half.withSizeKeepingCentre (150, 28));
    osc2Label.setBounds (osc2Half.removeFromTop (oscCaptionHeight));
    waveform2Box.setBounds (osc2Half.withSizeKeepingCentre (150, 28));

    controls.removeFromTop (knobRowsGap);

    const auto rowsHeight = controls.getHeight();
    const auto row1 = controls.removeFromTop (rowsHeight / 3);
    const auto row2 = controls.removeFromTop ((rowsHeight - rowsHeight / 3) / 2);
    const auto row3 = controls;

    // Sound source and amplitude envelope, then filter and drive, then the orbit and the output.
    layoutKnobRow (row1,
                   { Parameter::oscMix, Parameter::detune, Parameter::attack, Parameter::decay, Parameter::sustain });
    layoutKnobRow (
        row2, { Parameter::release, Parameter::cutoff, Parameter::resonance, Parameter::filterEnv, Parameter::drive });
    layoutKnobRow (row3, { Parameter::spread, Parameter::depth, Parameter::motion, Parameter::gain, Parameter::noise });
}

void OskelSynthAudioProcessorEditor::layoutKnobRow (juce::Rectangle<int> row,
                                                    const std::array<Parameter, 5>& rowParameters)
{
    constexpr int captionHeight = 17;
    constexpr int captionDrop = 4; // the caption sits over the knob's top edge

    const auto cellWidth = row.getWidth() / (int) rowParameters.size();

    for (size_t i = 0; i < rowParameters.size(); ++i)
    {
        // The last cell takes what is left, so the row's remainder goes to it.
        auto cell = (i + 1 < rowParameters.size() ? row.removeFromLeft (cellWidth) : row).reduced (3, 0);

        captionFor (rowParameters[i]).setBounds (cell.removeFromTop (captionHeight).translated (0, captionDrop));
        knobFor (rowParameters[i]).setBounds (cell);
    }
}

void OskelSynthAudioProcessorEditor::setupKnob (Parameter p)
{
    constexpr int textBoxWidth = 86;
    constexpr int textBoxHeight = 20;

    auto& knob = knobFor (p);
    auto& caption = captionFor (p);

    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, textBoxWidth, textBoxHeight);
    knob.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (Palette::mint));
    knob.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (Palette::panelSteel));
    knob.setColour (juce::Slider::thumbColourId, juce::Colour (Palette::starlight));
    knob.setColour (juce::Slider::textBoxTextColourId, juce::Colour (Palette::starlight));
    knob.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (Palette::background));
    knob.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (Palette::transparent));
    addAndMakeVisible (knob);

    caption.setText (parameter::specOf (p).caption, juce::dontSendNotification);
    caption.setJustificationType (juce::Justification::centred);
    caption.setColour (juce::Label::textColourId, juce::Colour (Palette::captionGrey));
    addAndMakeVisible (caption);
}

//==============================================================================
void OskelSynthAudioProcessorEditor::savePatch()
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    fileChooser = std::make_unique<juce::FileChooser> (
        "Save " + patchDialogName, documents.getChildFile ("OskelSynth.oskelpatch"), PatchFile::wildcard);

    constexpr auto chooserFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting;

    // The dialog may outlive the editor (the window can close while it is open): then it does nothing.
    juce::Component::SafePointer<OskelSynthAudioProcessorEditor> safeThis (this);

    fileChooser->launchAsync (chooserFlags,
                              [safeThis] (const juce::FileChooser& chooser)
                              {
                                  if (safeThis != nullptr)
                                      safeThis->saveChosenPatch (chooser.getResult());
                              });
}

void OskelSynthAudioProcessorEditor::loadPatch()
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    fileChooser = std::make_unique<juce::FileChooser> ("Load " + patchDialogName, documents, PatchFile::wildcard);

    constexpr auto chooserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    juce::Component::SafePointer<OskelSynthAudioProcessorEditor> safeThis (this);

    fileChooser->launchAsync (chooserFlags,
                              [safeThis] (const juce::FileChooser& chooser)
                              {
                                  if (safeThis != nullptr)
                                      safeThis->loadChosenPatch (chooser.getResult());
                              });
}

void OskelSynthAudioProcessorEditor::saveChosenPatch (const juce::File& chosen)
{
    if (chosen == juce::File())
        return; // cancelled

    // The state as it is now, when the dialog was confirmed, not when SAVE was pressed.
    const auto target = PatchFile::withPatchExtension (chosen);
    juce::MemoryBlock stateBytes;
    processorRef.getStateInformation (stateBytes);

    // A failed write leaves any earlier file at that place as it was (the new bytes go to a temporary file first).
    if (! PatchFile::write (target, stateBytes))
        showPatchWarning ("Save " + patchDialogName,
                          "The patch could not be written to \"" + target.getFullPathName() + "\".");
}

void OskelSynthAudioProcessorEditor::loadChosenPatch (const juce::File& chosen)
{
    if (chosen == juce::File())
        return; // cancelled

    const auto title = "Load " + patchDialogName;

    switch (PatchFile::load (chosen, processorRef))
    {
        case PatchFile::LoadResult::loaded: break;

        case PatchFile::LoadResult::tooLarge:
            showPatchWarning (title, "\"" + chosen.getFileName() + "\" is too large to be an " + patchDialogName + ".");
            return;

        case PatchFile::LoadResult::unreadable:
            showPatchWarning (title, "\"" + chosen.getFullPathName() + "\" could not be read.");
            return;

        // Only a patch the processor accepted may put its name in the box; otherwise the old name stays true.
        case PatchFile::LoadResult::rejected:
            showPatchWarning (title, "\"" + chosen.getFileName() + "\" is not a valid " + patchDialogName + ".");
            return;
    }

    // A file named exactly like a preset selects that item, so picking it next applies nothing new.
    presetBox.setText (chosen.getFileNameWithoutExtension(), juce::dontSendNotification);
}

void OskelSynthAudioProcessorEditor::showPatchWarning (const juce::String& title, const juce::String& message)
{
    // Asynchronous, so the dialog callback that got here returns at once; nothing waits for the answer.
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle (title)
                                      .withMessage (message)
                                      .withButton ("OK"),
                                  [] (int) {});
}
