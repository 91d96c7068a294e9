// The sound of a voice, sample by sample: oscillators, mix, drive, the envelope-swept lowpass, the output
// gain and the stereo placement, checked against the reference model for a table of patches and settings.

#include <gtest/gtest.h>

#include "voice/ReferenceComparison.h"

namespace
{
    // The voice evaluates sin, tan, tanh and the cutoff's power of two with its own vector code, within a few
    // ulp of the maths library the model calls, as two maths libraries differ; through a resonant filter near
    // Nyquist that reaches about 2e-6 at the output.
    constexpr double tolerance = 1.0e-5;

    /** The patch every case starts from: audible, every stage doing something. */
    reference::Patch basePatch()
    {
        // Waveforms 0, 1 and 2 are saw, square and sine. The two oscillators differ in shape and
        // pitch (7 semitones is a frequency ratio of about 1.5) and are mixed evenly, so swapping
        // or losing one changes the output. Noise stays at 0 because random samples could not be
        // compared one by one.
        reference::Patch p;
        p.waveform = 0;
        p.waveform2 = 1;
        p.oscMix = 0.5f;
        p.detune = 7.0f;
        p.noise = 0.0f;
        p.attack = 0.01f;
        p.decay = 0.05f;
        p.sustain = 0.6f;
        p.release = 0.1f;
        p.cutoff = 3000.0f;
        p.resonance = 0.5f;
        p.filterEnv = 0.35f;
        p.drive = 6.0f;
        p.spread = 0.75f;
        p.depth = 0.7f;
        p.motion = 0.5f;
        p.gain = -6.0f;
        return p;
    }

    struct SoundCase
    {
        std::string name;
        Performance performance;
    };

    // GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace
    // as SoundCase. Failure messages then show the case's name instead of a dump of its bytes.
    void PrintTo (const SoundCase& c, std::ostream* os) { *os << c.name; }

    // Builds the table that ValuesIn turns into one test per entry, before any test body runs.
    // Each entry differs from the base patch only in what its lambda sets.
    std::vector<SoundCase> soundCases()
    {
        std::vector<SoundCase> cases;

        // Every case gets a new Performance and a new base patch, so no change leaks into the next
        // case. The lambda runs at once, before the copy into the table.
        auto add = [&cases] (std::string name, std::function<void (Performance&)> change)
        {
            Performance performance;
            performance.patch = basePatch();
            change (performance);
            cases.push_back ({ std::move (name), performance });
        };

        const char* waveNames[] = { "Saw", "Square", "Sine" };

        // All nine pairs, named after oscillator 1 and then oscillator 2: w1 = 0 with w2 = 2 gives
        // "SawWithSine".
        for (int w1 = 0; w1 < 3; ++w1)
            for (int w2 = 0; w2 < 3; ++w2)
                add (std::string (waveNames[w1]) + "With" + waveNames[w2],
                     [=] (Performance& p) { p.patch.waveform = w1; p.patch.waveform2 = w2; });

        // At either end of the mix one oscillator should vanish. Oscillator 2 becomes a sine
        // against oscillator 1's saw, so a leak or a reversed mix shows.
        add ("OscMix0", [] (Performance& p) { p.patch.oscMix = 0.0f; p.patch.waveform2 = 2; });
        add ("OscMix1", [] (Performance& p) { p.patch.oscMix = 1.0f; p.patch.waveform2 = 2; });
        add ("Detune12", [] (Performance& p) { p.patch.detune = 12.0f; });
        // Two octaves down, so oscillator 2 runs at a quarter of oscillator 1's frequency. The
        // next case is the opposite extreme, a ratio of only about 1.0075.
        add ("DetuneMinus24", [] (Performance& p) { p.patch.detune = -24.0f; });
        add ("DetuneFraction", [] (Performance& p) { p.patch.detune = 0.13f; });

        // Both ends of the cutoff range meet envelope amounts of -1 and 1, which push the sweep
        // furthest past either end. With amount 0 the cutoff stands still for the whole note.
        add ("FilterEnvMinus1Cutoff40", [] (Performance& p) { p.patch.filterEnv = -1.0f; p.patch.cutoff = 40.0f; });
        add ("FilterEnvMinus1Cutoff20000", [] (Performance& p) { p.patch.filterEnv = -1.0f; p.patch.cutoff = 20000.0f; });
        add ("FilterEnv0Cutoff200", [] (Performance& p) { p.patch.filterEnv = 0.0f; p.patch.cutoff = 200.0f; });
        add ("FilterEnv0Cutoff20000", [] (Performance& p) { p.patch.filterEnv = 0.0f; p.patch.cutoff = 20000.0f; });
        add ("FilterEnv1Cutoff40", [] (Performance& p) { p.patch.filterEnv = 1.0f; p.patch.cutoff = 40.0f; });
        add ("FilterEnv1Cutoff20000", [] (Performance& p) { p.patch.filterEnv = 1.0f; p.patch.cutoff = 20000.0f; });
        add ("FilterEnv1Cutoff700", [] (Performance& p) { p.patch.filterEnv = 1.0f; p.patch.cutoff = 700.0f; });
        add ("Resonance01", [] (Performance& p) { p.patch.resonance = 0.1f; });
        add ("Resonance1", [] (Performance& p) { p.patch.resonance = 1.0f; });

        // Drive and gain are in decibels: 0 is a factor of 1, a drive of 24 about 15.8, and a gain
        // of -36 about 0.016, which must still pass the audibility check.
        add ("Drive0", [] (Performance& p) { p.patch.drive = 0.0f; });
        add ("Drive24", [] (Performance& p) { p.patch.drive = 24.0f; });
        add ("GainMinus36", [] (Performance& p) { p.patch.gain = -36.0f; });
        add ("Gain0", [] (Performance& p) { p.patch.gain = 0.0f; });
        // With no sustain only the attack and decay are heard, so the decay is made longer than in
        // the base patch.
        add ("SustainZero", [] (Performance& p) { p.patch.sustain = 0.0f; p.patch.decay = 0.1f; });

        add ("Spread0", [] (Performance& p) { p.patch.spread = 0.0f; });
        add ("Depth0", [] (Performance& p) { p.patch.depth = 0.0f; });
        add ("Motion0", [] (Performance& p) { p.patch.motion = 0.0f; });
        add ("FullOrbit", [] (Performance& p) { p.patch.spread = 1.0f; p.patch.depth = 1.0f; p.patch.motion = 1.0f; });
        // Four notes held together occupy four voices, so placement is compared for more than the
        // first voice.
        add ("FourVoicesOnTheirOrbits", [] (Performance& p) { p.notes = { 48, 55, 60, 64 }; p.patch.motion = 1.0f; });

        add ("Mono", [] (Performance& p) { p.numChannels = 1; });
        add ("MonoFullSpread", [] (Performance& p) { p.numChannels = 1; p.patch.spread = 1.0f; p.patch.depth = 1.0f; });

        add ("Rate44100", [] (Performance& p) { p.sampleRate = 44100.0; });
        // A block of a given size lasts half as long at 96 kHz as at 48 kHz, so the note and its
        // release are given more blocks.
        add ("Rate96000", [] (Performance& p) { p.sampleRate = 96000.0; p.noteOffBlock = 80; p.numBlocks = 160; });
        // Half of this rate is 16 kHz, below the 20 kHz cutoff asked for, so the ceiling that
        // depends on the rate has to take over.
        add ("Rate32000CeilingBelowNyquist", [] (Performance& p)
             {
                 p.sampleRate = 32000.0;
                 p.patch.filterEnv = 1.0f;
                 p.patch.cutoff = 20000.0f;
             });

        // The wheel runs from 0 to 16383 with its centre at 8192. The ends bend by -2 semitones
        // and by 8191 / 4096, just under +2.
        add ("WheelDown", [] (Performance& p) { p.pitchWheel = 0; });
        add ("WheelCentre", [] (Performance& p) { p.pitchWheel = 8192; });
        add ("WheelUp", [] (Performance& p) { p.pitchWheel = 16383; });

        add ("SoftLowNote", [] (Performance& p) { p.notes = { 21 }; p.velocity = 20; });
        // Note 127 is about 12544 Hz, or 0.284 cycles a sample at 44.1 kHz. Two octaves up makes
        // that about 1.14, so oscillator 2 wraps on every sample.
        add ("TopNoteAboveNyquistOnOsc2", [] (Performance& p)
             {
                 p.sampleRate = 44100.0;
                 p.notes = { 127 };
                 p.patch.detune = 24.0f; // oscillator 2 steps more than one cycle per sample
                 p.patch.waveform2 = 0;
             });
        // 93 is not a multiple of 4 or 8, so whole vectors of those widths cannot fill a block and
        // some samples are left over at its end.
        add ("OddBlockSize", [] (Performance& p) { p.blockSize = 93; p.noteOffBlock = 100; p.numBlocks = 200; });

        return cases;
    }
}

//==============================================================================
class VoiceSound : public ::testing::TestWithParam<SoundCase> {};

TEST_P (VoiceSound, OutputMatchesReferenceModelSampleBySample)
{
    const auto result = playAndCompare (GetParam().performance);

    // Two silent outputs would match perfectly, so the peak shows that there was something to
    // compare.
    EXPECT_GT (result.peak, 1.0e-4f) << "the case should be audible";
    EXPECT_LE (result.maxError, tolerance) << "worst at channel " << result.worstChannel
                                           << ", sample " << result.worstSample;
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P (VoiceSound, VoiceSound, ::testing::ValuesIn (soundCases()),
                          [] (const auto& p) { return p.param.name; });

//==============================================================================
TEST (VoiceSoundChanges, ParameterChangesApplyFromFirstSampleOfNextBlock)
{
    Performance performance;
    performance.patch = basePatch();
    // Called with a block's number before that block. It edits the patch in place and returns true
    // only when it changed something. If voice and model took up a change at different samples,
    // the comparison would show it.
    performance.changeBeforeBlock = [] (int block, reference::Patch& patch)
    {
        switch (block)
        {
            case 10: patch.resonance = 1.0f; return true;
            case 15: patch.cutoff = 500.0f; patch.filterEnv = -0.5f; return true;
            case 20: patch.waveform = 2; patch.oscMix = 0.2f; return true;
            case 25: patch.detune = -5.0f; patch.drive = 18.0f; return true;
            case 30: patch.gain = -20.0f; patch.spread = 0.2f; return true;
            case 35: patch.sustain = 0.3f; return true;
            case 45: patch.release = 0.5f; return true;
            default: return false;
        }
    };

    const auto result = playAndCompare (performance);

    EXPECT_LE (result.maxError, tolerance) << "worst at channel " << result.worstChannel
                                           << ", sample " << result.worstSample;
}

TEST (VoiceSoundChanges, PitchWheelMovedDuringNoteBendsBothOscillatorsFromNextBlock)
{
    // From the centre these bend by -2, just under +2 and, for 12000, (12000 - 8192) / 4096 =
    // about 0.93 semitones. Both oscillators are audible in the base patch, so bending only one
    // would fail.
    for (const auto wheel : { 0, 16383, 12000 })
    {
        SCOPED_TRACE (wheel);
        Performance performance;
        performance.patch = basePatch();
        performance.wheelMoveBlock = 20;
        performance.wheelMoveTo = wheel;

        const auto result = playAndCompare (performance);
        EXPECT_LE (result.maxError, tolerance) << "worst at sample " << result.worstSample;
    }
}

//==============================================================================
class LowSampleRate : public ::testing::TestWithParam<double> {};

TEST_P (LowSampleRate, FullEnvelopeSweepStaysBelowNyquistAndMatchesModel)
{
    // At these rates 20 kHz is at or above half the rate; the filter would assert (and blow up) there.
    Performance performance;
    performance.sampleRate = GetParam();
    performance.patch = basePatch();
    performance.patch.filterEnv = 1.0f;
    performance.patch.cutoff = 20000.0f;
    // A short attack brings the envelope, and the cutoff with it, to the top early in the note.
    performance.patch.attack = 0.005f;

    const auto result = playAndCompare (performance);

    EXPECT_GT (result.peak, 1.0e-4f);
    EXPECT_LE (result.maxError, tolerance) << "worst at sample " << result.worstSample;
}

// 40000 is the edge case, where half the rate equals the cutoff exactly. The cast to int keeps the
// decimal point out of the test name, where it is not allowed.
INSTANTIATE_TEST_SUITE_P (VoiceSound, LowSampleRate, ::testing::Values (8000.0, 22050.0, 32000.0, 40000.0),
                          [] (const auto& p) { return "Rate" + std::to_string ((int) p.param); });

//==============================================================================
TEST (VoiceNoise, NoiseStaysWithinItsLevelAroundTheNoiselessSound)
{
    // With a fixed cutoff below a quarter of the rate and resonance 0.5 the lowpass never overshoots, and
    // tanh never steepens a difference, so noise in [-n, n) can move the output by at most
    // n * drive gain * env * velocity * output gain, times the depth gain and pan gain of the centre.
    for (const auto noise : { 0.05f, 0.3f, 1.0f })
    {
        SCOPED_TRACE (noise);
        constexpr double rate = 48000.0;
        constexpr int blockSize = 256;
        // A fresh rig for each noise level, so the note lands on voice 0 and starts from the same
        // state as the new model.
        VoiceTestRig rig (rate, 2, blockSize);

        auto patch = basePatch();
        patch.noise = noise;
        // These settings meet the conditions above: the cutoff stays at 8 kHz, under the 12 kHz
        // quarter of the rate, and a spread of 0 keeps the voice at the centre.
        patch.filterEnv = 0.0f;
        patch.cutoff = 8000.0f;
        patch.resonance = 0.5f;
        patch.spread = 0.0f;
        auto clean = rig.apply (patch);
        // The bound below uses the requested level, so the stored one must not have been snapped
        // to another value. The model then plays the same patch without noise, which leaves the
        // noise as the difference between the two outputs.
        ASSERT_EQ (clean.noise, noise);
        clean.noise = 0.0f;

        reference::Voice model (0, rate, cutoffCeilingFor (rate));
        // The velocity is scaled by 1 / 127 in float, as JUCE does for a MIDI velocity, so model
        // and voice start from the same value.
        model.startNote (60, 100 * (1.0f / 127.0f), 8192);

        const float driveGain = std::pow (10.0f, clean.drive / 20.0f);
        const float outputGain = std::pow (10.0f, clean.gain / 20.0f);
        const float centre = 0.86f * std::sqrt (0.5f);

        juce::AudioBuffer<float> block (2, blockSize), expected (2, blockSize);
        std::vector<float> envelopes ((size_t) blockSize);
        double largestShare = 0.0;

        for (int b = 0; b < 60; ++b)
        {
            std::vector<juce::MidiMessage> events;
            if (b == 0)
                events.push_back (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
            // The event takes effect at the block's first sample, so the model must be released
            // before it renders this block.
            if (b == 40)
            {
                events.push_back (juce::MidiMessage::noteOff (1, 60));
                model.noteOff();
            }

            rig.processBlock (block, events);
            expected.clear();
            // The model also writes out its envelope for each sample, which lets the bound follow
            // the attack, decay and release.
            model.render (expected.getWritePointer (0), expected.getWritePointer (1), blockSize, clean,
                          nullptr, envelopes.data());

            for (int i = 0; i < blockSize; ++i)
            {
                // Drive of 6 dB and gain of -6 dB cancel, so at noise 0.3 and full envelope the
                // bound is about 0.608 * 0.787 * 0.3 = 0.144.
                const auto bound = (double) (centre * envelopes[(size_t) i] * (100 * (1.0f / 127.0f)) * outputGain
                                             * driveGain * noise);

                for (int ch = 0; ch < 2; ++ch)
                {
                    const auto difference = std::abs ((double) block.getSample (ch, i) - expected.getSample (ch, i));
                    // The tolerance covers the rounding differences that remain without noise,
                    // which matter once the envelope and the bound near zero.
                    ASSERT_LE (difference, bound + tolerance) << "block " << b << " sample " << i;

                    // A tiny bound would turn rounding error into a large share. From 1.0e-3 up,
                    // an error of 1.0e-5 is at most 1 percent, well under the 5 percent required
                    // at the end.
                    if (bound > 1.0e-3)
                        largestShare = std::max (largestShare, difference / bound);
                }
            }
        }

        // The noise is really there, and uses a fair part of its range.
        EXPECT_GT (largestShare, 0.05);
    }
}

//==============================================================================
TEST (VoiceStress, SixteenVoicesWithRandomNotesAndPatchesStayFiniteAndBounded)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    // 480000 / 512 truncates to 937 blocks, just under ten seconds, during which 20 random patches
    // are set.
    constexpr int numBlocks = (int) (10.0 * rate) / blockSize;
    VoiceTestRig rig (rate, 2, blockSize);
    // The fixed seed repeats the same draws on every run, so a failure can be reproduced. Adding,
    // removing or reordering a draw changes everything after it.
    juce::Random random (20261215);

    juce::AudioBuffer<float> block (2, blockSize);
    std::vector<int> heldNotes;
    float peak = 0.0f;
    int mostVoicesSounding = 0;

    for (int b = 0; b < numBlocks; ++b)
    {
        // A new random patch about twice a second, every parameter anywhere in its range.
        if (b % 47 == 0)
            for (auto p : parameter::all)
                rig.parameters.setNormalised (p, random.nextFloat());

        juce::MidiBuffer midi;

        // Zero to five events a block. Half the draws are note-ons, four in ten are note-offs, and
        // the rest move the wheel, as does a note-off drawn while no note is held.
        for (int e = random.nextInt (6); --e >= 0;)
        {
            const auto position = random.nextInt (blockSize);
            const auto kind = random.nextInt (10);

            if (kind < 5)
            {
                const auto note = random.nextInt (128);
                // Velocity runs from 1 to 127, since a note-on with velocity 0 counts as a
                // note-off in MIDI.
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) (1 + random.nextInt (127))), position);
                heldNotes.push_back (note);
            }
            else if (kind < 9 && ! heldNotes.empty())
            {
                const auto index = (size_t) random.nextInt ((int) heldNotes.size());
                // MidiBuffer orders events by position, so a note-off can land ahead of a note-on
                // added earlier for the same block. The checks ask only for finite, bounded output
                // and do not rely on matched pairs.
                midi.addEvent (juce::MidiMessage::noteOff (1, heldNotes[index]), position);
                heldNotes.erase (heldNotes.begin() + (long) index);
            }
            else
            {
                midi.addEvent (juce::MidiMessage::pitchWheel (1, random.nextInt (16384)), position);
            }
        }

        // Calls the engine directly because the rig's processBlock would move every event to the
        // first sample.
        rig.engine.render (block, midi);

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto sample = block.getSample (ch, i);
                ASSERT_TRUE (std::isfinite (sample)) << "block " << b << " sample " << i;
                ASSERT_LE (std::abs (sample), 16.0f) << "block " << b << " sample " << i;
                peak = std::max (peak, std::abs (sample));
            }
        }

        // Counts the voices still active at the end of the block.
        int sounding = 0;
        for (int v = 0; v < 16; ++v)
            sounding += rig.voice (v).getSnapshot().active ? 1 : 0;
        mostVoicesSounding = std::max (mostVoicesSounding, sounding);
    }

    // Guards against an empty pass: the output must have been audible, and all 16 voices must have
    // sounded together at the end of at least one block.
    EXPECT_GT (peak, 0.01f);
    EXPECT_EQ (mostVoicesSounding, 16);
}
