// A host's NaN in a parameter, sent the way each format sends values (VST3 as a parameter change in the
// process call, LV2 as a control port's value): the plug-in must sound exactly as if the value had never come.
#include "host/HostedPlugin.h"
#include "support/ToleratedAssertion.h"

#include <functional>
#include <limits>

using namespace host_tests;

namespace
{
    constexpr int blockSize = 256;
    constexpr int blocksBefore = 4;
    constexpr int blocksAfter = 30;

    // The ones whose NaN did the most harm: the filter's state, the orbit's angle, the pan and the gain.
    constexpr const char* parametersGivenNaN[] { "resonance", "cutoff", "motion", "spread", "gain", "waveform" };

    juce::AudioBuffer<float> renderChord (const PluginFormatCase& format, const char* parameterGivenNaN)
    {
        auto plugin = loadPlugin (format, 48000.0, blockSize);

        if (plugin == nullptr)
            return {};

        plugin->prepareToPlay (48000.0, blockSize);

        juce::AudioBuffer<float> whole (2, blockSize * (blocksBefore + blocksAfter));
        juce::AudioBuffer<float> block (2, blockSize);

        for (int b = 0; b < blocksBefore + blocksAfter; ++b)
        {
            if (b == blocksBefore && parameterGivenNaN != nullptr)
            {
                if (auto* parameter = findParameter (*plugin, parameterGivenNaN))
                    parameter->setValue (std::numeric_limits<float>::quiet_NaN());
                else
                    ADD_FAILURE() << "no parameter " << parameterGivenNaN;
            }

            juce::MidiBuffer midi;

            if (b == 0)
                for (auto note : { 48, 55, 64 })
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 110), 0);

            block.clear();
            plugin->processBlock (block, midi);

            for (int ch = 0; ch < 2; ++ch)
                whole.copyFrom (ch, b * blockSize, block, ch, 0, blockSize);
        }

        plugin->releaseResources();
        return whole;
    }
}

class PluginNonFiniteParameters : public testing::TestWithParam<PluginFormatCase>
{
};

TEST_P (PluginNonFiniteParameters, ANaNFromTheHostLeavesTheSoundAsIfItNeverCame)
{
    // JUCE's LV2 host clamps the value it writes to the port, and asserts that it was in range already.
    const test_support::ToleratedAssertion hostsNaN ("juce_NormalisableRange.h:265");

    const auto untouched = renderChord (GetParam(), nullptr);
    ASSERT_EQ (untouched.getNumChannels(), 2);
    ASSERT_GT (untouched.getMagnitude (0, untouched.getNumSamples()), 0.01f);

    for (const auto* id : parametersGivenNaN)
    {
        SCOPED_TRACE (id);
        const auto withNaN = renderChord (GetParam(), id);
        ASSERT_EQ (withNaN.getNumSamples(), untouched.getNumSamples());
        expectFiniteAndBounded (withNaN);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < withNaN.getNumSamples(); ++i)
                if (! std::equal_to<float>() (withNaN.getSample (ch, i), untouched.getSample (ch, i)))
                {
                    ADD_FAILURE() << "channel " << ch << " differs from sample " << i << " on ("
                                  << withNaN.getSample (ch, i) << " against " << untouched.getSample (ch, i)
                                  << "); the NaN came at sample " << blocksBefore * blockSize;
                    ch = 2;
                    break;
                }
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, PluginNonFiniteParameters, testing::ValuesIn (formatCases), formatCaseName);
