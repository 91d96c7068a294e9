// The voices play what the expression reads: each note bends by its own channel (and its zone's master), swells
// with its own pressure and rises or sinks with its slide where the height is heard. Every expected pitch, level
// and height is worked out here from the MIDI and MPE rules and the filter's formula, not read from the code.
#include <gtest/gtest.h>

#include "engine/ParameterStore.h"
#include "engine/SynthEngine.h"
#include "support/InstructionSets.h"
#include "voice/ExpressionRamp.h"
#include "voice/RealtimeSynthesiser.h"
#include "voice/SynthSound.h"
#include "voice/SynthVoice.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 250; // not a multiple of any vector width
    constexpr double pi = 3.14159265358979323846;

    struct Timed
    {
        int sample;
        juce::MidiMessage message;
    };

    using Events = std::vector<Timed>;

    /** A registered parameter set as controllers send it: number, data MSB and, if given, data LSB. */
    Events rpn (int channel, int parameterNumber, int msb, int lsb = -1, int at = 0)
    {
        Events events { { at, juce::MidiMessage::controllerEvent (channel, 101, parameterNumber >> 7) },
                        { at, juce::MidiMessage::controllerEvent (channel, 100, parameterNumber & 127) },
                        { at, juce::MidiMessage::controllerEvent (channel, 6, msb) } };

        if (lsb >= 0)
            events.push_back ({ at, juce::MidiMessage::controllerEvent (channel, 38, lsb) });

        return events;
    }

    /** The MPE Configuration Message: RPN 6 on channel 1 (lower zone) or 16 (upper zone). */
    Events mcm (int channel, int members, int at = 0) { return rpn (channel, 6, members, -1, at); }

    Events operator+ (Events a, const Events& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    }

    Timed wheel (int channel, int value, int at = 0) { return { at, juce::MidiMessage::pitchWheel (channel, value) }; }
    Timed noteOn (int channel, int note, int at = 0)
    {
        return { at, juce::MidiMessage::noteOn (channel, note, (juce::uint8) 100) };
    }

    /** A patch whose note is one steady sine: no detune, noise, sweep or motion, the filter wide open, the
        voice in the middle (so mono and stereo carry it unpanned) unless a test moves it.
    */
    void makePureTone (ParameterStore& patch)
    {
        patch.set (Parameter::waveform, 2.0f);
        patch.set (Parameter::waveform2, 2.0f);
        patch.set (Parameter::oscMix, 0.0f);
        patch.set (Parameter::detune, 0.0f);
        patch.set (Parameter::noise, 0.0f);
        patch.set (Parameter::attack, 0.005f);
        patch.set (Parameter::decay, 0.005f);
        patch.set (Parameter::sustain, 1.0f);
        patch.set (Parameter::release, 0.01f);
        patch.set (Parameter::cutoff, 20000.0f);
        patch.set (Parameter::resonance, 0.707f);
        patch.set (Parameter::filterEnv, 0.0f);
        patch.set (Parameter::drive, 0.0f);
        patch.set (Parameter::spread, 0.0f);
        patch.set (Parameter::depth, 0.0f);
        patch.set (Parameter::motion, 0.0f);
        patch.set (Parameter::gain, 0.0f);
    }

    /** Plays the events through an engine for numSamples, in blocks, into the given output. */
    juce::AudioBuffer<float> play (const ParameterStore& patch, const Events& events, int numSamples,
                                   const juce::AudioChannelSet& output = juce::AudioChannelSet::mono(),
                                   SynthEngine::MpeZones zones = {}, SynthEngine* engineToUse = nullptr,
                                   int blockSamples = blockSize)
    {
        SynthEngine ownEngine (patch.getLiveParameters());
        auto& engine = engineToUse != nullptr ? *engineToUse : ownEngine;
        const auto numChannels = output.size();
        engine.prepare (sampleRate, blockSamples, output, numChannels);
        engine.seedVoiceNoise (3);

        if (! (zones == SynthEngine::MpeZones {}))
            engine.requestMpeZones (zones);

        juce::AudioBuffer<float> result (numChannels, numSamples);
        juce::AudioBuffer<float> block (numChannels, blockSamples);

        for (int start = 0; start < numSamples; start += blockSamples)
        {
            const auto n = std::min (blockSamples, numSamples - start);
            juce::MidiBuffer midi;

            for (const auto& e : events)
                if (e.sample >= start && e.sample < start + n)
                    midi.addEvent (e.message, e.sample - start);

            block.setSize (numChannels, n, false, false, true);
            engine.render (block, midi);

            for (int c = 0; c < numChannels; ++c)
                result.copyFrom (c, start, block, c, 0, n);
        }

        return result;
    }

    /** The frequency of a periodic signal from its rising zero crossings (placed between samples by linear
        interpolation) over [from, to).
    */
    double frequencyOf (const juce::AudioBuffer<float>& signal, int from, int to)
    {
        const auto* x = signal.getReadPointer (0);
        double first = -1.0, last = -1.0;
        int crossings = 0;

        for (int i = from + 1; i < to; ++i)
        {
            if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            {
                const auto at = (i - 1) + (double) -x[i - 1] / ((double) x[i] - (double) x[i - 1]);

                if (crossings++ == 0)
                    first = at;

                last = at;
            }
        }

        return crossings > 1 ? (crossings - 1) * sampleRate / (last - first) : 0.0;
    }

    double rmsOf (const juce::AudioBuffer<float>& signal, int channel, int from, int to)
    {
        double sum = 0.0;

        for (int i = from; i < to; ++i)
            sum += (double) signal.getSample (channel, i) * signal.getSample (channel, i);

        return std::sqrt (sum / (to - from));
    }

    /** The amplitude of the component at a frequency (one bin of a DFT over [from, to)). */
    double amplitudeAt (const juce::AudioBuffer<float>& signal, double frequency, int from, int to)
    {
        std::complex<double> sum;

        for (int i = from; i < to; ++i)
            sum += (double) signal.getSample (0, i) * std::polar (1.0, -2.0 * pi * frequency * i / sampleRate);

        return 2.0 * std::abs (sum) / (to - from);
    }

    double noteFrequency (double noteNumber) { return 440.0 * std::pow (2.0, (noteNumber - 69.0) / 12.0); }

    /** The bend of a wheel position over a range, in semitones: full wheel (16383) is 8191/8192 of the range. */
    double bendOf (int wheelPosition, double range) { return (wheelPosition - 8192) / 8192.0 * range; }

    bool allFinite (const juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (c, i)))
                    return false;

        return true;
    }

    bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;

        for (int c = 0; c < a.getNumChannels(); ++c)
            if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;

        return true;
    }
}

//==============================================================================
TEST (ExpressionPlaying, EachNoteBendsByItsChannelItsRangeAndItsMaster)
{
    struct Case
    {
        const char* name;
        Events events;
        int channel;
        int note;
        double expectedSemitones;
        SynthEngine::MpeZones requested {};
    };

    const auto lower = mcm (1, 15);
    const std::vector<Case> cases {
        { "the wheel alone bends by 2 semitones", { wheel (1, 16383) }, 1, 57, bendOf (16383, 2.0) },
        { "RPN 0 without an LSB", rpn (1, 0, 12) + Events { wheel (1, 16383) }, 1, 45, bendOf (16383, 12.0) },
        { "RPN 0 with an LSB of cents", rpn (1, 0, 7, 50) + Events { wheel (1, 16383) }, 1, 45, bendOf (16383, 7.5) },
        { "a member bent +12 of 48", lower + Events { wheel (2, 10240) }, 2, 57, 12.0 },
        { "its neighbour on another member stays", lower + Events { wheel (2, 10240) }, 3, 64, 0.0 },
        { "the master bends a member by its own 2", lower + Events { wheel (1, 4096) }, 3, 64, -1.0 },
        { "master and member add", lower + Events { wheel (2, 10240), wheel (1, 4096) }, 2, 57, 11.0 },
        { "RPN 0 on the master sets the master's range", lower + rpn (1, 0, 12) + Events { wheel (1, 4096) }, 4, 64, -6.0 },
        { "RPN 0 on a member sets every member's", lower + rpn (5, 0, 24) + Events { wheel (2, 10240) }, 2, 57, 6.0 },
        { "the upper zone's members", mcm (16, 15) + Events { wheel (15, 10240) }, 15, 57, 12.0 },
        { "a zone asked for without a message", { wheel (2, 10240) }, 2, 57, 12.0, { 15, 0 } },
        { "an MCM asking 16 members makes 15", mcm (1, 16) + Events { wheel (16, 10240) }, 16, 57, 12.0 },
        { "an MCM on a middle channel is ignored", mcm (5, 15) + Events { wheel (5, 10240) }, 5, 57, bendOf (10240, 2.0) },
        { "a data entry without an RPN is ignored",
          Events { { 0, juce::MidiMessage::controllerEvent (1, 6, 24) }, wheel (1, 16383) }, 1, 57, bendOf (16383, 2.0) },
        { "an NRPN's data entry is ignored",
          Events { { 0, juce::MidiMessage::controllerEvent (1, 99, 0) }, { 0, juce::MidiMessage::controllerEvent (1, 98, 0) },
                   { 0, juce::MidiMessage::controllerEvent (1, 6, 24) }, wheel (1, 16383) },
          1, 57, bendOf (16383, 2.0) },
        { "a range past 96 semitones is held at 96", rpn (1, 0, 127) + Events { wheel (1, 16383) }, 1, 21, bendOf (16383, 96.0) },
        { "the wheel moved after the note started", Events { wheel (1, 0, 2400) }, 1, 57, -2.0 },
    };

    ParameterStore patch;
    makePureTone (patch);
    const auto numSamples = (int) (0.4 * sampleRate);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto events = c.events;
        events.push_back (noteOn (c.channel, c.note, 1)); // just after the expression, as controllers send it

        const auto out = play (patch, events, numSamples, juce::AudioChannelSet::mono(), c.requested);
        const auto expected = noteFrequency (c.note + c.expectedSemitones);
        EXPECT_NEAR (frequencyOf (out, 4800, numSamples), expected, expected * 2.0e-4);
    }
}

TEST (ExpressionPlaying, PressureSwellsItsOwnNoteAndNoOther)
{
    struct Case
    {
        const char* name;
        Events events;
        double expectedRatio; // the note's level against the same note played without pressure
    };

    auto channelPressure = [] (int channel, int value, int at = 0)
    { return Timed { at, juce::MidiMessage::channelPressureChange (channel, value) }; };
    auto keyPressure = [] (int channel, int note, int value)
    { return Timed { 0, juce::MidiMessage::aftertouchChange (channel, note, value) }; };

    const std::vector<Case> cases {
        { "channel pressure on the note's channel", { channelPressure (2, 127) }, 2.0 },
        { "half pressure", { channelPressure (2, 64) }, 1.0 + 64.0 / 127.0 },
        { "pressure that comes mid-note", { channelPressure (2, 127, 2000) }, 2.0 },
        { "channel pressure on another channel", { channelPressure (3, 127) }, 1.0 },
        { "aftertouch on the note's own key", { keyPressure (2, 57, 127) }, 2.0 },
        { "aftertouch on another key", { keyPressure (2, 58, 127) }, 1.0 },
        { "the master's pressure in a zone", mcm (1, 15) + Events { channelPressure (1, 127) }, 2.0 },
    };

    ParameterStore patch;
    makePureTone (patch);
    const auto numSamples = (int) (0.3 * sampleRate);
    const auto plain = play (patch, { noteOn (2, 57, 1) }, numSamples);
    const auto plainLevel = rmsOf (plain, 0, 4800, numSamples);
    ASSERT_GT (plainLevel, 0.05);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto events = c.events;
        events.push_back (noteOn (2, 57, 1));
        const auto pressed = play (patch, events, numSamples);

        // The cutoff is at its ceiling, so the pressure's filter opening changes nothing: the level alone moves.
        EXPECT_NEAR (rmsOf (pressed, 0, 4800, numSamples) / plainLevel, c.expectedRatio, 1.0e-4);

        // Pressure sent before the note is there from the note's first sample: nothing ramps in.
        if (c.events.front().sample == 0)
        {
            EXPECT_NEAR (rmsOf (pressed, 0, 1, 241) / rmsOf (plain, 0, 1, 241), c.expectedRatio, 1.0e-4);
        }

        if (c.expectedRatio <= 1.0)
        {
            EXPECT_TRUE (identical (pressed, plain)) << "a note no pressure reaches sounds as it did";
        }
    }
}

TEST (ExpressionPlaying, TouchIsHeardFromItsOwnSampleHoweverTheBlocksFall)
{
    // Touch inside a block moves its note from its own sample, not from the block's start or the next cut.
    // The level is worked out from the ramp's rule: a new target starts a straight ramp from the value of the
    // sample before, reaching the target 240 samples (5 ms) later, and the note is its plain self times
    // 1 + pressure (the cutoff stands at its ceiling, so the filter's opening changes nothing). A wheel on
    // another channel cuts the render in between.
    constexpr int ramp = 240;
    const Events events { noteOn (2, 57, 1),
                          { 3001, juce::MidiMessage::channelPressureChange (2, 127) },
                          wheel (5, 12000, 3050),
                          { 3100, juce::MidiMessage::channelPressureChange (2, 0) },
                          { 3100, juce::MidiMessage::aftertouchChange (2, 57, 64) },
                          { 3100, juce::MidiMessage::controllerEvent (2, 74, 0) },
                          { 4711, juce::MidiMessage::aftertouchChange (2, 57, 0) } };

    // The pressure the note hears at each sample, from the ramp's rule.
    std::vector<double> pressure (6000, 0.0);
    double value = 0.0, start = 0.0, target = 0.0;
    int rampStart = 0;

    for (int i = 0; i < (int) pressure.size(); ++i)
    {
        const auto newTarget = i == 3001 ? 1.0 : i == 3100 ? 64.0 / 127.0 : i == 4711 ? 0.0 : target;

        if (! juce::exactlyEqual (newTarget, target))
        {
            start = value;
            target = newTarget;
            rampStart = i;
        }

        const auto done = i - rampStart + 1;
        value = done >= ramp ? target : start + done * (target - start) / ramp;
        pressure[(size_t) i] = value;
    }

    ParameterStore patch;
    makePureTone (patch);
    const auto numSamples = (int) pressure.size();
    const auto plain = play (patch, { noteOn (2, 57, 1) }, numSamples);
    const auto peak = plain.getMagnitude (0, numSamples);

    for (const auto blocks : { 512, 250, 61, 1 })
    {
        SCOPED_TRACE ("blocks of " + std::to_string (blocks));
        const auto touched = play (patch, events, numSamples, juce::AudioChannelSet::mono(), {}, nullptr, blocks);

        for (int i = 2900; i < numSamples; ++i)
            ASSERT_NEAR (touched.getSample (0, i), plain.getSample (0, i) * (1.0 + pressure[(size_t) i]), 2.0e-6 * peak)
                << "sample " << i;
    }
}

TEST (ExpressionPlaying, AftertouchOnOneKeyOfAChordSwellsThatKeyAlone)
{
    // The voices add, so the chord with one key pressed, less the chord without, is that key's note once more.
    ParameterStore patch;
    makePureTone (patch);
    const auto numSamples = (int) (0.3 * sampleRate);
    const Events chord { noteOn (1, 57, 1), noteOn (1, 64, 1) };
    auto pressedChord = chord;
    pressedChord.push_back ({ 0, juce::MidiMessage::aftertouchChange (1, 57, 127) });

    const auto plain = play (patch, chord, numSamples);
    const auto pressed = play (patch, pressedChord, numSamples);
    const auto key = play (patch, { noteOn (1, 57, 1) }, numSamples);

    double largest = 0.0;

    for (int i = 0; i < numSamples; ++i)
        largest = std::max (largest, std::abs ((double) pressed.getSample (0, i) - plain.getSample (0, i)
                                               - key.getSample (0, i)));

    EXPECT_LT (largest, 1.0e-5);
}

class TouchOnEveryInstructionSet : public ::testing::TestWithParam<voicekernels::InstructionSet>
{
};

TEST_P (TouchOnEveryInstructionSet, FullPressureOpensTheFilterTwoOctaves)
{
    oskel_test::ScopedInstructionSet instructionSet (GetParam());

    if (! instructionSet.available)
        GTEST_SKIP() << "this processor lacks the instruction set";

    // An 880 Hz sine through a 200 Hz lowpass, and then with full pressure through 800 Hz at twice the level.
    // The filter is the bilinear transform of 1 / (s^2 + R2 s + 1) at the prewarped cutoff, R2 = 1 / resonance.
    ParameterStore patch;
    makePureTone (patch);
    patch.set (Parameter::cutoff, 200.0f);
    const auto resonance = (double) patch.get (Parameter::resonance);
    const auto frequency = noteFrequency (81);

    const auto magnitude = [&] (double cutoff)
    {
        const auto omega = std::tan (pi * frequency / sampleRate) / std::tan (pi * cutoff / sampleRate);
        return 1.0 / std::hypot (1.0 - omega * omega, omega / resonance);
    };

    const auto numSamples = (int) (0.3 * sampleRate);
    const auto plain = play (patch, { noteOn (1, 81, 1) }, numSamples);
    const auto pressed =
        play (patch, { { 0, juce::MidiMessage::channelPressureChange (1, 127) }, noteOn (1, 81, 1) }, numSamples);

    const auto ratio = amplitudeAt (pressed, frequency, 4800, numSamples) / amplitudeAt (plain, frequency, 4800, numSamples);
    EXPECT_NEAR (ratio, 2.0 * magnitude (800.0) / magnitude (200.0), 0.01 * ratio);
}

TEST_P (TouchOnEveryInstructionSet, PressureAndSlideSoundAsOnTheBestInstructionSet)
{
    // The default patch (its cutoff sweeping with the envelope) with pressure and slide moving on two channels,
    // in stereo and in the AmbiX field: every path of the pressed and lifted kernels, against the best set's
    // render, within the few ulp the vector maths may differ by.
    Events touch { noteOn (1, 48, 1), noteOn (2, 55, 1), noteOn (3, 60, 1) };

    for (int step = 0; step < 60; ++step)
    {
        const auto at = 37 + step * 173;
        touch.push_back ({ at, juce::MidiMessage::channelPressureChange (1 + step % 2, (step * 37) % 128) });
        touch.push_back ({ at + 11, juce::MidiMessage::controllerEvent (1 + step % 3, 74, (step * 53) % 128) });
        touch.push_back ({ at + 29, juce::MidiMessage::aftertouchChange (3, 60, (step * 19) % 128) });
    }

    ParameterStore patch;
    const auto numSamples = (int) (0.25 * sampleRate);

    for (const auto& output : { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::ambisonic (2) })
    {
        const auto best = play (patch, touch, numSamples, output);

        oskel_test::ScopedInstructionSet instructionSet (GetParam());

        if (! instructionSet.available)
            GTEST_SKIP() << "this processor lacks the instruction set";

        const auto forced = play (patch, touch, numSamples, output);
        const auto peak = best.getMagnitude (0, numSamples);
        ASSERT_GT (peak, 0.01f);

        for (int c = 0; c < best.getNumChannels(); ++c)
            for (int i = 0; i < numSamples; ++i)
                ASSERT_NEAR (forced.getSample (c, i), best.getSample (c, i), 1.0e-5f * peak)
                    << "channel " << c << ", sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (InstructionSets, TouchOnEveryInstructionSet, oskel_test::allInstructionSets(),
                          [] (const auto& p) { return oskel_test::instructionSetLabel (p.param); });

TEST (ExpressionPlaying, PressureMovingInSteps128MakesNoZipper)
{
    // A pressure sweep of 128 steps, one every 2.5 ms: the note's largest change of slope stays within a few
    // per cent of the steady note's own at full pressure (where a ramp ends it bends the level's slope a
    // little). Heard as they come, each 1/127 step would jump the level, some five times the note's own.
    ParameterStore patch;
    makePureTone (patch);
    const auto numSamples = (int) (0.5 * sampleRate);
    const auto sweepStart = 4800, stepSamples = 120;

    Events sweep { noteOn (1, 57, 1) };
    for (int value = 0; value < 128; ++value)
        sweep.push_back ({ sweepStart + value * stepSamples, juce::MidiMessage::channelPressureChange (1, value) });

    const auto swept = play (patch, sweep, numSamples);
    const auto full =
        play (patch, { { 0, juce::MidiMessage::channelPressureChange (1, 127) }, noteOn (1, 57, 1) }, numSamples);

    const auto largestCurvature = [] (const juce::AudioBuffer<float>& x, int from, int to)
    {
        double largest = 0.0;

        for (int i = from + 1; i + 1 < to; ++i)
            largest = std::max (largest, std::abs ((double) x.getSample (0, i + 1) - 2.0 * x.getSample (0, i)
                                                   + x.getSample (0, i - 1)));
        return largest;
    };

    const auto sweepEnd = sweepStart + 128 * stepSamples + 480;
    EXPECT_LE (largestCurvature (swept, sweepStart, sweepEnd), 1.1 * largestCurvature (full, sweepStart, sweepEnd));

    // And the sweep did arrive: the level at the end is the full-pressure level.
    EXPECT_NEAR (rmsOf (swept, 0, sweepEnd, numSamples), rmsOf (full, 0, sweepEnd, numSamples), 1.0e-4);
}

//==============================================================================
class SlideHeight : public ::testing::TestWithParam<voicekernels::InstructionSet>
{
};

TEST_P (SlideHeight, SlideHoldsTheVoiceAboveOrBelowInTheAmbixField)
{
    oskel_test::ScopedInstructionSet instructionSet (GetParam());

    if (! instructionSet.available)
        GTEST_SKIP() << "this processor lacks the instruction set";

    // Elevation of the one voice from the first-order field: ACN 1, 2, 3 are Y, Z, X, each W times the
    // direction's component (SN3D), so the direction is the same at every sample the voice sounds.
    const auto elevations = [] (const juce::AudioBuffer<float>& field, int from, int to)
    {
        std::vector<double> degrees;
        const auto loudest = field.getMagnitude (0, from, to - from);

        for (int i = from; i < to; ++i)
        {
            if (std::abs (field.getSample (0, i)) < 0.2f * loudest)
                continue;

            const auto w = (double) field.getSample (0, i);
            const auto y = field.getSample (1, i) / w, z = field.getSample (2, i) / w, x = field.getSample (3, i) / w;
            degrees.push_back (std::atan2 (z, std::hypot (x, y)) * 180.0 / pi);
        }

        return degrees;
    };

    const auto numSamples = (int) (0.6 * sampleRate);
    const auto from = (int) (0.1 * sampleRate);

    for (const auto depth : { 1.0f, 0.4f })
    {
        SCOPED_TRACE ("depth " + std::to_string (depth));
        ParameterStore patch;
        makePureTone (patch);
        patch.set (Parameter::spread, 1.0f);
        patch.set (Parameter::depth, depth);
        patch.set (Parameter::motion, 1.0f); // the orbit turns and rises and falls under the slide

        const auto slid = [&] (int value)
        {
            return play (patch, { { 0, juce::MidiMessage::controllerEvent (3, 74, value) }, noteOn (3, 60, 1) },
                         numSamples, juce::AudioChannelSet::ambisonic (1));
        };

        const auto up = elevations (slid (127), from, numSamples);
        const auto down = elevations (slid (0), from, numSamples);
        ASSERT_FALSE (up.empty());
        ASSERT_FALSE (down.empty());
        EXPECT_GE (*std::min_element (up.begin(), up.end()), 45.0);
        EXPECT_LE (*std::max_element (down.begin(), down.end()), -45.0);

        // In between the height moves with the slide, and 64 leaves the orbit as it is.
        double before = -90.0;
        for (const auto value : { 0, 32, 64, 96, 127 })
        {
            const auto heights = elevations (slid (value), from, numSamples);
            const auto mean = std::accumulate (heights.begin(), heights.end(), 0.0) / (double) heights.size();
            EXPECT_GT (mean, before) << "CC 74 at " << value;
            before = mean;
        }

        const auto unslid = play (patch, { noteOn (3, 60, 1) }, numSamples, juce::AudioChannelSet::ambisonic (1));
        EXPECT_TRUE (identical (slid (64), unslid));
    }
}

TEST_P (SlideHeight, TheLiftedHeightIsTheOrbitsDrawnTowardsThePoleAtEverySample)
{
    oskel_test::ScopedInstructionSet instructionSet (GetParam());

    if (! instructionSet.available)
        GTEST_SKIP() << "this processor lacks the instruction set";

    // One voice (the first, whose orbit starts at angle 0) turning at full motion, its slide held, then
    // jumping from 100 to 0 (a ramp across most of the range), then climbing one step every 5 ms. At every
    // sample its elevation in the first-order field (depth 1, spread 1: the elevation is the height angle
    // itself) must be the orbit's height angle phi = 0.9 sin (0.63 theta) drawn towards 60 degrees by the
    // slide s: phi + (s 60 deg - |s| phi), with s ramping to each new value over 5 ms. Within a float's
    // reach: the height is carried from sample to sample where it moves little, never summed up.
    Events events { { 0, juce::MidiMessage::controllerEvent (3, 74, 100) }, noteOn (3, 60, 1),
                    { 9001, juce::MidiMessage::controllerEvent (3, 74, 0) } };

    for (int step = 1; step < 58; ++step)
        events.push_back ({ 15000 + 240 * step, juce::MidiMessage::controllerEvent (3, 74, step) });

    const auto slideOf = [] (int value) { return (value - 64) / (value >= 64 ? 63.0 : 64.0); };
    const auto numSamples = (int) (0.6 * sampleRate);
    constexpr int ramp = 240;

    std::vector<double> expected ((size_t) numSamples, 0.0);
    double slide = slideOf (100), start = slide, target = slide;
    int rampStart = 0;
    const auto orbitStep = (1.0 * 0.45 + 0.02) * 2.0 * pi / sampleRate;

    for (int i = 1; i < numSamples; ++i)
    {
        for (const auto& e : events)
        {
            if (e.sample == i && e.message.isController())
            {
                start = slide;
                target = slideOf (e.message.getControllerValue());
                rampStart = i;
            }
        }

        const auto done = i - rampStart + 1;
        slide = done >= ramp ? target : start + done * (target - start) / ramp;

        const auto theta = (i - 1) * orbitStep;
        const auto phi = 0.9 * std::sin (0.63 * theta);
        expected[(size_t) i] = phi + (slide * pi / 3.0 - std::abs (slide) * phi);
    }

    ParameterStore patch;
    makePureTone (patch);
    patch.set (Parameter::spread, 1.0f);
    patch.set (Parameter::depth, 1.0f);
    patch.set (Parameter::motion, 1.0f);
    const auto field = play (patch, events, numSamples, juce::AudioChannelSet::ambisonic (1));
    const auto loudest = field.getMagnitude (0, 0, numSamples);
    int checked = 0;

    for (int i = 1; i < numSamples; ++i)
    {
        if (std::abs (field.getSample (0, i)) < 0.2f * loudest)
            continue;

        const auto w = (double) field.getSample (0, i);
        const auto y = field.getSample (1, i) / w, z = field.getSample (2, i) / w, x = field.getSample (3, i) / w;
        ASSERT_NEAR (std::atan2 (z, std::hypot (x, y)), expected[(size_t) i], 1.0e-6) << "sample " << i;
        ++checked;
    }

    EXPECT_GT (checked, numSamples / 2);
}

INSTANTIATE_TEST_SUITE_P (InstructionSets, SlideHeight, oskel_test::allInstructionSets(),
                          [] (const auto& p) { return oskel_test::instructionSetLabel (p.param); });

TEST (ExpressionPlaying, SlideIsSilentInStereoAndShownByTheOrbitView)
{
    ParameterStore patch;
    makePureTone (patch);
    patch.set (Parameter::spread, 1.0f);
    patch.set (Parameter::motion, 1.0f);
    const auto numSamples = (int) (0.3 * sampleRate);
    const Events slid { { 0, juce::MidiMessage::controllerEvent (1, 74, 127) }, noteOn (1, 60, 1) };

    EXPECT_TRUE (identical (play (patch, slid, numSamples, juce::AudioChannelSet::stereo()),
                            play (patch, { noteOn (1, 60, 1) }, numSamples, juce::AudioChannelSet::stereo())));

    // Where the height is heard, the orbit view sees the voice up there too.
    SynthEngine engine (patch.getLiveParameters());
    play (patch, slid, numSamples, juce::AudioChannelSet::ambisonic (1), {}, &engine);
    const auto snapshots = engine.getVoiceSnapshots();
    const auto sounding = std::find_if (snapshots.begin(), snapshots.end(), [] (const auto& s) { return s.active; });
    ASSERT_NE (sounding, snapshots.end());
    EXPECT_GE (sounding->y, std::sin (pi / 4.0));
}

//==============================================================================
TEST (ExpressionPlaying, AStolenVoiceStartsWithTheNewNotesExpression)
{
    // One voice only: the second note takes it from the first. Whether the first was bent an octave, fully
    // pressed and slid up or played plainly, from the moment of the steal the voice sounds the same to the bit.
    ParameterStore patch;
    makePureTone (patch);
    patch.set (Parameter::spread, 1.0f);

    const auto render = [&] (const Events& events, int numSamples)
    {
        RealtimeSynthesiser synth;
        auto* voice = new SynthVoice (patch.getLiveParameters(), 0, &synth.getExpression());
        synth.addVoice (voice);
        synth.addSound (new SynthSound());
        synth.setCurrentPlaybackSampleRate (sampleRate);
        voice->prepare (sampleRate, blockSize, 2);

        juce::MidiBuffer midi;
        for (const auto& e : events)
            midi.addEvent (e.message, e.sample);

        juce::AudioBuffer<float> out (2, numSamples);
        out.clear();
        synth.renderNextBlock (out, midi, 0, numSamples);
        return out;
    };

    const auto numSamples = (int) (0.5 * sampleRate);
    const auto steal = (int) (0.2 * sampleRate);
    const auto played = [&] (const Events& firstNotesExpression)
    {
        return render (mcm (1, 15) + firstNotesExpression + Events { noteOn (2, 57, 1), noteOn (3, 60, steal) },
                       numSamples);
    };

    const auto stolen = played ({ wheel (2, 10240), { 0, juce::MidiMessage::channelPressureChange (2, 127) },
                                  { 0, juce::MidiMessage::controllerEvent (2, 74, 127) } });
    const auto plain = played ({});

    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (stolen.getReadPointer (c, steal), plain.getReadPointer (c, steal),
                                sizeof (float) * (size_t) (numSamples - steal)),
                   0)
            << "channel " << c;

    EXPECT_NEAR (frequencyOf (stolen, steal + 4800, numSamples), noteFrequency (60), noteFrequency (60) * 2.0e-4);
}

TEST (ExpressionPlaying, HostileExpressionNeverMakesANaNOrAStuckNote)
{
    // Every kind of channel message at random, RPN and NRPN sequences and MCMs on any channel among them, with
    // notes on every channel; then all notes off and every wheel centred: the field must fall silent.
    std::mt19937 random (20261218);
    const auto numSamples = (int) (2.0 * sampleRate);
    Events events;

    for (int i = 0; i < 6000; ++i)
    {
        const auto at = (int) (random() % (unsigned) (numSamples - 48000));
        const auto channel = 1 + (int) (random() % 16);
        const auto value = (int) (random() % 128);

        switch (random() % 9)
        {
            case 0: events.push_back (noteOn (channel, value, at)); break;
            case 1: events.push_back ({ at, juce::MidiMessage::noteOff (channel, value) }); break;
            case 2: events.push_back (wheel (channel, (int) (random() % 16384), at)); break;
            case 3: events.push_back ({ at, juce::MidiMessage::channelPressureChange (channel, value) }); break;
            case 4: events.push_back ({ at, juce::MidiMessage::aftertouchChange (channel, (int) (random() % 128), value) }); break;
            case 5: events.push_back ({ at, juce::MidiMessage::controllerEvent (channel, 74, value) }); break;
            case 6: events = events + rpn (channel, (int) (random() % 16384), value, (int) (random() % 128), at); break;
            case 7: events = events + mcm (channel, value, at); break;
            default: events.push_back ({ at, juce::MidiMessage::controllerEvent (channel, 96 + (int) (random() % 6), value) });
        }
    }

    const auto end = numSamples - 48000;
    for (int channel = 1; channel <= 16; ++channel)
    {
        for (int note = 0; note < 128; ++note)
            events.push_back ({ end, juce::MidiMessage::noteOff (channel, note) });

        events.push_back (wheel (channel, 8192, end));
    }

    std::stable_sort (events.begin(), events.end(), [] (const Timed& a, const Timed& b) { return a.sample < b.sample; });

    ParameterStore patch; // the default patch: saw, sweep, drive and an orbit
    for (const auto& output : { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::ambisonic (1) })
    {
        const auto out = play (patch, events, numSamples, output);
        ASSERT_TRUE (allFinite (out));
        EXPECT_LT (out.getMagnitude (0, 0, numSamples), 32.0f);
        EXPECT_LT (out.getMagnitude (0, numSamples - 4800, 4800), 1.0e-6f) << "a note or a swell left sounding";
    }
}

//==============================================================================
TEST (ExpressionRampTest, ReachesEachTargetInItsRampInEvenStepsAndStopsThere)
{
    ExpressionRamp ramp;
    EXPECT_TRUE (ramp.isAtRest());

    ramp.setTarget (1.0f, 100);
    float before = ramp.getValue(), largestStep = 0.0f;

    for (int k = 0; k < 100; ++k)
    {
        const auto value = ramp.next();
        largestStep = std::max (largestStep, std::abs (value - before));
        before = value;
    }

    EXPECT_EQ (ramp.getValue(), 1.0f);
    EXPECT_LE (largestStep, 1.0f / 100.0f * 1.0001f);
    EXPECT_EQ (ramp.next(), 1.0f);

    // A new target mid-way heads there from where the value is, without a jump.
    ramp.setTarget (0.0f, 100);
    for (int k = 0; k < 50; ++k)
        ramp.next();

    const auto midway = ramp.getValue();
    EXPECT_NEAR (midway, 0.5f, 1.0e-5f);
    ramp.setTarget (0.8f, 10);
    EXPECT_NEAR (ramp.next(), midway + (0.8f - midway) / 10.0f, 1.0e-6f);

    // Cut into chunks of any size, the same values.
    ExpressionRamp whole = ramp, cut = ramp;
    float inOne[9], inPieces[9];
    whole.fill (inOne, 9);
    cut.fill (inPieces, 2);
    cut.fill (inPieces + 2, 1);
    cut.fill (inPieces + 3, 6);
    EXPECT_EQ (std::memcmp (inOne, inPieces, sizeof (inOne)), 0);
    EXPECT_EQ (inOne[8], 0.8f);
    ramp = whole;

    ramp.setTarget (0.0f, 4);
    for (int k = 0; k < 4; ++k)
        ramp.next();

    EXPECT_TRUE (ramp.isAtRest());
}
