#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "voice/VoiceSnapshot.h"

class OskelSynthAudioProcessor;
struct HeadOrientation;

/**
    The orbit panel: draws the sixteen voices as glowing orbs on a tilted orbit seen in perspective, and lets
    the player hold one orb, drag it across the orbit and push it nearer or farther with the wheel.

    Everything here runs on the message thread. The voices are reached only through the processor's
    snapshot, grab, drop and place operations; the paint fetches fresh snapshots every frame and keeps nothing.
    The headphones instrument's view also draws the listener's head at the centre, turned the way it faced in
    the last block (the head tracking's getFacing, an atomic).
*/
class VoiceSpaceView : public juce::Component, public juce::Timer
{
public:
    /** Where the panel, the orbit area and the orbit sit for a view of a given size. The paint and the mouse
        handling share these numbers, so an orb is grabbed exactly where it is drawn.
    */
    struct Geometry
    {
        juce::Rectangle<float> panel;
        float headerHeight = 0.0f;
        juce::Rectangle<float> orbitArea;
        juce::Point<float> centre;
        float radius = 0.0f;

        static Geometry forSize (int width, int height);

        /** The screen point of an orbit position: nearer (larger z) is larger and lower, positive y is up. */
        juce::Point<float> project (float x, float y, float z) const;
    };

    /** How one sounding voice is drawn: its radius from depth and level, its colour from note and depth. */
    struct OrbLook
    {
        float radius = 0.0f;
        juce::Colour colour;

        static OrbLook of (const VoiceSnapshot& voice);
    };

    explicit VoiceSpaceView (OskelSynthAudioProcessor& processor);
    ~VoiceSpaceView() override;

    //==============================================================================
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

    void paint (juce::Graphics& g) override;

    void timerCallback() override;

private:
    juce::Rectangle<float> getOrbitArea() const;
    juce::Point<float> projectToScreen (float x, float y, float z) const;

    static void paintListenersHead (juce::Graphics& g, const Geometry& geometry, const HeadOrientation& facing);

    void dragHeldVoiceTo (juce::Point<float> pointer);
    void letGoOfHeldVoice();

    OskelSynthAudioProcessor& processor;
    int heldVoice = -1;
    float heldDepth = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VoiceSpaceView)
};
