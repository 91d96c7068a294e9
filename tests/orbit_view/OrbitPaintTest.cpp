#include "OrbitViewTestSupport.h"

#include "voice/SynthVoice.h"

#include <functional>

using namespace orbit_test;

namespace
{
    const juce::Colour panelColour (0xff121a27);
    const juce::Colour boxColour (0xcc243249);
    const juce::Colour discFillColour (0x1f45d6b5);
    const juce::Colour discLineColour (0x4745d6b5);
    const juce::Colour heldRingColour (0xe6edf4ff);

    // The disc at 546 x 552: the orbit area (32, 62, 482, 466) less 14 % on each side.
    bool insideDisc (float x, float y)
    {
        const auto a = 0.72f * 482.0f * 0.5f;
        const auto b = 0.72f * 466.0f * 0.5f;
        const auto dx = (x - centreX) / a;
        const auto dy = (y - centreY) / b;
        return dx * dx + dy * dy < 1.0f;
    }

    /** The voice colour by its formula: hue from the note, opacity from depth. */
    juce::Colour voiceColourOf (int note, float z)
    {
        return juce::Colour::fromHSV (std::fmod ((float) note * 0.057f, 1.0f), 0.58f, 0.98f,
                                      (z + 1.0f) * 0.45f * 0.5f + 0.55f);
    }

    float orbRadiusOf (float z, float level) { return (z + 1.0f) * 8.0f * 0.5f + 7.0f + level * 5.0f; }

    juce::Colour pixelAt (const juce::Image& image, juce::Point<float> p)
    {
        return image.getPixelAt ((int) std::floor (p.x), (int) std::floor (p.y));
    }

    int countPixels (const juce::Image& image, juce::Rectangle<int> region, std::function<bool (juce::Colour)> test)
    {
        auto count = 0;

        for (int y = region.getY(); y < region.getBottom(); ++y)
            for (int x = region.getX(); x < region.getRight(); ++x)
                if (test (image.getPixelAt (x, y)))
                    ++count;

        return count;
    }

    // Grey-blue text on the dark panel: anything this bright in red is lettering, not panel, box or disc.
    bool isLettering (juce::Colour c) { return c.getRed() > 70; }

    class OrbitPaint : public ::testing::Test
    {
    protected:
        OrbitPaint() { view.setSize (viewWidth, viewHeight); }

        PlayingProcessor synth;
        VoiceSpaceView view { synth.processor };
    };
}

//==============================================================================
TEST_F (OrbitPaint, AnEmptyOrbitShowsPanelBoxDiscAndAxesAtTheirPlaces)
{
    struct Case
    {
        const char* name;
        int x, y;
        juce::Colour expected;
    };

    const auto onPanel = panelColour;
    const auto onBox = over (panelColour, boxColour);
    const auto onDisc = over (panelColour, discFillColour);

    // Back box (56, 76, 434, 418), front box (39, 81, 468, 452); 1 pixel lines drawn inside their rectangles.
    const Case cases[] = {
        { "margin is left transparent", 3, 300, juce::Colour (0x00000000) },
        { "panel", 20, 300, onPanel },
        { "back box top", 80, 76, onBox },
        { "just above back box top", 80, 74, onPanel },
        { "back box left", 56, 400, onBox },
        { "back box right", 489, 400, onBox },
        { "back box bottom", 120, 493, onBox },
        { "front box top", 120, 81, onBox },
        { "front box left", 39, 300, onBox },
        { "just outside front box left", 37, 300, onPanel },
        { "front box right", 506, 300, onBox },
        { "front box bottom", 120, 532, onBox },
        { "inside the disc", 150, 200, onDisc },
        { "inside the disc, right of its left edge", 134, 200, onDisc },
        { "outside the disc, left of its left edge", 126, 200, onPanel },
        { "outside the disc, top left", 110, 150, onPanel },
    };

    const auto image = render (view);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto pixel = image.getPixelAt (c.x, c.y);

        if (c.expected.getAlpha() == 0)
            EXPECT_EQ ((int) pixel.getAlpha(), 0);
        else
            EXPECT_LE (largestChannelDifference (pixel, c.expected), 3)
                << pixel.toDisplayString (true) << " vs " << c.expected.toDisplayString (true);
    }

    // The axes cross at the centre: the vertical one lies on the boundary of columns 272 and 273.
    const auto axisGreen = juce::jmax (image.getPixelAt (272, 450).getGreen(), image.getPixelAt (273, 450).getGreen());
    EXPECT_GE ((int) axisGreen - (int) image.getPixelAt (266, 450).getGreen(), 10);
    const auto axisRowGreen = juce::jmax (image.getPixelAt (60, 294).getGreen(), image.getPixelAt (60, 295).getGreen());
    EXPECT_GE ((int) axisRowGreen - (int) image.getPixelAt (60, 300).getGreen(), 10);
}

TEST_F (OrbitPaint, AnEmptyOrbitShowsItsLetteringAndNoOrb)
{
    const auto image = render (view);

    EXPECT_EQ (countPixels (image, image.getBounds(), looksLikeAnOrb), 0);

    // Title at the left of the header, LEFT and RIGHT in its outer 70 pixels.
    EXPECT_GT (countPixels (image, { 24, 10, 110, 38 }, [] (auto c) { return c.getBrightness() > 0.6f; }), 20);
    EXPECT_GT (countPixels (image, { 40, 10, 40, 38 }, isLettering), 10);
    EXPECT_GT (countPixels (image, { 466, 10, 50, 38 }, isLettering), 10);

    // The counter sits at the bottom right of the orbit area, not at its left.
    EXPECT_GT (countPixels (image, { 430, 508, 84, 20 }, isLettering), 15);
    EXPECT_EQ (countPixels (image, { 32, 508, 268, 20 }, isLettering), 0);

    // The hint is centred in the top 18 pixels of the orbit area.
    EXPECT_GT (countPixels (image, { 223, 62, 100, 18 }, isLettering), 20);
    EXPECT_EQ (countPixels (image, { 32, 62, 90, 18 }, isLettering), 0);
}

TEST_F (OrbitPaint, TheCounterChangesWhenVoicesSound)
{
    const auto counter = juce::Rectangle<int> (32, 508, 482, 20);
    const auto silent = render (view).getClippedImage (counter).createCopy();

    synth.play ({ 60, 64, 67 });
    synth.pin (synth.voiceOf (60), -0.5f, 0.5f, 0.0f);
    synth.pin (synth.voiceOf (64), 0.0f, 0.5f, 0.0f);
    synth.pin (synth.voiceOf (67), 0.5f, 0.5f, 0.0f);
    const auto sounding = render (view).getClippedImage (counter).createCopy();

    auto differing = 0;

    for (int y = 0; y < counter.getHeight(); ++y)
        for (int x = 0; x < counter.getWidth(); ++x)
            if (largestChannelDifference (silent.getPixelAt (x, y), sounding.getPixelAt (x, y)) > 40)
                ++differing;

    // "0" became "3": a handful of glyph pixels change, and nothing else in the strip.
    EXPECT_GT (differing, 5);
    EXPECT_LT (differing, 150);
}

TEST_F (OrbitPaint, SoundingVoicesAreDrawnInTheirNoteColourAtTheirDepthsOpacity)
{
    struct Case
    {
        int note;
        float x, y, z;
    };

    // Spots clear of the rings, axes and box lines; near orbs are opaque, far ones let the disc through.
    const Case cases[] = {
        { 48, 0.5f, -0.3f, 1.0f },
        { 60, -0.8f, 0.5f, -1.0f },
        { 69, -0.2f, -0.6f, 1.0f },
        { 71, 0.55f, 0.55f, -1.0f },
    };

    synth.play ({ 48, 60, 69, 71 });

    for (const auto& c : cases)
        synth.pin (synth.voiceOf (c.note), c.x, c.y, c.z);

    const auto image = render (view);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.note);

        const auto voice = synth.snapshotOf (synth.voiceOf (c.note));
        const auto centre = screenPointOf (c.x, c.y, c.z);
        const auto colour = voiceColourOf (c.note, c.z);
        const auto r = orbRadiusOf (c.z, voice.level);

        // What lies under the orb's centre: panel, maybe disc, then the faint glow, then the core.
        auto below = panelColour;

        if (insideDisc (centre.x, centre.y))
            below = over (below, discFillColour);

        const auto glow = colour.withAlpha ((juce::uint8) 0x2e);
        const auto expectedCore = over (over (below, glow), colour);

        EXPECT_LE (largestChannelDifference (pixelAt (image, centre), expectedCore), 4)
            << pixelAt (image, centre).toDisplayString (true) << " vs " << expectedCore.toDisplayString (true);

        // The core reaches 0.45 r from the centre; beyond it only the faint glow.
        const auto insideCore = pixelAt (image, centre + juce::Point<float> (0.45f * r - 1.5f, 0.0f));
        const auto outsideCore = pixelAt (image, centre + juce::Point<float> (0.45f * r + 2.0f, 0.0f));
        EXPECT_LE (largestChannelDifference (insideCore, expectedCore), 4);
        EXPECT_GT (largestChannelDifference (outsideCore, expectedCore), 60);
    }
}

TEST_F (OrbitPaint, TheNearerOfTwoVoicesAtTheSameXYIsPaintedOverTheFartherOne)
{
    struct Case
    {
        const char* name;
        bool nearIsFirstVoice;
    };

    const Case cases[] = { { "near voice first", true }, { "near voice second", false } };

    // At this height a far (z -1) and a near (z +1) voice at the same x and y land on the same screen point.
    const auto y = 0.28f / (1.0f / 0.9f - 1.0f / 1.46f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        PlayingProcessor local;
        VoiceSpaceView localView (local.processor);
        localView.setSize (viewWidth, viewHeight);

        local.play ({ 60, 66 });
        const auto first = local.voiceOf (60);
        const auto second = local.voiceOf (66);
        ASSERT_LT (first, second);

        const auto nearNote = c.nearIsFirstVoice ? 60 : 66;
        const auto farNote = c.nearIsFirstVoice ? 66 : 60;
        local.pin (local.voiceOf (nearNote), 0.0f, y, 1.0f);
        local.pin (local.voiceOf (farNote), 0.0f, y, -1.0f);

        const auto image = render (localView);
        const auto pixel = pixelAt (image, screenPointOf (0.0f, y, 1.0f));

        EXPECT_LE (largestChannelDifference (pixel, voiceColourOf (nearNote, 1.0f)), 3);
        EXPECT_GT (hueDistance (pixel.getHue(), voiceColourOf (farNote, -1.0f).getHue()), 0.2f);
    }
}

TEST_F (OrbitPaint, AHeldVoiceWearsAWhiteRingWhateverItsDepth)
{
    struct Case
    {
        const char* name;
        float z;
        bool held;
    };

    const Case cases[] = {
        { "held near", 1.0f, true },
        { "held far", -1.0f, true },
        { "free near", 1.0f, false },
        { "free far", -1.0f, false },
    };

    synth.play ({ 62 });
    const auto voice = synth.voiceOf (62);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        synth.pin (voice, 0.5f, -0.3f, c.z, c.held);
        const auto image = render (view);

        // The ring's 2 pixel line runs 4 pixels outside the orb's radius.
        const auto centre = screenPointOf (0.5f, -0.3f, c.z);
        const auto r = orbRadiusOf (c.z, synth.snapshotOf (voice).level);

        auto brightest = 0.0f;

        for (auto d : { r + 3.5f, r + 4.0f, r + 4.5f })
            brightest = juce::jmax (brightest, pixelAt (image, centre + juce::Point<float> (d, 0.0f)).getBrightness());

        if (c.held)
            EXPECT_GT (brightest, heldRingColour.getBrightness() * 0.6f);
        else
            EXPECT_LT (brightest, 0.35f);

        synth.processor.dropVoice (voice);
    }
}

TEST_F (OrbitPaint, AHeldVoiceThatFallsSilentIsNotDrawn)
{
    synth.play ({ 62 });
    const auto voice = synth.voiceOf (62);
    synth.pin (voice, 0.5f, -0.3f, 1.0f);

    juce::MidiBuffer noteOff;
    noteOff.addEvent (juce::MidiMessage::noteOff (1, 62), 0);
    synth.render (blockSize, noteOff);

    for (int block = 0; block < 2000 && synth.snapshotOf (voice).active; ++block)
        synth.render (blockSize);

    // The race the view cannot rule out: its grab saw the voice sounding, and the voice ended just before
    // it was marked held. The mark is set on the voice directly to stand for that moment.
    auto* synthVoice = dynamic_cast<SynthVoice*> (synth.processor.engine.synth.getVoice (voice));
    ASSERT_NE (synthVoice, nullptr);
    synthVoice->setHeld (true);
    ASSERT_FALSE (synth.snapshotOf (voice).active);
    ASSERT_TRUE (synth.snapshotOf (voice).held);

    const auto image = render (view);
    EXPECT_EQ (countPixels (image, image.getBounds(), looksLikeAnOrb), 0);

    synth.processor.dropVoice (voice);
}

TEST_F (OrbitPaint, WithNoOrbitHeightEveryOrbIsDrawnAtTheAreaCentre)
{
    synth.play ({ 60 });
    synth.pin (synth.voiceOf (60), 0.7f, -0.4f, 1.0f);

    // 80 pixels high: the orbit area is (32, 62, 482, 0), so R is 0.
    view.setSize (viewWidth, 80);
    const auto image = render (view);

    EXPECT_LE (largestChannelDifference (image.getPixelAt (273, 62), voiceColourOf (60, 1.0f)), 3);
}
