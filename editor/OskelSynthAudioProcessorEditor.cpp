#include "editor/OskelSynthAudioProcessorEditor.h"

#include "engine/ListenerSettings.h"
#include "engine/PatchFile.h"
#include "engine/Patches.h"
#include "processor/OskelSynthAudioProcessor.h"

#include <optional>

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

    using HeadSource = ListenerSettings::HeadSource;

    // The source box's items, in the order of HeadSource (item id = source + 1).
    const char* const headSourceNames[] = { "Parameters", "OSC", "OpenTrack", "MrHeadTracker (MIDI)" };

    bool listensOnAPort (HeadSource source) { return source == HeadSource::osc || source == HeadSource::openTrack; }

    /** A port as the listener typed it: digits only, 1 to 65535; nothing for anything else. */
    std::optional<int> portFromText (const juce::String& typed)
    {
        const auto text = typed.trim();

        if (text.isEmpty() || text.length() > 5 || ! text.containsOnly ("0123456789"))
            return std::nullopt;

        const auto port = text.getIntValue();

        if (port < 1 || port > 65535)
            return std::nullopt;

        return port;
    }
}

//==============================================================================
/**
    One row under the headphones editor's header: HEAD TRACKER, the source box, the port of OSC or OpenTrack
    (only for those two, each with its own port), the three inversions, Recentre, and the source's status,
    which is looked at four times a second so a busy port shows without touching anything.

    Every change hands the head tracking the whole settings, which it remembers for the listener. The row
    keeps no settings of its own: it shows the head tracking's, and shows them again whenever they differ
    from what it last showed. Message thread only; the audio thread sees the settings through HeadTracking's
    atomics.
*/
class OskelSynthAudioProcessorEditor::HeadTrackerRow : public juce::Component
{
public:
    explicit HeadTrackerRow (HeadTracking& headTracking)
        : tracking (headTracking)
    {
        setComponentID ("headTracker");

        // Small grey capitals, as the line under the subtitle.
        for (auto* label : { &caption, &portCaption })
        {
            label->setFont (juce::FontOptions (11.0f, juce::Font::bold));
            label->setColour (juce::Label::textColourId, juce::Colour (Palette::captionGrey));
        }

        caption.setText ("HEAD TRACKER", juce::dontSendNotification);
        caption.setJustificationType (juce::Justification::centredLeft);
        addAndMakeVisible (caption);
        portCaption.setText ("PORT", juce::dontSendNotification);
        portCaption.setJustificationType (juce::Justification::centredRight);

        for (int i = 0; i < (int) std::size (headSourceNames); ++i)
            sourceBox.addItem (headSourceNames[i], i + 1);

        sourceBox.setTooltip ("Where the listener's head is read from: the instrument's Head Yaw, Pitch and Roll "
                              "parameters, or a head tracker");
        sourceBox.onChange = [this]
        {
            const auto index = sourceBox.getSelectedItemIndex();

            if (index < 0)
                return;

            auto changed = tracking.getSettings();
            changed.source = (HeadSource) index;
            apply (changed);
        };
        addAndMakeVisible (sourceBox);

        // Edited like a knob's value: click, type, return. Letters never get in; a number outside 1 to 65535
        // is refused and the field shows the port in use again.
        portField.setComponentID ("port");
        portField.setEditable (true, true, false);
        portField.setJustificationType (juce::Justification::centred);
        portField.setTooltip ("The UDP port the tracker sends to (1 to 65535)");
        portField.setColour (juce::Label::textColourId, juce::Colour (Palette::starlight));
        portField.setColour (juce::Label::backgroundColourId, juce::Colour (Palette::background));
        portField.setColour (juce::Label::outlineColourId, juce::Colour (Palette::panelSteel));
        portField.setColour (juce::Label::textWhenEditingColourId, juce::Colour (Palette::starlight));
        portField.setColour (juce::Label::backgroundWhenEditingColourId, juce::Colour (Palette::background));
        portField.setColour (juce::Label::outlineWhenEditingColourId, juce::Colour (Palette::mint));
        portField.onEditorShow = [this]
        {
            if (auto* editor = portField.getCurrentTextEditor())
                editor->setInputRestrictions (5, "0123456789");
        };
        portField.onTextChange = [this] { takeTypedPort(); };
        addChildComponent (portField);
        addChildComponent (portCaption);

        const std::pair<juce::ToggleButton*, const char*> inversions[] = {
            { &invertYaw, "Turn the tracker's yaw the other way (its left is our right)" },
            { &invertPitch, "Turn the tracker's pitch the other way (its nose up is our nose down)" },
            { &invertRoll, "Turn the tracker's roll the other way (its right ear down is our left ear down)" },
        };

        for (auto [toggle, tooltip] : inversions)
        {
            toggle->setTooltip (tooltip);
            toggle->setColour (juce::ToggleButton::textColourId, juce::Colour (Palette::starlight));
            toggle->setColour (juce::ToggleButton::tickColourId, juce::Colour (Palette::mint));
            toggle->setColour (juce::ToggleButton::tickDisabledColourId, juce::Colour (Palette::captionGrey));
            toggle->onClick = [this] { takeInversions(); };
            addAndMakeVisible (*toggle);
        }

        recentreButton.setColour (juce::TextButton::buttonColourId, juce::Colour (Palette::panelSteel));
        recentreButton.setColour (juce::TextButton::textColourOffId, juce::Colour (Palette::starlight));
        recentreButton.setTooltip ("The way your head faces now becomes straight ahead");
        recentreButton.onClick = [this]
        {
            tracking.recentre();
        };
        addAndMakeVisible (recentreButton);

        // Two lines when the editor is narrow: "OpenTrack: Listening on UDP port 4242" is the longest it says.
        status.setComponentID ("status");
        status.setFont (juce::FontOptions (13.0f));
        status.setColour (juce::Label::textColourId, juce::Colour (Palette::captionGrey));
        status.setJustificationType (juce::Justification::centredLeft);
        status.setMinimumHorizontalScale (0.8f);
        addAndMakeVisible (status);

        show (tracking.getSettings());
        statusRefresh.startTimerHz (4);
    }

    void resized() override
    {
        // Fixed widths from the left, measured on the widest text each control shows; the status takes what is
        // left (two lines at the editor's narrowest).
        constexpr int captionWidth = 62; // HEAD over TRACKER
        constexpr int sourceBoxWidth = 200;
        constexpr int portCaptionWidth = 44;
        constexpr int portFieldWidth = 64;
        constexpr int invertYawWidth = 100;
        constexpr int invertPitchWidth = 106;
        constexpr int invertRollWidth = 96;
        constexpr int recentreWidth = 90;

        auto row = getLocalBounds();

        caption.setBounds (row.removeFromLeft (captionWidth));
        sourceBox.setBounds (row.removeFromLeft (sourceBoxWidth).reduced (3, 4));
        portCaption.setBounds (row.removeFromLeft (portCaptionWidth));
        portField.setBounds (row.removeFromLeft (portFieldWidth).reduced (3, 5));
        invertYaw.setBounds (row.removeFromLeft (invertYawWidth).reduced (0, 5));
        invertPitch.setBounds (row.removeFromLeft (invertPitchWidth).reduced (0, 5));
        invertRoll.setBounds (row.removeFromLeft (invertRollWidth).reduced (0, 5));
        recentreButton.setBounds (row.removeFromLeft (recentreWidth).reduced (3, 4));
        status.setBounds (row.withTrimmedLeft (6));
    }

private:
    /** The head tracking's settings on the controls, without any of them answering back. */
    void show (const ListenerSettings::HeadTracker& settings)
    {
        shown = settings;
        sourceBox.setSelectedId ((int) settings.source + 1, juce::dontSendNotification);

        const auto hasPort = listensOnAPort (settings.source);
        portCaption.setVisible (hasPort);
        portField.setVisible (hasPort);

        if (hasPort)
            portField.setText (juce::String (portOf (settings)), juce::dontSendNotification);

        invertYaw.setToggleState (settings.invertYaw, juce::dontSendNotification);
        invertPitch.setToggleState (settings.invertPitch, juce::dontSendNotification);
        invertRoll.setToggleState (settings.invertRoll, juce::dontSendNotification);

        // The parameters say where the head faces outright: there is nothing to recentre.
        recentreButton.setEnabled (settings.source != HeadSource::parameters);

        refreshStatus();
    }

    void apply (const ListenerSettings::HeadTracker& changed)
    {
        remembered = tracking.setSettings (changed);
        show (tracking.getSettings());
    }

    void takeTypedPort()
    {
        auto changed = tracking.getSettings();
        const auto port = portFromText (portField.getText());

        if (! listensOnAPort (changed.source) || ! port.has_value())
        {
            show (changed);
            return;
        }

        portOf (changed) = *port;
        apply (changed);
    }

    void takeInversions()
    {
        auto changed = tracking.getSettings();
        changed.invertYaw = invertYaw.getToggleState();
        changed.invertPitch = invertPitch.getToggleState();
        changed.invertRoll = invertRoll.getToggleState();
        apply (changed);
    }

    void refreshStatus()
    {
        // Settings changed elsewhere (another window on the same processor) show up here too, but not while
        // the listener is typing a port.
        if (! (tracking.getSettings() == shown) && ! portField.isBeingEdited())
        {
            show (tracking.getSettings());
            return;
        }

        auto text = tracking.getStatus();

        if (! remembered)
            text << " (not remembered: the settings file cannot be written)";

        status.setText (text, juce::dontSendNotification);
    }

    static int& portOf (ListenerSettings::HeadTracker& settings)
    {
        return settings.source == HeadSource::openTrack ? settings.openTrackPort : settings.oscPort;
    }

    static int portOf (const ListenerSettings::HeadTracker& settings)
    {
        return settings.source == HeadSource::openTrack ? settings.openTrackPort : settings.oscPort;
    }

    HeadTracking& tracking;
    ListenerSettings::HeadTracker shown;
    bool remembered = true;

    juce::Label caption;
    juce::ComboBox sourceBox;
    juce::Label portCaption;
    juce::Label portField;
    juce::ToggleButton invertYaw { "Invert yaw" };
    juce::ToggleButton invertPitch { "Invert pitch" };
    juce::ToggleButton invertRoll { "Invert roll" };
    juce::TextButton recentreButton { "Recentre" };
    juce::Label status;

    // Last, so it stops before anything it refreshes goes.
    juce::TimedCallback statusRefresh { [this] { refreshStatus(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeadTrackerRow)
};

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

    if (auto* headTracking = processorRef.getHeadTracking())
    {
        headTrackerRow = std::make_unique<HeadTrackerRow> (*headTracking);
        addAndMakeVisible (*headTrackerRow);
    }

    if (processorRef.getInstrument() != Instrument::oskelsynth)
    {
        refreshRenderedLine();
        renderedLineRefresh.startTimer (500);
    }

    // The head tracker row makes the headphones editor taller; the rest keeps the sizes it has elsewhere.
    const auto extraHeight = headTrackerRow != nullptr ? headTrackerRowHeight : 0;

    setResizable (true, true);
    setResizeLimits (980, 680 + extraHeight, 1500, 980 + extraHeight);
    setSize (1180, 790 + extraHeight);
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

    if (headTrackerRow != nullptr)
        headTrackerRow->setBounds (area.removeFromTop (headTrackerRowHeight));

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
