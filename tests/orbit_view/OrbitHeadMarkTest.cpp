// The headphones instrument's orbit view marks where the listener's head faced in the last block: a small head
// at the centre whose nose points at the place on the orbit's rim that the face is turned to, as the orbit's
// perspective draws it (AmbiX's front and left are the orbit's -z and -x). The other instruments' views draw
// nothing there but the disc and its axes.
#include "OrbitViewTestSupport.h"

#include "support/OwnListenerSettings.h"

using namespace orbit_test;

namespace
{
    const juce::Colour panelColour (0xff121a27);
    const juce::Colour discFillColour (0x1f45d6b5);

    // The head is 8 pixels across the radius, the nose reaches from 6 to 15 pixels from the centre.
    constexpr float insideTheNose = 11.0f;

    /** Where the rim is drawn in front of a head turned by `yaw`: the head faces (cos yaw, sin yaw, 0) in
        AmbiX, which is (-sin yaw, 0, -cos yaw) on the orbit.
    */
    juce::Point<float> rimAheadOfAHeadTurnedBy (float yawDegrees)
    {
        const auto yaw = juce::degreesToRadians (yawDegrees);
        return screenPointOf (-std::sin (yaw), 0.0f, -std::cos (yaw));
    }

    /** A point some pixels from the centre towards that place on the rim. */
    juce::Point<float> aheadOfAHeadTurnedBy (float yawDegrees, float pixels)
    {
        const juce::Point<float> centre (centreX, centreY);
        const auto towardsRim = rimAheadOfAHeadTurnedBy (yawDegrees) - centre;
        return centre + towardsRim * (pixels / towardsRim.getDistanceFromOrigin());
    }

    /** The mark's near-white; nothing else near the centre of an empty orbit is this bright. */
    bool isHeadInk (juce::Colour c) { return c.getRed() > 180 && c.getGreen() > 180 && c.getBlue() > 180; }

    juce::Colour pixelAt (const juce::Image& image, juce::Point<float> p)
    {
        return image.getPixelAt ((int) std::floor (p.x), (int) std::floor (p.y));
    }

    /** A headphones processor on the listener's own settings (the head from the parameters), and its view. */
    class OrbitHeadMark : public ::testing::Test
    {
    protected:
        OrbitHeadMark() { view.setSize (viewWidth, viewHeight); }

        /** Turns the head through the instrument's Head Yaw parameter, as a host would, and plays one block so
            the head tracking publishes it.
        */
        juce::Image renderedWithYaw (float yawDegrees)
        {
            auto* yaw = synth.processor.getHeadParameters().yaw;
            yaw->setValueNotifyingHost (yaw->convertTo0to1 (yawDegrees));
            synth.render (blockSize);
            EXPECT_NEAR (synth.processor.getHeadTracking()->getFacing().yaw, yawDegrees, 0.01f);
            return render (view);
        }

        const oskel_test::OwnListenerSettings listener;
        PlayingProcessor synth { Instrument::headphones };
        VoiceSpaceView view { synth.processor };
    };
}

//==============================================================================
TEST_F (OrbitHeadMark, TheNosePointsUpTheScreenForAHeadFacingAheadAndLeftForAHeadTurnedLeft)
{
    // Straight ahead is into the screen, which the orbit's perspective draws a little higher; a head turned
    // left (yaw +90) points at the left of the screen, one turned right at its right, one turned round down.
    const float yaws[] = { 0.0f, 90.0f, -90.0f, -180.0f };

    for (const auto yaw : yaws)
    {
        SCOPED_TRACE ("yaw " + juce::String (yaw));
        const auto image = renderedWithYaw (yaw);

        EXPECT_TRUE (isHeadInk (pixelAt (image, aheadOfAHeadTurnedBy (yaw, insideTheNose))))
            << pixelAt (image, aheadOfAHeadTurnedBy (yaw, insideTheNose)).toDisplayString (true);

        // And not where any of the other three heads would point.
        for (const auto other : yaws)
        {
            if (std::abs (other - yaw) > 1.0f)
            {
                EXPECT_FALSE (isHeadInk (pixelAt (image, aheadOfAHeadTurnedBy (other, insideTheNose))))
                    << "where yaw " << other << " points";
            }
        }
    }

    // The orbit's own coordinates, written out: ahead is straight up the screen, the left straight left.
    EXPECT_FLOAT_EQ (aheadOfAHeadTurnedBy (0.0f, insideTheNose).x, centreX);
    EXPECT_FLOAT_EQ (aheadOfAHeadTurnedBy (0.0f, insideTheNose).y, centreY - insideTheNose);
    EXPECT_FLOAT_EQ (aheadOfAHeadTurnedBy (90.0f, insideTheNose).x, centreX - insideTheNose);
    EXPECT_NEAR (aheadOfAHeadTurnedBy (90.0f, insideTheNose).y, centreY, 1.0e-4f);
}

TEST_F (OrbitHeadMark, AHalfTurnedHeadPointsAtTheRimWhereThePerspectiveDrawsItsDiagonal)
{
    // Turned 45 degrees left, the face points at the rim's front left, which the flat perspective draws only a
    // little above the centre's height: the nose points there, not up the screen's diagonal.
    const auto image = renderedWithYaw (45.0f);
    const auto alongThePerspective = aheadOfAHeadTurnedBy (45.0f, insideTheNose);
    const auto diagonalStep = insideTheNose * 0.7071f;
    const juce::Point<float> alongTheScreensDiagonal (centreX - diagonalStep, centreY - diagonalStep);

    EXPECT_LT (alongThePerspective.y, centreY - 1.0f);
    EXPECT_TRUE (isHeadInk (pixelAt (image, alongThePerspective)));
    EXPECT_FALSE (isHeadInk (pixelAt (image, alongTheScreensDiagonal)));
}

TEST_F (OrbitHeadMark, TurningTheHeadChangesThePixelsAroundTheCentre)
{
    const auto facingAhead = renderedWithYaw (0.0f);
    const auto facingLeft = renderedWithYaw (90.0f);

    const juce::Rectangle<int> nearCentre ((int) centreX - 45, (int) centreY - 45, 90, 90);
    auto differing = 0;

    for (int y = nearCentre.getY(); y < nearCentre.getBottom(); ++y)
        for (int x = nearCentre.getX(); x < nearCentre.getRight(); ++x)
            if (largestChannelDifference (facingAhead.getPixelAt (x, y), facingLeft.getPixelAt (x, y)) > 40)
                ++differing;

    EXPECT_GT (differing, 40);

    // Nothing changes away from the centre.
    for (const auto& corner : { juce::Point<int> (100, 150), juce::Point<int> (450, 450), juce::Point<int> (273, 120) })
        EXPECT_EQ (facingAhead.getPixelAt (corner.x, corner.y), facingLeft.getPixelAt (corner.x, corner.y));
}

TEST_F (OrbitHeadMark, TheHeadIsPaintedOverFartherOrbsAndUnderNearerOnes)
{
    // An orb right on the nose of a head turned left, once farther than the listener and once nearer.
    synth.play ({ 60 });
    const auto voice = synth.voiceOf (60);
    ASSERT_GE (voice, 0);

    const auto onTheNose = aheadOfAHeadTurnedBy (90.0f, insideTheNose);

    for (const auto z : { -0.5f, 0.5f })
    {
        SCOPED_TRACE ("orb depth " + juce::String (z));

        // The orbit position drawn at that point at depth z: the projection undone.
        const auto s = 1.0f / (1.18f - z * 0.28f);
        const auto x = (onTheNose.x - centreX) / (orbitRadius * s);
        const auto y = -((onTheNose.y - centreY) - orbitRadius * z * 0.14f) / (orbitRadius * s);
        synth.pin (voice, x, y, z, true);

        const auto image = renderedWithYaw (90.0f);
        const auto pixel = pixelAt (image, onTheNose);

        if (z < 0.0f)
            EXPECT_TRUE (isHeadInk (pixel)) << pixel.toDisplayString (true);
        else
            EXPECT_TRUE (looksLikeAnOrb (pixel)) << pixel.toDisplayString (true);

        synth.processor.dropVoice (voice);
    }
}

TEST (OrbitHeadMarkElsewhere, TheOtherInstrumentsShowOnlyTheDiscAndItsAxesAtTheCentre)
{
    for (const auto instrument : { Instrument::oskelsynth, Instrument::ambix })
    {
        SCOPED_TRACE (instrument == Instrument::ambix ? "AmbiX" : "oskelsynth");
        PlayingProcessor synth { instrument };
        VoiceSpaceView view { synth.processor };
        view.setSize (viewWidth, viewHeight);
        synth.render (blockSize);

        const auto image = render (view);
        const auto onDisc = over (panelColour, discFillColour);

        // Within 36 pixels of the centre lie only the disc and the two axes (columns 272 and 273, rows 294 and
        // 295): no ring, no nose, nothing bright.
        auto offDisc = 0;
        auto bright = 0;

        for (int y = (int) centreY - 36; y < (int) centreY + 36; ++y)
        {
            for (int x = (int) centreX - 36; x < (int) centreX + 36; ++x)
            {
                const auto pixel = image.getPixelAt (x, y);

                if (isHeadInk (pixel))
                    ++bright;

                const auto onAnAxis = x == 272 || x == 273 || y == 294 || y == 295;

                if (! onAnAxis && largestChannelDifference (pixel, onDisc) > 3)
                    ++offDisc;
            }
        }

        EXPECT_EQ (offDisc, 0);
        EXPECT_EQ (bright, 0);
    }
}
