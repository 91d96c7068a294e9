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
struct WrapCase
{
    const char* name;
    double sampleRate;
    int note;
    int waveform;
    float oscMix; // 0 hears oscillator 1 alone, 1 oscillator 2 alone (an octave up)
};

class PhaseWrap : public ::testing::TestWithParam<WrapCase> {};

// At a low rate a high note steps its phase by more than a whole cycle a sample (oscillator 2 at note 127 and
// 8 kHz: over three cycles). The phase must wrap back into one cycle however far a step goes, so the waveform
// the voice plays stays the model's, sample for sample.
TEST_P (PhaseWrap, AStepOfACycleOrMorePlaysTheWaveformAtTheWrappedPhase)
{
    const auto& c = GetParam();
    Performance performance;
    performance.sampleRate = c.sampleRate;
    performance.notes = { c.note };
    performance.patch = plainPatch();
    performance.patch.waveform = c.waveform;
    performance.patch.waveform2 = c.waveform;
    performance.patch.oscMix = c.oscMix;
    performance.numBlocks = 20;
    performance.noteOffBlock = 12;

    // Within the engine table's bound: a phase left unwrapped, or wrapped by one cycle too few, is off by
    // the whole waveform.
    const auto result = playAndCompare (performance);
    EXPECT_LE (result.maxError, 1.0e-5) << "worst at sample " << result.worstSample;
}

INSTANTIATE_TEST_SUITE_P (Oscillator, PhaseWrap,
                          ::testing::Values (WrapCase { "SawOverThreeCyclesAStep", 8000.0, 127, 0, 1.0f },
                                             WrapCase { "SquareOverOneAndAHalfCyclesAStep", 8000.0, 115, 1, 1.0f },
                                             WrapCase { "SineOverTwoCyclesAStep", 8000.0, 120, 2, 1.0f },
                                             WrapCase { "SawJustOverACycleAStepAt22k", 22050.0, 127, 0, 1.0f },
                                             WrapCase { "SquareOnOscillatorOneJustUnderACycleAStep", 8000.0, 115, 1, 0.0f }),
                          [] (const auto& p) { return std::string (p.param.name); });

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
