#include "OrbitViewTestSupport.h"

#include <memory>
#include <vector>

using namespace orbit_test;

namespace
{
    /** A view at the editor's initial size over a processor; nothing renders unless a test says so. */
    class OrbitInteraction : public ::testing::Test
    {
    protected:
        OrbitInteraction() { view.setSize (viewWidth, viewHeight); }

        /** Plays one note and returns its voice, asserting that it sounds. */
        int playOne (int note)
        {
            synth.play ({ note });
            const auto voice = synth.voiceOf (note);
            EXPECT_GE (voice, 0);
            return voice;
        }

        PlayingProcessor synth;
        VoiceSpaceView view { synth.processor };
    };

    // The inverse of the perspective at depth z, written out: where a pointer puts a held voice.
    juce::Point<float> orbitPointUnder (juce::Point<float> pointer, float z)
    {
        const auto k = orbitRadius / (1.18f - z * 0.28f);
        return { (pointer.x - centreX) / k, -((pointer.y - centreY) - z * orbitRadius * 0.14f) / k };
    }
}

//==============================================================================
TEST_F (OrbitInteraction, PressBesideAnOrbHoldsItAndMovesItUnderThePointer)
{
    const auto voice = playOne (60);
    synth.pin (voice, 0.3f, -0.2f, 0.5f);

    const auto pointer = screenPointOf (0.3f, -0.2f, 0.5f) + juce::Point<float> (10.0f, 0.0f);
    press (view, pointer);

    const auto held = synth.snapshotOf (voice);
    EXPECT_TRUE (held.held);

    // Ten pixels at depth 0.5 are 10 * (1.18 - 0.14) / R orbit units; the height and depth stay.
    EXPECT_NEAR (held.x, 0.3f + 10.0f * (1.18f - 0.5f * 0.28f) / orbitRadius, 1.0e-4f);
    EXPECT_NEAR (held.y, -0.2f, 1.0e-4f);
    EXPECT_FLOAT_EQ (held.z, 0.5f);
    EXPECT_TRUE (showsCursor (view, juce::MouseCursor::DraggingHandCursor));
}

TEST_F (OrbitInteraction, OnlyPressesStrictlyInside24PixelsOfAnOrbCentreHoldIt)
{
    struct Case
    {
        const char* name;
        juce::Point<float> offset;
        bool holds;
    };

    const Case cases[] = {
        { "on the centre", { 0.0f, 0.0f }, true },
        { "23.5 to the right", { 23.5f, 0.0f }, true },
        { "23.9 above", { 0.0f, -23.9f }, true },
        { "exactly 24 to the right", { 24.0f, 0.0f }, false },
        { "exactly 24 below", { 0.0f, 24.0f }, false },
        { "3-4-5 triangle scaled to 25", { 15.0f, 20.0f }, false },
        { "far away", { 200.0f, 0.0f }, false },
    };

    const auto voice = playOne (64);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // At (0, 0, 0) the orb sits exactly on the centre pixel (273, 295).
        synth.pin (voice, 0.0f, 0.0f, 0.0f);
        press (view, juce::Point<float> (centreX, centreY) + c.offset);

        EXPECT_EQ (synth.snapshotOf (voice).held, c.holds);
        EXPECT_EQ (showsCursor (view, juce::MouseCursor::DraggingHandCursor), c.holds);

        release (view, juce::Point<float> (centreX, centreY) + c.offset);
        EXPECT_FALSE (synth.snapshotOf (voice).held);
        EXPECT_TRUE (showsCursor (view, juce::MouseCursor::NormalCursor));
    }
}

TEST_F (OrbitInteraction, TheNearestCentreWinsWhateverIsDrawnOnTop)
{
    struct Case
    {
        const char* name;
        bool closerIsFirstVoice;
        bool closerIsDrawnOnTop;
    };

    const Case cases[] = {
        { "closer voice first, drawn below", true, false },
        { "closer voice first, drawn on top", true, true },
        { "closer voice second, drawn below", false, false },
        { "closer voice second, drawn on top", false, true },
    };

    synth.play ({ 60, 67 });
    const int voices[] = { synth.voiceOf (60), synth.voiceOf (67) };
    ASSERT_LT (voices[0], voices[1]);

    // One orb at the centre (z 0), the other straight below it at a depth that draws it 11 pixels lower
    // and on top; the pointer sits between them, 5 pixels from one and 6 from the other.
    const auto nearDepth = 11.0f / (0.14f * orbitRadius);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        const auto closer = c.closerIsFirstVoice ? voices[0] : voices[1];
        const auto other = c.closerIsFirstVoice ? voices[1] : voices[0];
        const auto closerDepth = c.closerIsDrawnOnTop ? nearDepth : 0.0f;
        const auto otherDepth = c.closerIsDrawnOnTop ? 0.0f : nearDepth;

        synth.pin (closer, 0.0f, 0.0f, closerDepth);
        synth.pin (other, 0.0f, 0.0f, otherDepth);

        const auto pointerY = c.closerIsDrawnOnTop ? centreY + 6.0f : centreY + 5.0f;
        press (view, { centreX, pointerY });

        EXPECT_TRUE (synth.snapshotOf (closer).held);
        EXPECT_FALSE (synth.snapshotOf (other).held);

        release (view, { centreX, pointerY });
    }
}

TEST_F (OrbitInteraction, SilentVoicesCannotBeTakenAndNothingFollowsAMissedPress)
{
    // Before any note every voice sits silent at the orbit's centre: a press right there finds nothing.
    press (view, { centreX, centreY });
    EXPECT_EQ (synth.countHeld(), 0);
    EXPECT_FALSE (showsCursor (view, juce::MouseCursor::DraggingHandCursor));

    // A sounding voice 30 pixels away is out of reach too; drag and wheel after the miss leave it alone.
    const auto voice = playOne (62);
    synth.pin (voice, 30.0f * 1.18f / orbitRadius, 0.0f, 0.0f);
    const auto before = synth.snapshotOf (voice);

    press (view, { centreX, centreY });
    drag (view, { centreX + 100.0f, centreY + 50.0f });
    turnWheel (view, 1.0f);

    const auto after = synth.snapshotOf (voice);
    EXPECT_FALSE (after.held);
    EXPECT_FLOAT_EQ (after.x, before.x);
    EXPECT_FLOAT_EQ (after.y, before.y);
    EXPECT_FLOAT_EQ (after.z, before.z);

    release (view, { centreX + 100.0f, centreY + 50.0f });
    EXPECT_TRUE (showsCursor (view, juce::MouseCursor::NormalCursor));
}

TEST_F (OrbitInteraction, DraggingPutsTheHeldOrbExactlyUnderThePointer)
{
    struct Case
    {
        float x, y, z;
    };

    // Positions inside the orbit's disc at several depths; each is projected by the formula in this file,
    // and a drag to that point must give the position back. (1, 0) and (0, 1) at depth 0 are the points
    // R / 1.18 right of and above the centre.
    const Case cases[] = {
        { 0.0f, 0.0f, 0.0f },     { 1.0f, 0.0f, 0.0f },  { 0.0f, 1.0f, 0.0f },    { 0.5f, 0.5f, 0.0f },
        { -0.7f, 0.2f, 0.6f },    { 0.1f, -0.9f, -1.0f }, { 0.3f, 0.3f, 1.0f },   { -0.6f, -0.6f, -0.4f },
    };

    const auto voice = playOne (57);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.x) + ", " + juce::String (c.y) + ", " + juce::String (c.z));

        // Take the orb where it sits at depth z, then drag it.
        synth.pin (voice, 0.0f, 0.0f, c.z);
        press (view, screenPointOf (0.0f, 0.0f, c.z));
        drag (view, screenPointOf (c.x, c.y, c.z));

        const auto held = synth.snapshotOf (voice);
        EXPECT_NEAR (held.x, c.x, 1.0e-4f);
        EXPECT_NEAR (held.y, c.y, 1.0e-4f);
        EXPECT_FLOAT_EQ (held.z, c.z);

        release (view, screenPointOf (c.x, c.y, c.z));
    }
}

TEST_F (OrbitInteraction, DraggingBeyondTheOrbitRidesTheRimInThePointersDirection)
{
    struct Case
    {
        const char* name;
        float depth;
        juce::Point<float> pointer;
    };

    const Case cases[] = {
        { "far right", 0.0f, { centreX + 1000.0f, centreY } },
        { "far up", 0.0f, { centreX, centreY - 1000.0f } },
        { "down and right, 3-4-5", 0.0f, { centreX + 600.0f, centreY + 800.0f } },
        { "outside the view, near", 1.0f, { -400.0f, -50.0f } },
        { "just outside, far", -1.0f, { centreX + 10.0f, centreY - 160.0f } },
    };

    const auto voice = playOne (55);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        synth.pin (voice, 0.0f, 0.0f, c.depth);
        press (view, screenPointOf (0.0f, 0.0f, c.depth));
        drag (view, c.pointer);

        // The unclamped position under the pointer, by the inverse formula; the voice must be on the rim
        // in exactly that direction.
        const auto unclamped = orbitPointUnder (c.pointer, c.depth);
        const auto length = std::hypot (unclamped.x, unclamped.y);
        ASSERT_GT (length, 1.0f);

        const auto held = synth.snapshotOf (voice);
        EXPECT_NEAR (held.x, unclamped.x / length, 1.0e-5f);
        EXPECT_NEAR (held.y, unclamped.y / length, 1.0e-5f);
        EXPECT_NEAR (held.x * held.x + held.y * held.y, 1.0f, 1.0e-5f);

        release (view, c.pointer);
    }
}

TEST_F (OrbitInteraction, WheelWhileHoldingPushesTheVoiceNearerOrFartherWithinItsRange)
{
    struct Case
    {
        float startDepth;
        std::vector<float> deltas;
        float expectedDepth;
    };

    // 0.35 depth units per unit of vertical wheel delta, limited to [-1, 1].
    const Case cases[] = {
        { 0.0f, { 1.0f }, 0.35f },
        { 0.0f, { 0.2f }, 0.07f },
        { 0.0f, { -1.0f }, -0.35f },
        { 0.5f, { -0.2f, -0.2f }, 0.5f - 0.07f - 0.07f },
        { 0.0f, { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f }, 1.0f },
        { 0.9f, { 1.0f }, 1.0f },
        { 0.0f, { -1.0f, -1.0f, -1.0f, -1.0f }, -1.0f },
        { -1.0f, { -3.0f, 1.0f }, -1.0f + 0.35f },
    };

    const auto voice = playOne (65);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.startDepth);

        synth.pin (voice, 0.2f, 0.1f, c.startDepth);
        press (view, screenPointOf (0.2f, 0.1f, c.startDepth));

        for (auto delta : c.deltas)
            turnWheel (view, delta);

        const auto held = synth.snapshotOf (voice);
        EXPECT_NEAR (held.z, c.expectedDepth, 1.0e-5f);

        // Only the depth moves.
        EXPECT_NEAR (held.x, 0.2f, 1.0e-4f);
        EXPECT_NEAR (held.y, 0.1f, 1.0e-4f);

        release (view, screenPointOf (0.2f, 0.1f, c.startDepth));
    }
}

TEST_F (OrbitInteraction, SidewaysWheelDoesNotChangeDepth)
{
    const auto voice = playOne (65);
    synth.pin (voice, 0.0f, 0.0f, 0.0f);
    press (view, { centreX, centreY });

    turnWheel (view, 0.0f, 1.0f);

    EXPECT_FLOAT_EQ (synth.snapshotOf (voice).z, 0.0f);
}

TEST_F (OrbitInteraction, TheNewDepthAlsoPlacesTheNextDrag)
{
    // After a wheel step the drag inverts the projection at the new depth, so the orb stays under the pointer.
    const auto voice = playOne (65);
    synth.pin (voice, 0.0f, 0.0f, 0.0f);
    press (view, { centreX, centreY });
    turnWheel (view, 1.0f);

    drag (view, screenPointOf (0.4f, -0.3f, 0.35f));

    const auto held = synth.snapshotOf (voice);
    EXPECT_NEAR (held.x, 0.4f, 1.0e-4f);
    EXPECT_NEAR (held.y, -0.3f, 1.0e-4f);
    EXPECT_NEAR (held.z, 0.35f, 1.0e-6f);
}

namespace
{
    /** Stands in for the editor: counts the wheel events that reach it. */
    struct WheelRecordingParent : public juce::Component
    {
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { ++wheelEvents; }

        int wheelEvents = 0;
    };
}

TEST (OrbitWheel, TheWheelIsNeverPassedToTheParent)
{
    PlayingProcessor synth;
    WheelRecordingParent parent;
    VoiceSpaceView view (synth.processor);
    parent.setSize (800, 600);
    parent.addAndMakeVisible (view);
    view.setBounds (100, 20, viewWidth, viewHeight);

    // Nothing held: nothing changes and the parent hears nothing.
    synth.play ({ 60 });
    const auto voice = synth.voiceOf (60);
    ASSERT_GE (voice, 0);
    synth.pin (voice, 0.0f, 0.0f, 0.0f);

    turnWheel (view, 1.0f);
    EXPECT_FLOAT_EQ (synth.snapshotOf (voice).z, 0.0f);
    EXPECT_EQ (parent.wheelEvents, 0);

    // Holding: the depth changes and the parent still hears nothing.
    press (view, { centreX, centreY });
    turnWheel (view, 1.0f);
    EXPECT_NEAR (synth.snapshotOf (voice).z, 0.35f, 1.0e-6f);
    EXPECT_EQ (parent.wheelEvents, 0);

    release (view, { centreX, centreY });
    parent.removeChildComponent (&view);
}

TEST_F (OrbitInteraction, LettingGoReturnsTheVoiceToItsOrbitAtTheNextSample)
{
    const auto voice = playOne (60);
    synth.render (blockSize);
    const auto onOrbit = synth.snapshotOf (voice);

    const auto orb = screenPointOf (onOrbit.x, onOrbit.y, onOrbit.z);
    press (view, orb + juce::Point<float> (10.0f, 0.0f));
    drag (view, orb + juce::Point<float> (-120.0f, 80.0f));

    // Held, the voice stays where the pointer put it, through whole blocks.
    synth.render (blockSize);
    const auto dragged = synth.snapshotOf (voice);
    EXPECT_TRUE (dragged.held);
    EXPECT_GT (std::abs (dragged.x - onOrbit.x), 0.3f);

    release (view, orb + juce::Point<float> (-120.0f, 80.0f));
    EXPECT_FALSE (synth.snapshotOf (voice).held);
    EXPECT_TRUE (showsCursor (view, juce::MouseCursor::NormalCursor));

    // One sample later it is back where it was taken; the orbit turns far less than 1e-3 in two samples.
    synth.render (1);
    const auto back = synth.snapshotOf (voice);
    EXPECT_NEAR (back.x, onOrbit.x, 1.0e-3f);
    EXPECT_NEAR (back.y, onOrbit.y, 1.0e-3f);
    EXPECT_NEAR (back.z, onOrbit.z, 1.0e-3f);
}

TEST_F (OrbitInteraction, ASecondPressWhileHoldingLetsTheFirstVoiceGo)
{
    synth.play ({ 60, 72 });
    const auto first = synth.voiceOf (60);
    const auto second = synth.voiceOf (72);
    ASSERT_GE (first, 0);
    ASSERT_GE (second, 0);
    synth.pin (first, -0.5f, 0.0f, 0.0f);
    synth.pin (second, 0.5f, 0.0f, 0.0f);

    press (view, screenPointOf (-0.5f, 0.0f, 0.0f));
    ASSERT_TRUE (synth.snapshotOf (first).held);

    // A second pointer takes the other orb: the first must not stay frozen with its note-off put off.
    press (view, screenPointOf (0.5f, 0.0f, 0.0f));
    EXPECT_FALSE (synth.snapshotOf (first).held);
    EXPECT_TRUE (synth.snapshotOf (second).held);
    EXPECT_TRUE (showsCursor (view, juce::MouseCursor::DraggingHandCursor));

    release (view, screenPointOf (0.5f, 0.0f, 0.0f));
    EXPECT_EQ (synth.countHeld(), 0);
}

TEST_F (OrbitInteraction, ASecondPressThatMissesStillLetsTheFirstVoiceGo)
{
    const auto voice = playOne (60);
    synth.pin (voice, 0.0f, 0.0f, 0.0f);

    press (view, { centreX, centreY });
    ASSERT_TRUE (synth.snapshotOf (voice).held);

    press (view, { centreX + 200.0f, centreY });
    EXPECT_EQ (synth.countHeld(), 0);
    EXPECT_TRUE (showsCursor (view, juce::MouseCursor::NormalCursor));
}

TEST (OrbitLifetime, ClosingTheViewMidDragLetsTheVoiceGoAndItsReleaseBegin)
{
    PlayingProcessor synth;
    synth.play ({ 60 });
    const auto voice = synth.voiceOf (60);
    ASSERT_GE (voice, 0);
    synth.pin (voice, 0.0f, 0.0f, 0.0f);

    auto view = std::make_unique<VoiceSpaceView> (synth.processor);
    view->setSize (viewWidth, viewHeight);
    press (*view, { centreX, centreY });
    ASSERT_TRUE (synth.snapshotOf (voice).held);

    // The key comes up while the orb is held: the note waits.
    juce::MidiBuffer noteOff;
    noteOff.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    synth.render (blockSize, noteOff);
    ASSERT_TRUE (synth.snapshotOf (voice).active);

    view.reset();
    EXPECT_EQ (synth.countHeld(), 0);

    // Let go, the voice releases and falls silent instead of sounding for ever.
    for (int block = 0; block < 2000 && synth.snapshotOf (voice).active; ++block)
        synth.render (blockSize);

    EXPECT_FALSE (synth.snapshotOf (voice).active);
}

TEST (OrbitLifetime, AViewWithNoOrbitAreaHoldsTheVoiceWithoutMovingIt)
{
    PlayingProcessor synth;
    synth.play ({ 60 });
    const auto voice = synth.voiceOf (60);
    ASSERT_GE (voice, 0);
    synth.pin (voice, 0.25f, -0.5f, 0.75f);

    // 80 pixels high: the orbit area has no height, R is 0 and every orb sits at the area's centre (273, 62).
    VoiceSpaceView view (synth.processor);
    view.setSize (viewWidth, 80);

    press (view, { 273.0f, 62.0f });
    drag (view, { 400.0f, 10.0f });

    const auto held = synth.snapshotOf (voice);
    EXPECT_TRUE (held.held);
    EXPECT_FLOAT_EQ (held.x, 0.25f);
    EXPECT_FLOAT_EQ (held.y, -0.5f);
    EXPECT_FLOAT_EQ (held.z, 0.75f);

    release (view, { 400.0f, 10.0f });
    EXPECT_EQ (synth.countHeld(), 0);
}
