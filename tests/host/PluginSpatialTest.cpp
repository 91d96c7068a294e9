// The synth on an ambisonic track: a host that offers the VST3 an AmbiX output of order 1 to 3 gets the sound
// field, with W exactly what the mono output plays. JUCE's LV2 wrapper writes its ports into the bundle once
// (stereo), so an LV2 host cannot be offered anything else.
#include "host/HostedPlugin.h"

using namespace host_tests;

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    bool offerOutput (juce::AudioPluginInstance& plugin, const juce::AudioChannelSet& output)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (output);
        return plugin.setBusesLayout (layout);
    }
}

TEST (PluginSpatial, TheVst3TakesAnAmbisonicOutputWhoseWIsTheMonoOutput)
{
    const auto& vst3 = formatCases[0];
    ASSERT_STREQ (vst3.name, "VST3");

    for (int order = 1; order <= 3; ++order)
    {
        SCOPED_TRACE ("order " + juce::String (order));

        auto mono = loadPlugin (vst3, sampleRate, blockSize);
        auto field = loadPlugin (vst3, sampleRate, blockSize);
        ASSERT_NE (mono, nullptr);
        ASSERT_NE (field, nullptr);

        ASSERT_TRUE (offerOutput (*mono, juce::AudioChannelSet::mono()));
        ASSERT_TRUE (offerOutput (*field, juce::AudioChannelSet::ambisonic (order)));
        EXPECT_EQ (field->getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::ambisonic (order));
        ASSERT_EQ (field->getTotalNumOutputChannels(), (order + 1) * (order + 1));

        mono->prepareToPlay (sampleRate, blockSize);
        field->prepareToPlay (sampleRate, blockSize);

        // The default patch has no noise, so two instances play the same notes identically.
        const auto monoSound = render (*mono, 40, blockSize, { 48, 55, 60, 64 });
        const auto fieldSound = render (*field, 40, blockSize, { 48, 55, 60, 64 });
        ASSERT_GT (monoSound.getMagnitude (0, 0, monoSound.getNumSamples()), 0.01f);

        float largest = 0.0f;

        for (int i = 0; i < monoSound.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (fieldSound.getSample (0, i) - monoSound.getSample (0, i)));

        EXPECT_LE (largest, 1.0e-6f);

        // The voices orbit, so every first-order channel carries sound too.
        for (int c = 1; c < 4; ++c)
            EXPECT_GT (fieldSound.getMagnitude (c, 0, fieldSound.getNumSamples()), 1.0e-3f) << "ACN " << c;

        mono->releaseResources();
        field->releaseResources();
    }
}

TEST (PluginSpatial, TheVst3RefusesLayoutsItCannotFill)
{
    auto plugin = loadPlugin (formatCases[0], sampleRate, blockSize);
    ASSERT_NE (plugin, nullptr);

    EXPECT_FALSE (offerOutput (*plugin, juce::AudioChannelSet::ambisonic (4)));
    EXPECT_FALSE (offerOutput (*plugin, juce::AudioChannelSet::create5point1()));
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
}

TEST (PluginSpatial, TheLv2KeepsItsStereoPorts)
{
    auto plugin = loadPlugin (formatCases[1], sampleRate, blockSize);
    ASSERT_NE (plugin, nullptr);

    EXPECT_FALSE (offerOutput (*plugin, juce::AudioChannelSet::ambisonic (3)));
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
}
