// Every voice's orbit around the listener: where it starts, how fast it turns, what a hold does to it, and how
// its position pans the sound and sets its distance gain.

#include <gtest/gtest.h>

#include "voice/VoiceTestRig.h"

#include <vector>

namespace
{
    constexpr double rate = 48000.0;

    void expectPosition (const VoiceSnapshot& snapshot, const reference::OrbitPosition& expected, double tolerance = 1.0e-7)
    {
        EXPECT_NEAR (snapshot.x, expected.x, tolerance);
        EXPECT_NEAR (snapshot.y, expected.y, tolerance);
        EXPECT_NEAR (snapshot.z, expected.z, tolerance);
    }

    reference::OrbitPosition positionOf (const VoiceSnapshot& snapshot) { return { snapshot.x, snapshot.y, snapshot.z }; }

    /** The orbit angle after a number of steps from a start angle. */
    double angleAfter (double start, int steps, float motion)
    {
        double theta = start;
        for (int i = 0; i < steps; ++i)
            theta = reference::nextOrbitAngle (theta, motion, rate);
        return theta;
    }
}

//==============================================================================
TEST (VoiceOrbit, VoicesStartGoldenAngleStepsApartAndPublishFromTheAngleBeforeItTurns)
{
    VoiceTestRig rig;
    const auto spread = rig.set ("spread", 0.9f);
    const auto depth = rig.set ("depth", 0.8f);
    const auto motion = rig.set ("motion", 0.3f);

    for (const auto note : { 60, 62, 64, 65 })
        rig.noteOn (note);

    for (int v = 0; v < 4; ++v)
    {
        SCOPED_TRACE (v);
        auto& voice = rig.voice (v);
        ASSERT_TRUE (voice.getSnapshot().active);

        // Voice 3 starts beyond one revolution; the first step uses that angle as it is.
        const double start = v * 2.399963229728653;
        renderVoice (voice, 1);
        expectPosition (voice.getSnapshot(), reference::orbitPositionAt (start, v, spread, depth));

        renderVoice (voice, 1);
        const double second = std::fmod (((motion * 0.45 + 0.02) * 6.283185307179586 / rate) + start, 6.283185307179586);
        expectPosition (voice.getSnapshot(), reference::orbitPositionAt (second, v, spread, depth));
    }

    // Voice 0 starts straight to the right, at the height and distance of the listener.
    rig.voice (0).stopNote (0.0f, false);
    rig.noteOn (70);
    ASSERT_EQ (rig.voice (0).getCurrentlyPlayingNote(), 70);
    renderVoice (rig.voice (0), 1);
    expectPosition (rig.voice (0).getSnapshot(), { spread, 0.0f, 0.0f }, 0.0);
}

struct MotionCase
{
    float motion;
    double revolutionsPerSecond;
};

class OrbitSpeed : public ::testing::TestWithParam<MotionCase> {};

TEST_P (OrbitSpeed, OrbitTurnsAtMotionRate)
{
    const auto& c = GetParam();
    VoiceTestRig rig;
    rig.set ("spread", 1.0f);
    rig.set ("depth", 1.0f);
    rig.set ("sustain", 0.8f);
    const auto motion = rig.set ("motion", c.motion);
    ASSERT_EQ (motion, c.motion);
    rig.noteOn (60); // voice 0: its orbit starts at angle 0

    // One second of orbit steps after the first sample, in calls of a host's odd size: the view then reads
    // the position one second round the orbit.
    const auto steps = (int) rate;
    ASSERT_EQ (renderVoiceInCalls (rig.voice (0), steps + 1, 333), steps + 1);

    const double theta = std::fmod (6.283185307179586 * c.revolutionsPerSecond, 6.283185307179586);
    expectPosition (rig.voice (0).getSnapshot(), reference::orbitPositionAt (theta, 0, 1.0f, 1.0f), 1.0e-5);
}

INSTANTIATE_TEST_SUITE_P (VoiceOrbit, OrbitSpeed,
                          ::testing::Values (MotionCase { 0.0f, 0.02 }, MotionCase { 0.5f, 0.245 },
                                             MotionCase { 1.0f, 0.47 }));

TEST (VoiceOrbit, AngleWrapMakesOneHopPerRevolution)
{
    VoiceTestRig rig;
    rig.set ("spread", 1.0f);
    rig.set ("depth", 1.0f);
    rig.set ("sustain", 0.8f);
    rig.set ("motion", 1.0f); // 0.47 revolutions per second
    rig.noteOn (60);
    auto& voice = rig.voice (0);
    const auto steps = (int) (2.2 / 0.47 * rate);

    // Voice 0's height is sin (0.9 sin (0.63 theta)): just under 2 pi that is far below the listener,
    // just after the wrap back at 0 it is level with them.
    const auto expectedHop = std::abs (std::sin (0.9 * std::sin (0.63 * 6.283185307179586)));

    // Played one sample a call, so the view sees every step of the orbit.
    juce::AudioBuffer<float> sample (2, 1);
    const auto nextY = [&]
    {
        voice.renderNextBlock (sample, 0, 1);
        return voice.getSnapshot().y;
    };

    float previousY = nextY();
    int hops = 0;
    double largestSmoothStep = 0.0;

    for (int i = 1; i < steps; ++i)
    {
        const auto y = nextY();
        const auto step = std::abs ((double) y - previousY);

        if (step > 0.1)
        {
            ++hops;
            EXPECT_NEAR (step, expectedHop, 1.0e-3);
        }
        else
        {
            largestSmoothStep = std::max (largestSmoothStep, step);
        }

        previousY = y;
    }

    EXPECT_EQ (hops, 2);
    EXPECT_LT (largestSmoothStep, 1.0e-3);
}

TEST (VoiceOrbit, DepthZeroKeepsVoiceAtMidDistanceWhileItPans)
{
    VoiceTestRig rig;
    rig.set ("depth", 0.0f);
    rig.set ("spread", 1.0f);
    rig.set ("motion", 1.0f);
    rig.noteOn (60);

    auto& voice = rig.voice (0);
    float lowestX = 1.0f, highestX = -1.0f;

    for (int i = 0; i < 30000; ++i)
    {
        renderVoice (voice, 1);
        ASSERT_EQ (voice.getSnapshot().z, 0.0f);
        lowestX = std::min (lowestX, voice.getSnapshot().x);
        highestX = std::max (highestX, voice.getSnapshot().x);
    }

    EXPECT_GT (highestX - lowestX, 0.1f);
}

//==============================================================================
TEST (VoiceOrbit, AfterEveryRenderCallThePublishedPositionAndLevelAreThoseOfItsLastSample)
{
    // The voice renders in chunks, but publishes sample by sample: whatever the length of a call, what the
    // view reads after it is the position of the call's last orbit step and that sample's envelope level.
    VoiceTestRig rig;
    reference::Patch patch;
    patch.attack = 0.005f;
    patch.decay = 0.02f;
    patch.motion = 1.0f;
    patch.spread = 1.0f;
    patch.depth = 0.9f;
    const auto stored = rig.apply (patch);

    constexpr int voiceIndex = 3; // starts more than one turn round, so its first step wraps with fmod
    for (int note = 60; note < 60 + voiceIndex + 1; ++note)
        rig.noteOn (note, 0.8f);

    auto& voice = rig.voice (voiceIndex);
    reference::Voice model (voiceIndex, rate, 20000.0f);
    model.startNote (60 + voiceIndex, 0.8f, 8192);

    double theta = voiceIndex * 2.399963229728653;
    std::vector<float> envelopes (512);
    std::vector<float> scratch (512);

    for (const auto length : { 1, 2, 31, 32, 33, 63, 64, 65, 100, 129, 511, 7, 1, 500 })
    {
        SCOPED_TRACE (length);
        renderVoice (voice, length);
        model.render (scratch.data(), nullptr, length, stored, nullptr, envelopes.data());

        for (int i = 0; i < length - 1; ++i)
            theta = reference::nextOrbitAngle (theta, stored.motion, rate);

        const auto snapshot = voice.getSnapshot();
        expectPosition (snapshot, reference::orbitPositionAt (theta, voiceIndex, stored.spread, stored.depth), 2.5e-7);
        EXPECT_EQ (snapshot.level, envelopes[(size_t) length - 1] * 0.8f);

        theta = reference::nextOrbitAngle (theta, stored.motion, rate);
    }
}

//==============================================================================
TEST (VoiceOrbitHold, HeldVoiceFreezesItsOrbitAndResumesWhereItStopped)
{
    VoiceTestRig rig;
    const auto spread = rig.set ("spread", 1.0f);
    const auto depth = rig.set ("depth", 1.0f);
    const auto motion = rig.set ("motion", 1.0f);
    rig.noteOn (60);

    auto& voice = rig.voice (0);
    constexpr int before = 1000;
    renderVoice (voice, before);
    voice.setHeld (true);

    const auto frozen = voice.getSnapshot();
    expectPosition (frozen, reference::orbitPositionAt (angleAfter (0.0, before - 1, motion), 0, spread, depth));

    renderVoice (voice, 5000);
    expectPosition (voice.getSnapshot(), positionOf (frozen), 0.0);
    EXPECT_TRUE (voice.getSnapshot().held);

    // The user drags it somewhere else, then lets go: it jumps back onto its orbit where it had stopped.
    voice.setOrbitPosition (-0.5f, 0.5f, -0.5f);
    renderVoice (voice, 100);
    expectPosition (voice.getSnapshot(), { -0.5f, 0.5f, -0.5f }, 0.0);

    voice.setHeld (false);
    renderVoice (voice, 1);
    expectPosition (voice.getSnapshot(), reference::orbitPositionAt (angleAfter (0.0, before, motion), 0, spread, depth));
}

TEST (VoiceOrbitHold, HeldPositionPansTheSound)
{
    VoiceTestRig rig;
    rig.noteOn (60);
    auto& voice = rig.voice (0);
    renderVoice (voice, 1000);
    voice.setHeld (true);

    voice.setOrbitPosition (1.0f, 0.3f, 1.0f);
    auto rightOnly = renderVoice (voice, 256);
    EXPECT_EQ (rightOnly.getMagnitude (0, 0, 256), 0.0f);
    EXPECT_GT (rightOnly.getMagnitude (1, 0, 256), 0.0f);

    voice.setOrbitPosition (-1.0f, 0.0f, -1.0f);
    auto leftOnly = renderVoice (voice, 256);
    EXPECT_GT (leftOnly.getMagnitude (0, 0, 256), 0.0f);
    EXPECT_EQ (leftOnly.getMagnitude (1, 0, 256), 0.0f);

    expectPosition (voice.getSnapshot(), { -1.0f, 0.0f, -1.0f }, 0.0);
}

TEST (VoiceOrbitHold, HeldDistanceSetsDepthGainFromNearToFar)
{
    // Two identical voices held at the centre, one pushed near (gain 1) and one far (gain 0.72).
    VoiceTestRig near, far;

    for (auto* rig : { &near, &far })
    {
        rig->noteOn (60);
        renderVoice (rig->voice (0), 1000);
        rig->voice (0).setHeld (true);
    }

    near.voice (0).setOrbitPosition (0.0f, 0.0f, 1.0f);
    far.voice (0).setOrbitPosition (0.0f, 0.0f, -1.0f);

    const auto nearSound = renderVoice (near.voice (0), 512);
    const auto farSound = renderVoice (far.voice (0), 512);
    ASSERT_GT (nearSound.getMagnitude (0, 512), 0.01f);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_NEAR (farSound.getSample (ch, i), nearSound.getSample (ch, i) * 0.72f, 1.0e-6) << i;
}

//==============================================================================
TEST (VoiceOrbitPosition, EachCoordinateIsLimitedToPlusMinusOne)
{
    struct Case
    {
        float x, y, z;
        reference::OrbitPosition expected;
    };

    const Case cases[] = {
        { 2.0f, -3.0f, 0.5f, { 1.0f, -1.0f, 0.5f } },
        { -1.5f, 1.5f, -7.0f, { -1.0f, 1.0f, -1.0f } },
        { 0.25f, -0.5f, 0.75f, { 0.25f, -0.5f, 0.75f } },
        { 1.0f, -1.0f, 0.0f, { 1.0f, -1.0f, 0.0f } },
    };

    VoiceTestRig rig;
    auto& voice = rig.voice (2);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.x << ", " << c.y << ", " << c.z);
        voice.setOrbitPosition (c.x, c.y, c.z);
        expectPosition (voice.getSnapshot(), c.expected, 0.0);
    }
}

TEST (VoiceOrbitPosition, NonFinitePositionIsIgnoredAndLastFiniteOneStays)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    const float bad[][3] = {
        { nan, 0.0f, 0.0f }, { 0.0f, nan, 0.0f }, { 0.0f, 0.0f, nan },
        { inf, 0.0f, 0.0f }, { 0.0f, -inf, 0.0f }, { 0.0f, 0.0f, inf }, { nan, inf, -inf },
    };

    VoiceTestRig rig;
    rig.noteOn (60);
    auto& voice = rig.voice (0);
    renderVoice (voice, 100);
    voice.setHeld (true);
    voice.setOrbitPosition (0.3f, -0.2f, 0.1f);

    for (const auto& position : bad)
    {
        voice.setOrbitPosition (position[0], position[1], position[2]);
        expectPosition (voice.getSnapshot(), { 0.3f, -0.2f, 0.1f }, 0.0);
    }

    const auto sound = renderVoice (voice, 512);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE (std::isfinite (sound.getSample (ch, i)));
}

//==============================================================================
TEST (VoicePlacement, SpreadZeroCentresTheVoiceAtDepthGainPoint86)
{
    constexpr int numSamples = 4000;
    VoiceTestRig stereo (rate, 2), mono (rate, 1);
    reference::Patch stored;

    for (auto* rig : { &stereo, &mono })
    {
        auto patch = reference::Patch();
        patch.spread = 0.0f;
        stored = rig->apply (patch);
        rig->noteOn (60);
    }

    const auto both = renderVoice (stereo.voice (0), numSamples, 2);
    const auto single = renderVoice (mono.voice (0), numSamples, 1);
    expectPosition (stereo.voice (0).getSnapshot(), { 0.0f, 0.0f, 0.0f }, 0.0);

    // The voice's mono sample before placement, from the model.
    reference::Voice model (0, rate, 20000.0f);
    model.startNote (60, 1.0f, 8192);
    std::vector<float> scratch ((size_t) numSamples), amplitudes ((size_t) numSamples);
    model.render (scratch.data(), nullptr, numSamples, stored, amplitudes.data());

    const float centreGain = std::sqrt (0.5f);
    EXPECT_NEAR (reference::depthGainAt (0.0f), 0.86f, 1.0e-6);
    ASSERT_GT (single.getMagnitude (0, numSamples), 0.01f);

    for (int i = 0; i < numSamples; ++i)
    {
        ASSERT_EQ (both.getSample (0, i), both.getSample (1, i)) << i;
        ASSERT_NEAR (both.getSample (0, i), single.getSample (0, i) * centreGain, 1.0e-7) << i;
        ASSERT_NEAR (single.getSample (0, i), 0.86f * amplitudes[(size_t) i], 1.0e-6) << i;
    }
}

TEST (VoicePlacement, MonoOutputCarriesTheWholeVoiceWhereverItIs)
{
    // Equal-power panning: left squared plus right squared is the unpanned sample squared.
    constexpr int numSamples = 48000;
    VoiceTestRig stereo (rate, 2), mono (rate, 1);

    for (auto* rig : { &stereo, &mono })
    {
        rig->set ("spread", 1.0f);
        rig->set ("depth", 1.0f);
        rig->set ("motion", 1.0f);
        rig->noteOn (60);
    }

    const auto both = renderVoice (stereo.voice (0), numSamples, 2);
    const auto single = renderVoice (mono.voice (0), numSamples, 1);
    double widestImbalance = 0.0;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto left = (double) both.getSample (0, i);
        const auto right = (double) both.getSample (1, i);
        ASSERT_NEAR (std::abs (single.getSample (0, i)), std::sqrt (left * left + right * right), 1.0e-6) << i;
        widestImbalance = std::max (widestImbalance, std::abs (std::abs (left) - std::abs (right)));
    }

    EXPECT_GT (widestImbalance, 0.01); // the stereo voice really did move across
}
