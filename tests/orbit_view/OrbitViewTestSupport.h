#pragma once

// Shared by the orbit view tests: a prepared processor with sounding notes, the view's geometry worked out
// by hand, mouse events made without a window, and rendering into a software image.
#include <gtest/gtest.h>

#include "orbit_view/VoiceSpaceView.h"
#include "processor/OskelSynthAudioProcessor.h"

#include <cmath>
#include <initializer_list>
#include <optional>

namespace orbit_test
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    // The editor's initial size of the orbit view.
    constexpr int viewWidth = 546;
    constexpr int viewHeight = 552;

    // Worked by hand for 546 x 552: orbit area (32, 62, 482, 466), centre (273, 295), R = 0.34 * 466.
    constexpr float centreX = 273.0f;
    constexpr float centreY = 295.0f;
    constexpr float orbitRadius = 0.34f * 466.0f;

    /** Where an orbit position is drawn at 546 x 552: the perspective formula, written out here. */
    inline juce::Point<float> screenPointOf (float x, float y, float z)
    {
        const auto s = 1.0f / (1.18f - z * 0.28f);
        return { centreX + orbitRadius * x * s, centreY - orbitRadius * y * s + orbitRadius * z * 0.14f };
    }

    /** A processor ready to render, with helpers to play notes and pin voices where a test wants them. */
    struct PlayingProcessor
    {
        explicit PlayingProcessor (Instrument instrument = Instrument::oskelsynth)
            : processor (instrument)
        {
            processor.prepareToPlay (sampleRate, blockSize);
        }

        ~PlayingProcessor() { processor.releaseResources(); }

        void play (std::initializer_list<int> notes)
        {
            juce::MidiBuffer midi;

            for (auto note : notes)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

            render (blockSize, midi);
        }

        void render (int numSamples)
        {
            juce::MidiBuffer midi;
            render (numSamples, midi);
        }

        void render (int numSamples, juce::MidiBuffer& midi)
        {
            juce::AudioBuffer<float> buffer (2, numSamples);
            processor.processBlock (buffer, midi);
        }

        VoiceSnapshot snapshotOf (int voiceIndex) const
        {
            return processor.getVoiceSnapshots()[(size_t) voiceIndex];
        }

        /** The voice that sounds the given note, or -1. */
        int voiceOf (int note) const
        {
            for (const auto& voice : processor.getVoiceSnapshots())
                if (voice.active && voice.noteNumber == note)
                    return voice.voiceIndex;

            return -1;
        }

        /** Puts a sounding voice at a position. Nothing renders in these tests unless they say so, so the
            voice stays there after it is let go; with keepHeld it stays put even through rendering.
        */
        void pin (int voiceIndex, float x, float y, float z, bool keepHeld = false)
        {
            ASSERT_TRUE (processor.grabVoice (voiceIndex));
            processor.setVoiceOrbitPosition (voiceIndex, x, y, z);

            if (! keepHeld)
                processor.dropVoice (voiceIndex);
        }

        int countHeld() const
        {
            auto count = 0;

            for (const auto& voice : processor.getVoiceSnapshots())
                if (voice.held)
                    ++count;

            return count;
        }

        OskelSynthAudioProcessor processor;
    };

    inline juce::MouseEvent mouseEventAt (juce::Component& component, juce::Point<float> position)
    {
        const auto now = juce::Time::getCurrentTime();

        return { juce::Desktop::getInstance().getMainMouseSource(),
                 position,
                 juce::ModifierKeys(),
                 juce::MouseInputSource::defaultPressure,
                 juce::MouseInputSource::defaultOrientation,
                 juce::MouseInputSource::defaultRotation,
                 juce::MouseInputSource::defaultTiltX,
                 juce::MouseInputSource::defaultTiltY,
                 &component,
                 &component,
                 now,
                 position,
                 now,
                 1,
                 false };
    }

    inline juce::MouseWheelDetails wheelOf (float deltaY, float deltaX = 0.0f)
    {
        juce::MouseWheelDetails wheel {};
        wheel.deltaX = deltaX;
        wheel.deltaY = deltaY;
        wheel.isReversed = false;
        wheel.isSmooth = false;
        wheel.isInertial = false;
        return wheel;
    }

    inline void press (juce::Component& view, juce::Point<float> at) { view.mouseDown (mouseEventAt (view, at)); }
    inline void drag (juce::Component& view, juce::Point<float> to) { view.mouseDrag (mouseEventAt (view, to)); }
    inline void release (juce::Component& view, juce::Point<float> at) { view.mouseUp (mouseEventAt (view, at)); }

    inline void turnWheel (juce::Component& view, float deltaY, float deltaX = 0.0f)
    {
        view.mouseWheelMove (mouseEventAt (view, { centreX, centreY }), wheelOf (deltaY, deltaX));
    }

    inline bool showsCursor (juce::Component& view, juce::MouseCursor::StandardCursorType type)
    {
        return view.getMouseCursor() == juce::MouseCursor (type);
    }

    /** The whole view painted into a transparent software image of its size. */
    inline juce::Image render (juce::Component& view)
    {
        juce::Image image (juce::Image::ARGB, view.getWidth(), view.getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        view.paintEntireComponent (g, false);
        return image;
    }

    /** Source-over of one colour on an opaque one, as 8-bit drawing does it (to within a step). */
    inline juce::Colour over (juce::Colour base, juce::Colour top)
    {
        const auto a = top.getFloatAlpha();
        const auto mix = [a] (juce::uint8 below, juce::uint8 above)
        { return (juce::uint8) juce::roundToInt ((float) below + ((float) above - (float) below) * a); };

        return juce::Colour (mix (base.getRed(), top.getRed()), mix (base.getGreen(), top.getGreen()),
                             mix (base.getBlue(), top.getBlue()));
    }

    inline int largestChannelDifference (juce::Colour a, juce::Colour b)
    {
        return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()),
                           std::abs ((int) a.getGreen() - (int) b.getGreen()),
                           std::abs ((int) a.getBlue() - (int) b.getBlue()),
                           std::abs ((int) a.getAlpha() - (int) b.getAlpha()));
    }

    /** Vivid and bright: what an orb looks like, and nothing else on the panel does. */
    inline bool looksLikeAnOrb (juce::Colour c)
    {
        return c.getAlpha() > 200 && c.getSaturation() > 0.35f && c.getBrightness() > 0.6f;
    }

    /** Hues wrap, so 0.99 and 0.01 are neighbours. */
    inline float hueDistance (float a, float b)
    {
        const auto d = std::abs (a - b);
        return juce::jmin (d, 1.0f - d);
    }
}
