#pragma once

// Shared by the editor tests: an editor on a fresh processor, the editor's children found the way a player
// sees them (by their text and their place in the stacking order), the message loop, and alert windows.
#include <gtest/gtest.h>

#include "editor/OskelSynthAudioProcessorEditor.h"
#include "editor/SmoothSlider.h"
#include "processor/OskelSynthAudioProcessor.h"

#include <memory>
#include <vector>

// One step of JUCE's own message loop. The build allows no modal loops, so MessageManager has no
// runDispatchLoopUntil; this is the step that loop would repeat (messages, timers and X events).
namespace juce::detail
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace editor_test
{
    constexpr juce::uint32 backgroundColour = 0xff090d15;

    /** Lets the message loop run, so that asynchronous work (alert windows, deletions, repaints) happens. */
    inline void pumpMessages (int milliseconds = 30)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

        while (juce::Time::getMillisecondCounter() < end)
            if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    }

    template <typename ComponentType>
    std::vector<ComponentType*> childrenOfType (juce::Component& parent)
    {
        std::vector<ComponentType*> found;

        for (auto* child : parent.getChildren())
            if (auto* typed = dynamic_cast<ComponentType*> (child))
                found.push_back (typed);

        return found;
    }

    inline juce::Label* labelWithText (juce::Component& parent, const juce::String& text)
    {
        for (auto* label : childrenOfType<juce::Label> (parent))
            if (label->getText() == text)
                return label;

        return nullptr;
    }

    inline juce::TextButton* buttonWithText (juce::Component& parent, const juce::String& text)
    {
        for (auto* button : childrenOfType<juce::TextButton> (parent))
            if (button->getButtonText() == text)
                return button;

        return nullptr;
    }

    /** A knob is added right before its caption, so it is the child just below the caption. */
    inline SmoothSlider* knobCaptioned (juce::Component& editor, const juce::String& caption)
    {
        const auto index = editor.getIndexOfChildComponent (labelWithText (editor, caption));
        return index > 0 ? dynamic_cast<SmoothSlider*> (editor.getChildComponent (index - 1)) : nullptr;
    }

    /** The slider's own text box: the one label inside it. */
    inline juce::Label* textBoxOf (juce::Slider& slider)
    {
        const auto labels = childrenOfType<juce::Label> (slider);
        return labels.size() == 1 ? labels.front() : nullptr;
    }

    /** The three combo boxes in the order they were added: preset box, oscillator 1, oscillator 2. */
    inline juce::ComboBox* comboBox (juce::Component& editor, size_t index)
    {
        const auto boxes = childrenOfType<juce::ComboBox> (editor);
        return index < boxes.size() ? boxes[index] : nullptr;
    }

    inline juce::ComboBox* presetBoxOf (juce::Component& editor) { return comboBox (editor, 0); }

    inline float plainValue (OskelSynthAudioProcessor& processor, const juce::String& id)
    {
        return processor.parameters.getRawParameterValue (id)->load();
    }

    /** Sets a parameter from outside the editor, as a host or a preset would. */
    inline void setPlainValue (OskelSynthAudioProcessor& processor, const juce::String& id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    //==============================================================================
    /** The alert window that is on screen now, after giving it time to appear; nullptr when none comes. */
    inline juce::AlertWindow* waitForAlertWindow (int timeoutMs = 1000)
    {
        for (int waited = 0; waited < timeoutMs; waited += 20)
        {
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()))
                return alert;

            pumpMessages (20);
        }

        return nullptr;
    }

    /** An alert window keeps its message in a (transparent) label for screen readers. */
    inline juce::String messageOf (juce::AlertWindow& alert)
    {
        juce::String text;

        for (auto* label : childrenOfType<juce::Label> (alert))
            text << label->getText();

        return text;
    }

    /** Closes whatever modal window is open and lets it be deleted. */
    inline void dismissModalWindows()
    {
        while (auto* modal = juce::Component::getCurrentlyModalComponent())
        {
            modal->exitModalState (0);
            pumpMessages (30);
        }
    }

    //==============================================================================
    /** A fresh processor and an editor on it, as the standalone app makes them. */
    class EditorTest : public ::testing::Test
    {
    protected:
        ~EditorTest() override
        {
            dismissModalWindows();
            editor.reset();
            pumpMessages (10);
        }

        OskelSynthAudioProcessor processor;
        std::unique_ptr<OskelSynthAudioProcessorEditor> editor = std::make_unique<OskelSynthAudioProcessorEditor> (processor);
    };
}
