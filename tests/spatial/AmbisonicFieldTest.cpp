// The AmbiX output: W is the mono render, the directional channels are the SN3D harmonics of where each voice
// is, and a voice fades smoothly into W alone as it nears the centre.
#include <gtest/gtest.h>

#include "SpatialTestRig.h"

#include "output/SpatialMode.h"

#include <algorithm>

using namespace spatial_test;

namespace
{
    /** A busy performance, played identically into every rig: noise, a moving orbit, notes starting and
        ending inside blocks of an odd size, and a voice held and dragged by the view for a while.
    */
    void playPerformance (std::vector<Rig*> rigs)
    {
        constexpr int blockSize = 100; // not a multiple of the voices' chunks or of any vector
        constexpr int numBlocks = 240; // half a second

        for (auto* rig : rigs)
        {
            rig->applyFactoryPreset (1); // WIDE SWARM: noise, fast motion, wide and deep orbit
            rig->prepare();
        }

        for (int b = 0; b < numBlocks; ++b)
        {
            juce::MidiBuffer midi;

            if (b == 0)
                midi = notesOn ({ 48, 55, 60 }, 17);

            if (b == 30)
                midi = notesOn ({ 64, 67, 71, 74 }, 63);

            if (b == 90)
                midi.addEvent (juce::MidiMessage::noteOff (midiChannel, 55), 41);

            for (auto* rig : rigs)
            {
                auto& engine = rig->engine;
                const auto dragged = voicePlaying (engine, 60);

                if (b == 50)
                    engine.grabVoice (dragged);

                if (b >= 50 && b < 150)
                {
                    const auto t = (float) (b - 50) / 100.0f;
                    engine.setVoiceOrbitPosition (dragged, 0.9f - 1.8f * t, 0.5f - t, -0.7f + 1.4f * t);
                }

                if (b == 150)
                    engine.dropVoice (dragged);

                rig->render (blockSize, midi);
            }
        }
    }
}

TEST (AmbisonicField, WOfEveryOrderIsTheMonoRenderBitForBit)
{
    Rig mono (juce::AudioChannelSet::mono(), 100);
    Rig order1 (juce::AudioChannelSet::ambisonic (1), 100);
    Rig order2 (juce::AudioChannelSet::ambisonic (2), 100);
    Rig order3 (juce::AudioChannelSet::ambisonic (3), 100);

    playPerformance ({ &mono, &order1, &order2, &order3 });

    const auto& reference = mono.recording[0];
    ASSERT_GT (*std::max_element (reference.begin(), reference.end()), 0.01f);

    for (auto* rig : { &order1, &order2, &order3 })
    {
        SCOPED_TRACE (juce::String (rig->recording.size()) + " channels");
        ASSERT_EQ (rig->recording.size(), (size_t) (rig == &order1 ? 4 : rig == &order2 ? 9 : 16));

        const auto& w = rig->recording[0];
        ASSERT_EQ (w.size(), reference.size());

        int different = 0;
        float largestDifference = 0.0f;

        for (size_t i = 0; i < w.size(); ++i)
        {
            different += juce::exactlyEqual (w[i], reference[i]) ? 0 : 1;
            largestDifference = std::max (largestDifference, std::abs (w[i] - reference[i]));
        }

        EXPECT_LE (largestDifference, 1.0e-6f);
        EXPECT_EQ (different, 0) << "samples of W that differ from the mono render in any bit";
    }
}

TEST (AmbisonicField, AnOrbitingVoiceAtFullSpreadAndDepthHasTheHarmonicsOfItsPublishedDirection)
{
    // Blocks of one sample: after each, the published position is the one the sample was placed at.
    Rig rig (juce::AudioChannelSet::ambisonic (3), 1);
    setPlainValue (rig.patch, "spread", 1.0f);
    setPlainValue (rig.patch, "depth", 1.0f);
    setPlainValue (rig.patch, "motion", 1.0f);
    rig.prepare();

    constexpr int numSamples = 12000; // a quarter of a second: the orbit turns by some 40 degrees and climbs
    int checked = 0;
    double worst = 0.0;

    for (int k = 0; k < numSamples; ++k)
    {
        rig.render (1, k == 0 ? notesOn ({ 64 }) : juce::MidiBuffer());

        const auto voice = voicePlaying (rig.engine, 64);
        ASSERT_GE (voice, 0);
        const auto snapshot = rig.engine.getVoiceSnapshots()[(size_t) voice];

        const auto radius = std::sqrt (snapshot.x * snapshot.x + snapshot.y * snapshot.y + snapshot.z * snapshot.z);
        ASSERT_NEAR (radius, 1.0f, 1.0e-5f);

        const auto w = rig.recording[0].back();

        if (std::abs (w) < 1.0e-3f)
            continue;

        const auto expected = sn3dHarmonicsOfOrbitPosition (snapshot.x, snapshot.y, snapshot.z);

        for (int c = 1; c < 16; ++c)
            worst = std::max (worst, std::abs ((double) rig.recording[(size_t) c].back() / w - expected[(size_t) c]));

        ++checked;
    }

    EXPECT_GT (checked, numSamples / 2);
    EXPECT_LT (worst, 2.0e-5);
}

namespace
{
    struct HeldPlace
    {
        const char* where;
        float x, y, z;          // where the view puts the voice, in the orbit's coordinates
        double front, left, up; // the direction AmbiX must hear, on the unit sphere
    };

    // clang-format off
    const HeldPlace heldPlaces[] {
        { "front (into the screen)", 0.0f,  0.0f,  -1.0f, 1.0,  0.0,  0.0 },
        { "behind (the viewer)",     0.0f,  0.0f,   1.0f, -1.0, 0.0,  0.0 },
        { "left",                   -1.0f,  0.0f,   0.0f, 0.0,  1.0,  0.0 },
        { "right",                   1.0f,  0.0f,   0.0f, 0.0, -1.0,  0.0 },
        { "above",                   0.0f,  1.0f,   0.0f, 0.0,  0.0,  1.0 },
        { "below",                   0.0f, -1.0f,   0.0f, 0.0,  0.0, -1.0 },
        // A corner of the cube lies outside the sphere: it is heard from its direction, at full strength.
        { "top right front corner",  1.0f,  1.0f,  -1.0f, 0.5773502691896258, -0.5773502691896258, 0.5773502691896258 },
        { "on the sphere, oblique",  0.36f, 0.48f, 0.8f,  -0.8, -0.36, 0.48 },
    };
    // clang-format on
}

TEST (AmbisonicField, AHeldVoiceIsHeardFromWhereTheViewPutsItHeightIncluded)
{
    for (const auto& place : heldPlaces)
    {
        SCOPED_TRACE (place.where);

        Rig rig (juce::AudioChannelSet::ambisonic (3), 64);
        rig.prepare();
        rig.render (64, notesOn ({ 57 }));

        const auto voice = voicePlaying (rig.engine, 57);
        ASSERT_TRUE (rig.engine.grabVoice (voice));
        rig.engine.setVoiceOrbitPosition (voice, place.x, place.y, place.z);
        rig.recording.clear();

        for (int b = 0; b < 20; ++b)
            rig.render (64);

        const auto expected = sn3d_reference::ofDirection (place.front, place.left, place.up);
        int checked = 0;

        for (size_t k = 0; k < rig.recording[0].size(); ++k)
        {
            const auto w = rig.recording[0][k];

            if (std::abs (w) < 1.0e-3f)
                continue;

            for (int c = 1; c < 16; ++c)
                ASSERT_NEAR (rig.recording[(size_t) c][k] / w, expected[(size_t) c], 2.0e-5)
                    << "ACN " << c << ", sample " << k;

            ++checked;
        }

        EXPECT_GT (checked, 500);
    }
}

TEST (AmbisonicField, AtSpreadZeroEveryVoiceIsWAlone)
{
    Rig rig (juce::AudioChannelSet::ambisonic (3), 256);
    setPlainValue (rig.patch, "spread", 0.0f);
    rig.prepare();
    rig.render (256, notesOn ({ 48, 52, 55, 59 }));

    for (int b = 0; b < 40; ++b)
        rig.render (256);

    const auto& w = rig.recording[0];
    EXPECT_GT (*std::max_element (w.begin(), w.end()), 0.01f);

    for (int c = 1; c < 16; ++c)
    {
        SCOPED_TRACE ("ACN " + juce::String (c));
        const auto& channel = rig.recording[(size_t) c];
        EXPECT_TRUE (
            std::all_of (channel.begin(), channel.end(), [] (float v) { return juce::exactlyEqual (v, 0.0f); }));
    }
}

TEST (AmbisonicField, AVoiceDraggedThroughTheCentreFadesIntoWWithoutAJump)
{
    // Sines only and no noise, so W itself moves smoothly and any jump would be the field's own.
    Rig rig (juce::AudioChannelSet::ambisonic (3), 1);
    setPlainValue (rig.patch, "waveform", 2.0f);
    setPlainValue (rig.patch, "waveform2", 2.0f);
    setPlainValue (rig.patch, "noise", 0.0f);
    setPlainValue (rig.patch, "attack", 0.005f);
    setPlainValue (rig.patch, "sustain", 1.0f);
    rig.prepare();
    rig.render (1, notesOn ({ 60 }));

    for (int k = 0; k < 4800; ++k) // let the attack settle
        rig.render (1);

    const auto voice = voicePlaying (rig.engine, 60);
    ASSERT_TRUE (rig.engine.grabVoice (voice));
    rig.recording.clear();

    // From behind, left and below to in front, right and above, through the centre at the middle sample.
    constexpr int steps = 4800;
    constexpr int middle = steps / 2;

    for (int k = 0; k <= steps; ++k)
    {
        const auto t = (float) (k - middle) / (float) middle; // -1 to 1, exactly 0 at the middle
        rig.engine.setVoiceOrbitPosition (voice, 0.6f * t, 0.3f * t, -0.5f * t);
        rig.render (1);
    }

    const auto& w = rig.recording[0];
    float largestWStep = 0.0f, peakW = 0.0f;

    for (size_t k = 1; k < w.size(); ++k)
    {
        largestWStep = std::max (largestWStep, std::abs (w[k] - w[k - 1]));
        peakW = std::max (peakW, std::abs (w[k]));
    }

    ASSERT_GT (peakW, 0.01f);

    for (int c = 1; c < 16; ++c)
    {
        SCOPED_TRACE ("ACN " + juce::String (c));
        const auto& channel = rig.recording[(size_t) c];

        // At the centre the voice is in W alone.
        EXPECT_EQ (channel[(size_t) middle], 0.0f);

        // Every harmonic is at most 1 in size and moves little from one sample to the next, so a channel can
        // step no further than W does plus a sliver of W's size. A voice heard from its direction alone would
        // flip to the opposite side at the centre: a step of about twice W.
        float largestStep = 0.0f;

        for (size_t k = 1; k < channel.size(); ++k)
            largestStep = std::max (largestStep, std::abs (channel[k] - channel[k - 1]));

        EXPECT_LE (largestStep, largestWStep + 0.01f * peakW);
    }
}

TEST (AmbisonicField, TheModeFollowsTheOutputBus)
{
    struct Case
    {
        juce::AudioChannelSet (*make)();
        SpatialMode mode;
    };

    const Case cases[] {
        { [] { return juce::AudioChannelSet::mono(); }, SpatialMode::stereo },
        { [] { return juce::AudioChannelSet::stereo(); }, SpatialMode::stereo },
        { [] { return juce::AudioChannelSet::ambisonic (1); }, SpatialMode::ambix1 },
        { [] { return juce::AudioChannelSet::ambisonic (2); }, SpatialMode::ambix2 },
        { [] { return juce::AudioChannelSet::ambisonic (3); }, SpatialMode::ambix3 },
    };

    for (const auto& c : cases)
    {
        Rig rig (c.make(), 128);
        rig.prepare();
        EXPECT_EQ (rig.engine.getSpatialMode(), c.mode);
        EXPECT_EQ (rig.engine.getLatencySamples(), 0);
    }
}
