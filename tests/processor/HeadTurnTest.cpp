// The headphones instrument's listener turns the head: a voice held in front is heard on the side the turn puts it
// (yaw +90 turns the head to the left, so the front is then on the right): the nearer ear hears it louder at
// high frequencies. The head's angles are host parameters of that
// instrument alone, and never part of its state.
#include <gtest/gtest.h>

#include "tests/processor/ProcessorTestHelpers.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using namespace processor_test;

namespace
{
    struct Ears
    {
        std::vector<float> left, right;
    };

    /** A voice of noise held straight ahead (the orbit's -z), with the head at a yaw, 0.4 s of its two ears. */
    Ears earsWithTheHeadAt (float yaw)
    {
        OskelSynthAudioProcessor processor (Instrument::headphones);
        setPlainValue (processor, "noise", 1.0f);
        setPlainValue (processor, "cutoff", 20000.0f);
        setPlainValue (processor, "filterEnv", 0.0f);
        processor.prepareToPlay (48000.0, 480);
        processor.engine.seedVoiceNoise (11);

        auto* yawParameter = processor.getHeadParameters().yaw;
        yawParameter->setValueNotifyingHost (yawParameter->convertTo0to1 (yaw));

        juce::AudioBuffer<float> buffer (2, 480);
        renderBlock (processor, buffer, midiWith ({ fullVelocityNoteOn (60) }));
        const auto voice = findVoicePlaying (processor.engine.getVoiceSnapshots(), 60);
        EXPECT_TRUE (processor.engine.grabVoice (voice));
        processor.engine.setVoiceOrbitPosition (voice, 0.0f, 0.0f, -1.0f);
        renderBlocks (processor, buffer, 20); // past the place's glide and the decoder's latency

        Ears ears;

        for (int block = 0; block < 40; ++block)
        {
            renderBlock (processor, buffer);
            ears.left.insert (ears.left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 480);
            ears.right.insert (ears.right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + 480);
        }

        return ears;
    }

    std::vector<float> filtered (std::vector<float> signal, const juce::IIRCoefficients& coefficients)
    {
        juce::IIRFilter filter;
        filter.setCoefficients (coefficients);
        filter.processSamples (signal.data(), (int) signal.size());
        return signal;
    }

    /** How much louder the right ear is than the left above 4 kHz, in dB. */
    double rightOverLeftAbove4kHz (const Ears& ears)
    {
        const auto high = juce::IIRCoefficients::makeHighPass (48000.0, 4000.0);
        const auto energy = [] (const std::vector<float>& x)
        {
            double sum = 0.0;

            for (auto v : x)
                sum += (double) v * v;

            return sum;
        };

        return 10.0 * std::log10 (energy (filtered (ears.right, high)) / energy (filtered (ears.left, high)));
    }
}

TEST (HeadTurn, TurningTheHeadPutsAVoiceHeldInFrontOnTheSideTheTurnLeavesItOn)
{
    const struct
    {
        float yaw;
        int side; // +1: heard on the right, -1: on the left, 0: straight ahead
    } cases[] { { 90.0f, 1 }, { -90.0f, -1 }, { 0.0f, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("yaw " + std::to_string (c.yaw));
        const auto louderRight = rightOverLeftAbove4kHz (earsWithTheHeadAt (c.yaw));

        if (c.side == 0)
        {
            EXPECT_LT (std::abs (louderRight), 3.0);
            continue;
        }

        // The nearer ear at least 10 dB louder up high.
        EXPECT_GT (louderRight * c.side, 10.0);
    }
}

TEST (HeadTurn, TheHeadsAnglesAreTheHeadphonesParametersAndNeverInTheState)
{
    OskelSynthAudioProcessor headphones (Instrument::headphones);
    const auto& head = headphones.getHeadParameters();
    ASSERT_NE (head.yaw, nullptr);

    // After the patch's 17, in the order yaw, pitch, roll, each from its limit to its limit, centred on 0.
    const auto& list = headphones.getParameters();
    ASSERT_EQ (list.size(), 20);
    EXPECT_EQ (list[17], head.yaw);
    EXPECT_EQ (list[18], head.pitch);
    EXPECT_EQ (list[19], head.roll);

    const struct
    {
        juce::AudioParameterFloat* parameter;
        const char* id;
        float limit;
    } angles[] { { head.yaw, "headYaw", 180.0f }, { head.pitch, "headPitch", 90.0f }, { head.roll, "headRoll", 180.0f } };

    juce::MemoryBlock before;
    headphones.getStateInformation (before);

    for (const auto& a : angles)
    {
        EXPECT_EQ (a.parameter->getParameterID(), a.id);
        EXPECT_EQ (a.parameter->range.start, -a.limit);
        EXPECT_EQ (a.parameter->range.end, a.limit);
        EXPECT_EQ (a.parameter->get(), 0.0f);
        a.parameter->setValueNotifyingHost (0.8f);
    }

    juce::MemoryBlock after;
    headphones.getStateInformation (after);
    EXPECT_EQ (before, after);

    for (auto instrument : { Instrument::oskelsynth, Instrument::ambix })
    {
        OskelSynthAudioProcessor other (instrument);
        EXPECT_EQ (other.getHeadParameters().yaw, nullptr);
        EXPECT_EQ (other.getParameters().size(), 17);
    }
}

TEST (HeadTurn, AHeadTurningOnceASecondMakesNoClick)
{
    // A steady low sine (110 Hz, whose own second difference is small) held in front, the head turning 360 degrees a second, a new yaw every block of 64: every
    // ear's largest second difference stays within that of the same tone heard with the head still, at the
    // orientation where it is loudest. A turn taken at once at each block would add a step of the gain there.
    const auto largestStep = [] (const std::function<float (int block)>& yawOfBlock)
    {
        OskelSynthAudioProcessor processor (Instrument::headphones);
        setPlainValue (processor, "waveform", 2.0f);
        setPlainValue (processor, "waveform2", 2.0f);
        setPlainValue (processor, "noise", 0.0f);
        setPlainValue (processor, "cutoff", 20000.0f);
        setPlainValue (processor, "filterEnv", 0.0f);
        setPlainValue (processor, "detune", 0.0f);
        processor.prepareToPlay (48000.0, 64);

        juce::AudioBuffer<float> buffer (2, 64);
        renderBlock (processor, buffer, midiWith ({ fullVelocityNoteOn (45) }));
        const auto voice = findVoicePlaying (processor.engine.getVoiceSnapshots(), 45);
        EXPECT_TRUE (processor.engine.grabVoice (voice));
        processor.engine.setVoiceOrbitPosition (voice, 0.0f, 0.0f, -1.0f);
        auto* yaw = processor.getHeadParameters().yaw;

        double largest = 0.0;
        float before[2] {}, last[2] {};

        for (int block = 0; block < 500; ++block)
        {
            yaw->setValueNotifyingHost (yaw->convertTo0to1 (yawOfBlock (block)));
            renderBlock (processor, buffer);

            for (int ear = 0; ear < 2; ++ear)
            {
                for (int i = 0; i < 64; ++i)
                {
                    const auto x = buffer.getSample (ear, i);

                    if (block >= 100) // past the attack, the place's glide and the decoder's latency
                        largest = std::max (largest, (double) std::abs (x - 2.0f * last[ear] + before[ear]));

                    before[ear] = last[ear];
                    last[ear] = x;
                }
            }
        }

        return largest;
    };

    double still = 0.0;

    for (const auto yaw : { -180.0f, -90.0f, 0.0f, 90.0f })
        still = std::max (still, largestStep ([yaw] (int) { return yaw; }));

    const auto turning = largestStep ([] (int block)
                                      { return (float) std::fmod (block * 64 * 360.0 / 48000.0, 360.0) - 180.0f; });

    ASSERT_GT (still, 1.0e-5);
    EXPECT_LT (turning, 1.1 * still) << "still " << still << ", turning " << turning;
}
