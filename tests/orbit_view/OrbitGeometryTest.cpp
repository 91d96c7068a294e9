/*
 * Checks the voice view's layout and drawing arithmetic against figures worked out beforehand,
 * without creating or painting a view. Geometry::forSize turns a view size into the panel, header,
 * orbit area, centre and radius, and project then uses that geometry to place an orbit position on
 * the screen. OrbLook::of is separate from both: it takes a voice snapshot and gives the orb's
 * radius and colour. The tests share constants but no mutable state, so they can run in any order.
 */
#include "OrbitViewTestSupport.h"

using namespace orbit_test;

namespace
{
    struct SizeCase
    {
        const char* name;
        int width, height;
        juce::Rectangle<float> panel;
        float headerHeight;
        juce::Rectangle<float> orbitArea;
        juce::Point<float> centre;
        float radius;
    };

    // Worked by hand: panel = bounds less 10, header = min(ph, 38), area = panel below the header less 22 / 14.
    const SizeCase sizeCases[] = {
        { "editor's initial size", 546, 552, { 10, 10, 526, 532 }, 38, { 32, 62, 482, 466 }, { 273, 295 },
          0.34f * 466.0f },
        { "wide and short", 900, 300, { 10, 10, 880, 280 }, 38, { 32, 62, 836, 214 }, { 450, 169 },
          0.34f * 214.0f },
        { "no orbit height", 100, 80, { 10, 10, 80, 60 }, 38, { 32, 62, 36, 0 }, { 50, 62 }, 0.0f },
        { "smaller than its margins", 10, 10, { 10, 10, 0, 0 }, 0, { 32, 24, 0, 0 }, { 32, 24 }, 0.0f },
    };

    void expectRectangle (juce::Rectangle<float> actual, juce::Rectangle<float> expected)
    {
        EXPECT_FLOAT_EQ (actual.getX(), expected.getX());
        EXPECT_FLOAT_EQ (actual.getY(), expected.getY());
        EXPECT_FLOAT_EQ (actual.getWidth(), expected.getWidth());
        EXPECT_FLOAT_EQ (actual.getHeight(), expected.getHeight());
    }
}

TEST (OrbitGeometry, PanelHeaderOrbitAreaAndRadiusFollowTheViewSize)
{
    for (const auto& c : sizeCases)
    {
        SCOPED_TRACE (c.name);
        // At 100 x 80 the panel is 60 high, and 60 - 38 - 28 = -6 is clamped to 0, which makes the
        // radius 0 too. In these cases the area is never higher than it is wide, and the radius is
        // 0.34 of that height.
        const auto geometry = VoiceSpaceView::Geometry::forSize (c.width, c.height);

        expectRectangle (geometry.panel, c.panel);
        EXPECT_FLOAT_EQ (geometry.headerHeight, c.headerHeight);
        expectRectangle (geometry.orbitArea, c.orbitArea);
        EXPECT_FLOAT_EQ (geometry.centre.x, c.centre.x);
        EXPECT_FLOAT_EQ (geometry.centre.y, c.centre.y);
        EXPECT_FLOAT_EQ (geometry.radius, c.radius);
    }
}

TEST (OrbitGeometry, PerspectivePutsNearVoicesLowerAndFarVoicesHigher)
{
    struct Case
    {
        const char* name;
        float x, y, z;
        float expectedX, expectedY;
    };

    const auto r = orbitRadius;

    // The scale is 1 / 1.18 at z = 0; z = +-1 shifts the orb by 0.14 R down (near) or up (far).
    const Case cases[] = {
        { "centre", 0, 0, 0, 273.0f, 295.0f },
        { "right", 1, 0, 0, 273.0f + r / 1.18f, 295.0f },
        { "left", -1, 0, 0, 273.0f - r / 1.18f, 295.0f },
        { "up", 0, 1, 0, 273.0f, 295.0f - r / 1.18f },
        { "near", 0, 0, 1, 273.0f, 295.0f + 0.14f * r },
        { "far", 0, 0, -1, 273.0f, 295.0f - 0.14f * r },
        { "near right is larger than far right", 1, 0, 1, 273.0f + r / 0.9f, 295.0f + 0.14f * r },
        { "far right", 1, 0, -1, 273.0f + r / 1.46f, 295.0f - 0.14f * r },
    };

    const auto geometry = VoiceSpaceView::Geometry::forSize (viewWidth, viewHeight);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The scale is 1 / (1.18 - 0.28 z). With a radius near 158, x = 1 lands about 176 pixels
        // out when near (r / 0.9) and 109 when far (r / 1.46). The vertical shift of 0.14 r z is
        // added after scaling, so the perspective does not enlarge it.
        const auto point = geometry.project (c.x, c.y, c.z);
        EXPECT_NEAR (point.x, c.expectedX, 1.0e-3f);
        EXPECT_NEAR (point.y, c.expectedY, 1.0e-3f);
    }

    // About 134 pixels to the side, about 22 below: the figures a player sees.
    EXPECT_NEAR (geometry.project (1, 0, 0).x - 273.0f, 134.0f, 1.0f);
    EXPECT_NEAR (geometry.project (0, 0, 1).y - 295.0f, 22.0f, 0.5f);
}

TEST (OrbitGeometry, AViewWithNoOrbitHeightDrawsEveryOrbAtTheAreaCentre)
{
    // The panel is 86 - 20 = 66 high; the header's 38 and the margins' 28 leave an orbit area
    // exactly 0 high. The radius is then 0, so offsets from the centre vanish whatever the
    // position or depth.
    const auto geometry = VoiceSpaceView::Geometry::forSize (546, 86);

    struct Position
    {
        float x, y, z;
    };

    for (const auto& position : { Position { 1.0f, 1.0f, 1.0f }, Position { -1.0f, 0.5f, -1.0f } })
    {
        const auto point = geometry.project (position.x, position.y, position.z);
        EXPECT_FLOAT_EQ (point.x, 32.0f + 482.0f * 0.5f);
        EXPECT_FLOAT_EQ (point.y, 62.0f);
    }
}

TEST (OrbitOrbLook, DepthSetsRadiusAndOpacityLevelAddsSize)
{
    struct Case
    {
        float z, level;
        float expectedRadius;
        int expectedAlpha;
    };

    // Radius 7 far to 15 near plus 5 * level; opacity 0.55 far (byte 140) to 1 near (255).
    const Case cases[] = {
        { -1.0f, 0.0f, 7.0f, 140 },  { -1.0f, 1.0f, 12.0f, 140 }, { 1.0f, 0.0f, 15.0f, 255 },
        { 1.0f, 1.0f, 20.0f, 255 },  { 1.0f, 0.5f, 17.5f, 255 },  { 0.0f, 0.0f, 11.0f, 198 },
    };

    // Radius and opacity are both linear in z. At z = 0 they are halfway: radius 11, and opacity
    // 0.775, where 0.775 * 255 = 197.6 rounds to 198. Level adds to the radius but leaves the
    // opacity alone.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("z ") + juce::String (c.z) + " level " + juce::String (c.level));

        VoiceSnapshot voice;
        voice.active = true;
        voice.noteNumber = 60;
        voice.z = c.z;
        voice.level = c.level;

        const auto look = VoiceSpaceView::OrbLook::of (voice);
        EXPECT_FLOAT_EQ (look.radius, c.expectedRadius);
        EXPECT_EQ ((int) look.colour.getAlpha(), c.expectedAlpha);
    }
}

TEST (OrbitOrbLook, EachSemitoneTurnsTheHue)
{
    struct Case
    {
        int note;
        float expectedHue;
    };

    // 0.057 of the colour wheel per semitone, wrapped: 60 * 0.057 = 3.42 -> 0.42.
    const Case cases[] = { { 0, 0.0f }, { 1, 0.057f }, { 48, 0.736f }, { 60, 0.42f }, { 69, 0.933f }, { 72, 0.104f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.note);

        VoiceSnapshot voice;
        voice.active = true;
        voice.noteNumber = c.note;
        // The nearest depth, at which the orb is fully opaque. Saturation and brightness are
        // therefore checked for near orbs only.
        voice.z = 1.0f;

        const auto colour = VoiceSpaceView::OrbLook::of (voice).colour;

        // One 8-bit step of a channel moves hue, saturation and brightness by well under 0.01.
        EXPECT_LT (hueDistance (colour.getHue(), c.expectedHue), 0.01f);
        // The note turns the hue and nothing else, so these two figures are the same for each
        // case.
        EXPECT_NEAR (colour.getSaturation(), 0.58f, 0.01f);
        EXPECT_NEAR (colour.getBrightness(), 0.98f, 0.01f);
    }
}
