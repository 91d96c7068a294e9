#include "orbit_view/VoiceSpaceView.h"

#include "processor/OskelSynthAudioProcessor.h"
#include "tracking/HeadOrientation.h"

#include <algorithm>
#include <cmath>

//==============================================================================
VoiceSpaceView::Geometry VoiceSpaceView::Geometry::forSize (int width, int height)
{
    Geometry geometry;

    // The panel is the view less a 10 pixel margin; its top strip is the header with the title.
    const auto pw = juce::jmax ((float) width - 20.0f, 0.0f);
    const auto ph = juce::jmax ((float) height - 20.0f, 0.0f);
    geometry.panel = { 10.0f, 10.0f, pw, ph };
    geometry.headerHeight = juce::jmin (ph, 38.0f);

    // The orbit lives in the panel below its header, inset 22 pixels at the sides and 14 above and below.
    const auto ax = 32.0f;
    const auto ay = 10.0f + geometry.headerHeight + 14.0f;
    const auto aw = juce::jmax (pw - 44.0f, 0.0f);
    const auto ah = juce::jmax (ph - geometry.headerHeight - 28.0f, 0.0f);
    geometry.orbitArea = { ax, ay, aw, ah };
    geometry.centre = { ax + aw * 0.5f, ay + ah * 0.5f };
    geometry.radius = juce::jmin (aw, ah) * 0.34f;

    return geometry;
}

juce::Point<float> VoiceSpaceView::Geometry::project (float x, float y, float z) const
{
    // Near orbs (z = +1) are scaled up and dropped towards the viewer's feet, far ones shrink and rise:
    // a tilted orbit seen from slightly above.
    const auto s = 1.0f / (1.18f - z * 0.28f);
    return { centre.x + radius * x * s, centre.y - radius * y * s + radius * z * 0.14f };
}

VoiceSpaceView::OrbLook VoiceSpaceView::OrbLook::of (const VoiceSnapshot& voice)
{
    OrbLook look;

    // Depth gives 7 to 15 pixels, loudness up to 5 more: a near, loud voice is the biggest thing on screen.
    look.radius = (voice.z + 1.0f) * 8.0f * 0.5f + 7.0f + voice.level * 5.0f;

    // Far voices fade to 55 % so the near ones read as in front.
    const auto alpha = (voice.z + 1.0f) * 0.45f * 0.5f + 0.55f;

    // Each semitone turns the hue a little, so a chord shows as neighbouring colours and octaves differ.
    const auto hue = std::fmod ((float) voice.noteNumber * 0.057f, 1.0f);
    look.colour = juce::Colour::fromHSV (hue, 0.58f, 0.98f, alpha);

    return look;
}

//==============================================================================
VoiceSpaceView::VoiceSpaceView (OskelSynthAudioProcessor& p)
    : processor (p)
{
    setOpaque (false);

    // About thirty frames a second: smooth enough to follow the orbits, cheap enough for the message thread.
    startTimer (33);
}

VoiceSpaceView::~VoiceSpaceView()
{
    // Closing the editor in the middle of a drag must not leave the voice frozen with its note-off put off.
    letGoOfHeldVoice();
}

//==============================================================================
juce::Rectangle<float> VoiceSpaceView::getOrbitArea() const
{
    return Geometry::forSize (getWidth(), getHeight()).orbitArea;
}

juce::Point<float> VoiceSpaceView::projectToScreen (float x, float y, float z) const
{
    return Geometry::forSize (getWidth(), getHeight()).project (x, y, z);
}

//==============================================================================
void VoiceSpaceView::mouseDown (const juce::MouseEvent& event)
{
    // Only one voice is ever held. A second pointer pressing while the first still holds one (touch) lets
    // the first go, so its deferred note-off is not lost.
    if (heldVoice >= 0)
    {
        letGoOfHeldVoice();
        setMouseCursor (juce::MouseCursor::NormalCursor);
    }

    // Generous enough to catch the largest orb (radius 20) anywhere on its face.
    constexpr float hitRadius = 24.0f;

    const auto pointer = event.position;
    auto bestIndex = -1;
    auto bestDepth = 0.0f;
    auto bestDistance = hitRadius;

    // Voice order, not drawing order: the nearest centre wins, and on a tie the lower voice.
    for (const auto& voice : processor.getVoiceSnapshots())
    {
        if (! voice.active)
            continue;

        const auto orbCentre = projectToScreen (voice.x, voice.y, voice.z);
        const auto distance = std::hypot (pointer.x - orbCentre.x, pointer.y - orbCentre.y);

        if (distance < bestDistance)
        {
            bestIndex = voice.voiceIndex;
            bestDepth = voice.z;
            bestDistance = distance;
        }
    }

    if (bestIndex < 0)
        return;

    // The voice may have ended since the snapshot; then there is nothing to hold.
    if (! processor.grabVoice (bestIndex))
        return;

    heldVoice = bestIndex;
    heldDepth = bestDepth;

    dragHeldVoiceTo (pointer);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

void VoiceSpaceView::mouseDrag (const juce::MouseEvent& event)
{
    if (heldVoice >= 0)
        dragHeldVoiceTo (event.position);
}

void VoiceSpaceView::mouseUp (const juce::MouseEvent&)
{
    // The voice goes back to its orbit at its next sample, and into its release if its key came up meanwhile.
    letGoOfHeldVoice();
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

void VoiceSpaceView::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Deliberately not handed on to the parent: the wheel over the orbit never scrolls anything else.
    if (heldVoice < 0)
        return;

    // One notch of a typical wheel pushes the voice about a third of the way nearer or farther.
    constexpr float depthPerWheelUnit = 0.35f;

    heldDepth = juce::jlimit (-1.0f, 1.0f, heldDepth + wheel.deltaY * depthPerWheelUnit);

    for (const auto& voice : processor.getVoiceSnapshots())
        if (voice.voiceIndex == heldVoice)
            processor.setVoiceOrbitPosition (heldVoice, voice.x, voice.y, heldDepth);
}

void VoiceSpaceView::dragHeldVoiceTo (juce::Point<float> pointer)
{
    const auto z = heldDepth;
    const auto geometry = Geometry::forSize (getWidth(), getHeight());
    const auto centre = geometry.centre;
    const auto radius = geometry.radius;

    // The projection undone at the held depth, so the orb's centre lands exactly under the pointer.
    const auto k = radius / (1.18f - z * 0.28f);

    // A view with no orbit area has nothing to map onto; moving the voice would only send it nonsense.
    if (! (k > 0.0f && std::isfinite (k)))
        return;

    auto x = (pointer.x - centre.x) / k;
    auto y = -((pointer.y - centre.y) - z * radius * 0.14f) / k;

    // Outside the orbit's disc the voice rides its rim in the pointer's direction.
    const auto length = std::sqrt (x * x + y * y);

    if (length > 1.0f)
    {
        x /= length;
        y /= length;
    }

    processor.setVoiceOrbitPosition (heldVoice, x, y, z);
}

void VoiceSpaceView::letGoOfHeldVoice()
{
    if (heldVoice >= 0)
        processor.dropVoice (heldVoice);

    heldVoice = -1;
}

//==============================================================================
void VoiceSpaceView::paint (juce::Graphics& g)
{
    const auto geometry = Geometry::forSize (getWidth(), getHeight());
    const auto panel = geometry.panel;
    const auto pw = panel.getWidth();
    const auto hh = geometry.headerHeight;
    const auto area = geometry.orbitArea;
    const auto ax = area.getX();
    const auto ay = area.getY();
    const auto aw = area.getWidth();
    const auto ah = area.getHeight();
    const auto cx = geometry.centre.x;
    const auto cy = geometry.centre.y;

    // Panel and header.
    g.setColour (juce::Colour (0xff121a27));
    g.fillRoundedRectangle (panel, 14.0f);
    g.setColour (juce::Colour (0xff243249));
    g.drawRoundedRectangle (panel, 14.0f, 1.0f);

    g.setColour (juce::Colour (0xffedf4ff));
    g.setFont (juce::FontOptions (15.0f, juce::Font::bold));
    g.drawText ("VOICE ORBIT", juce::Rectangle<float> (24.0f, 10.0f, juce::jmax (pw - 28.0f, 0.0f), hh),
                juce::Justification::centredLeft, true);

    // LEFT and RIGHT mark the stereo sides: an orb's x is where the listener hears it.
    g.setColour (juce::Colour (0xff8493aa));
    g.setFont (juce::FontOptions (11.0f, juce::Font::plain));
    const auto lw = juce::jmin (pw, 70.0f);
    const auto rw = juce::jmin (pw - lw, 70.0f);
    g.drawText ("LEFT", juce::Rectangle<float> (10.0f, 10.0f, lw, hh), juce::Justification::centredRight, true);
    g.drawText ("RIGHT", juce::Rectangle<float> (10.0f + pw - rw, 10.0f, rw, hh), juce::Justification::centredLeft,
                true);

    // A perspective box around the orbit: the back face higher and smaller, the front face lower and larger.
    g.setColour (juce::Colour (0xcc243249));
    const juce::Rectangle<float> back (ax + 24.0f, ay + 14.0f, juce::jmax (aw - 48.0f, 0.0f),
                                       juce::jmax (ah - 48.0f, 0.0f));
    const juce::Rectangle<float> front (ax + 7.0f, ay + 19.0f, juce::jmax (aw - 14.0f, 0.0f),
                                        juce::jmax (ah - 14.0f, 0.0f));
    g.drawRect (back, 1.0f);
    g.drawRect (front, 1.0f);
    g.drawLine (back.getX(), back.getY(), front.getX(), front.getY(), 1.0f);
    g.drawLine (back.getRight(), back.getY(), front.getRight(), front.getY(), 1.0f);
    g.drawLine (back.getX(), back.getBottom(), front.getX(), front.getBottom(), 1.0f);
    g.drawLine (back.getRight(), back.getBottom(), front.getRight(), front.getBottom(), 1.0f);

    // The orbit's disc with its equator and meridian rings and the two axes through the listener.
    const juce::Rectangle<float> disc (ax + aw * 0.14f, ay + ah * 0.14f, juce::jmax (aw - aw * 0.28f, 0.0f),
                                       juce::jmax (ah - ah * 0.28f, 0.0f));
    g.setColour (juce::Colour (0x1f45d6b5));
    g.fillEllipse (disc);
    g.setColour (juce::Colour (0x4745d6b5));
    g.drawEllipse (disc, 1.2f);
    g.drawEllipse (disc.withSizeKeepingCentre (disc.getWidth(), disc.getHeight() * 0.28f), 1.0f);
    g.drawEllipse (disc.withSizeKeepingCentre (disc.getWidth() * 0.28f, disc.getHeight()), 1.0f);
    g.drawLine (cx, ay, cx, ay + ah, 1.0f);
    g.drawLine (ax, cy, ax + aw, cy, 1.0f);

    // Far to near, so nearer orbs cover farther ones. The listener's head sits at the centre, at depth 0:
    // behind the orbs nearer than it, over the others.
    auto voices = processor.getVoiceSnapshots();
    std::sort (voices.begin(), voices.end(), [] (const VoiceSnapshot& a, const VoiceSnapshot& b) { return a.z < b.z; });

    const auto* headTracking = processor.getHeadTracking();
    auto headStillToPaint = headTracking != nullptr;

    auto sounding = 0;

    for (const auto& voice : voices)
    {
        if (! voice.active)
            continue;

        ++sounding;

        if (headStillToPaint && voice.z >= 0.0f)
        {
            paintListenersHead (g, geometry, headTracking->getFacing());
            headStillToPaint = false;
        }

        const auto orbCentre = geometry.project (voice.x, voice.y, voice.z);
        const auto px = orbCentre.x;
        const auto py = orbCentre.y;
        const auto look = OrbLook::of (voice);
        const auto r = look.radius;

        g.setColour (look.colour.withAlpha ((juce::uint8) 0x2e));
        g.fillEllipse (px - r, py - r, r * 2.0f, r * 2.0f);

        // The white ring tells the player which orb the mouse has hold of.
        if (voice.held)
        {
            g.setColour (juce::Colour (0xe6edf4ff));
            g.drawEllipse (px - r - 4.0f, py - r - 4.0f, r * 2.0f + 8.0f, r * 2.0f + 8.0f, 2.0f);
        }

        g.setColour (look.colour);
        g.fillEllipse (px - r * 0.45f, py - r * 0.45f, r * 0.9f, r * 0.9f);

        g.setColour (juce::Colour (0xd9edf4ff));
        g.setFont (juce::FontOptions (9.0f, juce::Font::bold));
        g.drawText (juce::MidiMessage::getMidiNoteName (voice.noteNumber, true, true, 3),
                    juce::Rectangle<float> (px - 18.0f, py + r * 0.5f, 36.0f, 14.0f), juce::Justification::centred,
                    true);
    }

    if (headStillToPaint)
        paintListenersHead (g, geometry, headTracking->getFacing());

    g.setColour (juce::Colour (0xff8493aa));
    g.setFont (juce::FontOptions (11.0f, juce::Font::plain));
    const auto counterHeight = juce::jmin (ah, 20.0f);
    g.drawText (juce::String (sounding) + " / 16 VOICES",
                juce::Rectangle<float> (ax, ay + ah - counterHeight, aw, counterHeight),
                juce::Justification::bottomRight, true);

    g.setColour (juce::Colour (0xcc8493aa));
    g.drawText ("DRAG ORB: X/Y   WHEEL WHILE HELD: DEPTH", juce::Rectangle<float> (ax, ay, aw, juce::jmin (ah, 18.0f)),
                juce::Justification::centred, true);
}

void VoiceSpaceView::paintListenersHead (juce::Graphics& g, const Geometry& geometry, const HeadOrientation& facing)
{
    // A small head seen from above, with its ears and its nose, at the centre where the listener sits. The nose
    // points where the orbit's perspective draws the way the face is turned: a head facing ahead (into the
    // screen, the orbit's -z) points up, one turned left (-x) points left, so the nose aims at the orbs on the
    // rim that the listener faces. The head keeps its size whichever way it turns: drawn in perspective, a
    // nose pointing ahead would shrink to a few pixels. Only the yaw turns it; pitch and roll barely show in
    // the orbit's flat perspective and are left out.
    constexpr float headRadius = 8.0f;
    constexpr float earRadius = 2.5f;
    constexpr float noseBase = 6.0f; // from the head's centre, under the outline
    constexpr float noseHalfWidth = 5.0f;
    constexpr float noseTip = 15.0f;

    if (! std::isfinite (facing.yaw))
        return;

    // Where on the rim the face points, and from the centre the screen direction of that point.
    const auto yaw = juce::degreesToRadians (facing.yaw);
    const auto centre = geometry.centre;
    const auto towardsRim = geometry.project (-std::sin (yaw), 0.0f, -std::cos (yaw)) - centre;
    const auto length = towardsRim.getDistanceFromOrigin();

    // With no orbit to draw (a view with no height) ahead stays up the screen.
    const auto ahead = length > 1.0e-3f ? towardsRim / length : juce::Point<float> (0.0f, -1.0f);

    // Built pointing up the screen at the origin, then turned to point ahead and moved to the centre.
    const auto placed = juce::AffineTransform::rotation (std::atan2 (ahead.x, -ahead.y)).translated (centre);

    juce::Path head;
    head.addEllipse (-headRadius, -headRadius, headRadius * 2.0f, headRadius * 2.0f);

    juce::Path ears;
    for (const auto side : { -1.0f, 1.0f })
        ears.addEllipse (side * headRadius - earRadius, -earRadius, earRadius * 2.0f, earRadius * 2.0f);

    juce::Path nose;
    nose.addTriangle (0.0f, -noseTip, -noseHalfWidth, -noseBase, noseHalfWidth, -noseBase);

    head.applyTransform (placed);
    ears.applyTransform (placed);
    nose.applyTransform (placed);

    g.setColour (juce::Colour (0x99edf4ff));
    g.fillPath (ears);

    // The panel's colour inside the head, so the axes do not run through it.
    g.setColour (juce::Colour (0xff121a27));
    g.fillPath (head);
    g.setColour (juce::Colour (0xccedf4ff));
    g.strokePath (head, juce::PathStrokeType (1.5f));

    g.setColour (juce::Colour (0xf2edf4ff));
    g.fillPath (nose);
}

void VoiceSpaceView::timerCallback()
{
    repaint();
}
