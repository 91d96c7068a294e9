// The two oscillators: waveform values, phase wrapping, and the phase steps that notes, detune and the pitch
// wheel give them.

#include <gtest/gtest.h>

#include "voice/ReferenceComparison.h"

namespace
{
    struct WaveValueCase
    {
        int waveform;
        double phase;
        float expected;
    };

    reference::Patch plainPatch()
    {
        reference::Patch p;
        p.waveform = 0;
        p.waveform2 = 0;
        p.oscMix = 0.5f;
        p.detune = 12.0f;
        p.attack = 0.005f;
        p.filterEnv = 0.0f;
        p.cutoff = 12000.0f;
        p.spread = 0.0f;
        return p;
    }
}

//==============================================================================
TEST (Oscillator, WaveformValuesFollowThePhase)
{
    const WaveValueCase cases[] = {
        { 0, 0.0, -1.0f },   // saw starts at the bottom
        { 1, 0.0, 1.0f },    // square starts high
        { 2, 0.0, 0.0f },    // sine starts at zero
        { 0, 0.25, -0.5f },
        { 0, 0.75, 0.5f },
        { 1, 0.4999999, 1.0f },
        { 1, 0.5, -1.0f },   // exactly half a cycle is already the low half
        { 1, 0.75, -1.0f },
        { 2, 0.25, 1.0f },
        { 2, 0.75, -1.0f },
        { 3, 0.25, -0.5f },  // an unknown index plays a saw
        { -1, 0.0, -1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "waveform " << c.waveform << " phase " << c.phase);
        double phase = c.phase;
        EXPECT_EQ (nextOscillatorSample (phase, 0.0, c.waveform), c.expected);
    }
}

TEST (Oscillator, SampleIsTakenBeforeThePhaseAdvances)
{
    double phase = 0.0;

    EXPECT_EQ (nextOscillatorSample (phase, 0.25, 0), -1.0f);
    EXPECT_EQ (phase, 0.25);
    EXPECT_EQ (nextOscillatorSample (phase, 0.25, 0), -0.5f);
    EXPECT_EQ (phase, 0.5);
    EXPECT_EQ (nextOscillatorSample (phase, 0.25, 0), 0.0f);
    EXPECT_EQ (nextOscillatorSample (phase, 0.25, 0), 0.5f);
    EXPECT_EQ (phase, 0.0); // wrapped exactly back to the start of the cycle
}

TEST (Oscillator, PhaseStaysWithinOneCycleForStepsOfACycleOrMore)
{
    const double steps[] = { 1.0, 1.25, 1.5, 2.999, 17.0625, 440.7, 0.999999 };

    for (const auto step : steps)
    {
        SCOPED_TRACE (step);
        double phase = 0.3;

        for (int i = 0; i < 1000; ++i)
        {
            const auto sample = nextOscillatorSample (phase, step, i % 3);
            ASSERT_GE (phase, 0.0);
            ASSERT_LT (phase, 1.0);
            ASSERT_GE (sample, -1.0f);
            ASSERT_LE (sample, 1.0f);
        }
    }

    // A step of a whole number of cycles plus a quarter moves by exactly a quarter.
    double phase = 0.0;
    nextOscillatorSample (phase, 3.25, 0);
    EXPECT_EQ (phase, 0.25);
    nextOscillatorSample (phase, 3.25, 0);
    EXPECT_EQ (phase, 0.5);
}

//==============================================================================
struct FirstSampleCase
{
    const char* name;
    int waveform;
    float oscMix; // 0 hears oscillator 1 alone, 1 oscillator 2 alone
    int sign;     // of the first output sample; 0 means exactly silent
};

class FirstSample : public ::testing::TestWithParam<FirstSampleCase> {};

TEST_P (FirstSample, EveryNoteStartsOnTheWaveformsFirstValue)
{
    const auto& c = GetParam();
    VoiceTestRig rig;

    // The other oscillator gets a shape with a different first value, so a mix-up shows.
    auto patch = plainPatch();
    const auto other = c.waveform == 1 ? 0 : 1;
    patch.waveform = c.oscMix < 0.5f ? c.waveform : other;
    patch.waveform2 = c.oscMix < 0.5f ? other : c.waveform;
    patch.oscMix = c.oscMix;
    rig.apply (patch);

    // Twice on the same voice: the second note must start from phase 0 again.
    for (const auto note : { 60, 67 })
    {
        rig.noteOn (note);
        ASSERT_EQ (rig.voice (0).getCurrentlyPlayingNote(), note);
        const auto first = renderVoice (rig.voice (0), 1).getSample (0, 0);

        if (c.sign == 0)
            EXPECT_EQ (first, 0.0f);
        else
            EXPECT_GT (first * (float) c.sign, 0.0f);

        renderVoice (rig.voice (0), 333);
        rig.voice (0).stopNote (0.0f, false);
    }
}

INSTANTIATE_TEST_SUITE_P (Oscillator, FirstSample,
                          ::testing::Values (FirstSampleCase { "SawOnOsc1", 0, 0.0f, -1 },
                                             FirstSampleCase { "SquareOnOsc1", 1, 0.0f, 1 },
                                             FirstSampleCase { "SineOnOsc1", 2, 0.0f, 0 },
                                             FirstSampleCase { "SawOnOsc2", 0, 1.0f, -1 },
                                             FirstSampleCase { "SquareOnOsc2", 1, 1.0f, 1 },
                                             FirstSampleCase { "SineOnOsc2", 2, 1.0f, 0 }),
                          [] (const auto& p) { return std::string (p.param.name); });

//==============================================================================
struct PhaseStepCase
{
    const char* name;
    int note;
    int wheel;
    double sampleRate;
    double expectedStep; // oscillator 1, cycles per sample
};

class PhaseStep : public ::testing::TestWithParam<PhaseStepCase> {};

TEST_P (PhaseStep, VoiceSoundsAtTheExpectedPhaseStepAndDetuneTwelveDoublesOscillatorTwo)
{
    const auto& c = GetParam();
    Performance performance;
    performance.sampleRate = c.sampleRate;
    performance.notes = { c.note };
    performance.pitchWheel = c.wheel;
    performance.patch = plainPatch(); // two saws, oscillator 2 an octave up
    performance.phaseStep = c.expectedStep;

    const auto result = playAndCompare (performance);
    EXPECT_LE (result.maxError, 1.0e-6) << "worst at sample " << result.worstSample;

    // The comparison does hear a step a twentieth of a semitone away.
    performance.phaseStep = c.expectedStep * std::pow (2.0, 0.05 / 12.0);
    EXPECT_GT (playAndCompare (performance).maxError, 1.0e-3);
}

INSTANTIATE_TEST_SUITE_P (Oscillator, PhaseStep,
                          ::testing::Values (PhaseStepCase { "A4At48k", 69, 8192, 48000.0, 440.0 / 48000.0 },
                                             PhaseStepCase { "A5At44k1", 81, 8192, 44100.0, 880.0 / 44100.0 },
                                             PhaseStepCase { "WheelDownIsTwoSemitonesLower", 69, 0, 48000.0,
                                                             440.0 * std::pow (2.0, -2.0 / 12.0) / 48000.0 },
                                             PhaseStepCase { "WheelUpIsJustUnderTwoSemitonesHigher", 69, 16383, 48000.0,
                                                             440.0 * std::pow (2.0, (8191.0 / 4096.0) / 12.0) / 48000.0 }),
                          [] (const auto& p) { return std::string (p.param.name); });
