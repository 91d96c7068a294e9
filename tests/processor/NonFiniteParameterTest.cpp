// A host can hand any parameter NaN: VST3's parameter changes and LV2's control ports pass it through, and the
// parameters' range clamp lets NaN by. The voices must then go on with the value the parameter held before,
// so the sound is exactly what it would have been had the host never sent it; a NaN resonance would otherwise
// poison the filter for the rest of the note, a NaN "motion" the orbit's angle, and the output would be NaN.
#include <gtest/gtest.h>

#include "processor/ProcessorTestHelpers.h"
#include "state/ParameterTable.h"
#include "support/ToleratedAssertion.h"

#include <cmath>
#include <functional>
#include <limits>

using namespace processor_test;

namespace
{
    constexpr int blockSize = 256;
    constexpr int blocksBefore = 4;
    constexpr int blocksAfter = 40; // about a quarter of a second: the orbit turns, the envelope settles

    // JUCE's range conversion asserts that the value it clamps was already in range, which a NaN never is.
    constexpr const char* nanAssertionSite = "juce_NormalisableRange.h:265";

    bool sameSample (float a, float b)
    {
        return std::equal_to<float>() (a, b);
    }

    /** A patch away from the defaults (so "the last finite value" and "the default" sound different), a
        three-note chord with seeded noise, and the blocks rendered before and after the NaN, concatenated.
    */
    juce::AudioBuffer<float> renderChord (const char* parameterGivenNaN)
    {
        OskelSynthAudioProcessor processor;
        processor.applyFactoryPreset (1);
        setPlainValue (processor, "noise", 0.2f);
        processor.prepareToPlay (defaultSampleRate, blockSize);
        processor.seedVoiceNoise (7);

        juce::AudioBuffer<float> whole (2, blockSize * (blocksBefore + blocksAfter));
        juce::AudioBuffer<float> block (2, blockSize);

        for (int i = 0; i < blocksBefore + blocksAfter; ++i)
        {
            if (i == blocksBefore && parameterGivenNaN != nullptr)
            {
                // The host's call, through the parameter's base class as a format wrapper makes it.
                juce::AudioProcessorParameter* parameter = processor.parameters.getParameter (parameterGivenNaN);
                parameter->setValue (std::numeric_limits<float>::quiet_NaN());
            }

            renderBlock (processor, block,
                         i == 0 ? midiWith ({ fullVelocityNoteOn (48), fullVelocityNoteOn (55), fullVelocityNoteOn (64) })
                                : juce::MidiBuffer {});

            for (int channel = 0; channel < 2; ++channel)
                whole.copyFrom (channel, i * blockSize, block, channel, 0, blockSize);
        }

        return whole;
    }
}

TEST (NonFiniteParameters, ANaNFromTheHostLeavesTheSoundAsIfItNeverCame)
{
    const auto untouched = renderChord (nullptr);
    ASSERT_GT (untouched.getMagnitude (0, untouched.getNumSamples()), 0.01f);

    const test_support::ToleratedAssertion hostsNaN (nanAssertionSite);

    for (const auto& row : state_tests::parameterTable)
    {
        SCOPED_TRACE (row.id);
        const auto withNaN = renderChord (row.id);

        int firstDifference = -1;

        for (int channel = 0; channel < 2 && firstDifference < 0; ++channel)
            for (int i = 0; i < withNaN.getNumSamples(); ++i)
                if (! sameSample (withNaN.getSample (channel, i), untouched.getSample (channel, i)))
                {
                    firstDifference = i;
                    break;
                }

        EXPECT_EQ (firstDifference, -1) << "the output changed (or turned NaN) at sample " << firstDifference
                                        << ", " << blocksBefore * blockSize << " samples in is where the NaN came";
    }
}
