// The audio a host gets: the lifecycle a host drives (prepare, process, release, prepare again) at every usual
// rate and block size, automation arriving from another thread, and many instances playing at once.
#include "host/HostedPlugin.h"

#include <atomic>
#include <thread>

using namespace host_tests;

namespace
{
    bool isSilent (const juce::AudioBuffer<float>& audio)
    {
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                if (audio.getSample (ch, i) != 0.0f)
                    return false;

        return true;
    }

    constexpr std::initializer_list<int> chord { 48, 52, 55, 60 };

    /** Enough blocks for about a fifth of a second: the chord's attack and the start of its decay. */
    int blocksForAFifth (double sampleRate, int blockSize)
    {
        return juce::jmax (2, (int) std::ceil (0.2 * sampleRate / blockSize));
    }
}

class PluginProcessing : public testing::TestWithParam<PluginFormatCase>
{
};

TEST_P (PluginProcessing, LifecycleAtEveryRateAndBlockSizeGivesSilenceThenAChord)
{
    auto plugin = loadPlugin (GetParam());
    ASSERT_NE (plugin, nullptr);

    for (const auto sampleRate : { 44100.0, 48000.0, 96000.0 })
        for (const auto blockSize : { 1, 31, 64, 512, 4096 })
        {
            SCOPED_TRACE (juce::String (sampleRate) + " Hz, blocks of " + juce::String (blockSize));

            plugin->prepareToPlay (sampleRate, blockSize);
            EXPECT_TRUE (isSilent (render (*plugin, 2, blockSize)));

            const auto numBlocks = blocksForAFifth (sampleRate, blockSize);
            const auto sound = render (*plugin, numBlocks, blockSize, chord);
            expectFiniteAndBounded (sound);
            EXPECT_GT (sound.getMagnitude (0, sound.getNumSamples()), 0.01f);

            // Released, prepared again: the voices were stopped and the next block is silent once more.
            plugin->releaseResources();
            plugin->prepareToPlay (sampleRate, blockSize);
            juce::MidiBuffer allOff;
            allOff.addEvent (juce::MidiMessage::allNotesOff (1), 0);
            juce::AudioBuffer<float> block (2, blockSize);
            plugin->processBlock (block, allOff);
            const auto tail = render (*plugin, (int) std::ceil (1.0 * sampleRate / blockSize), blockSize);
            expectFiniteAndBounded (tail);
            EXPECT_TRUE (isSilent (render (*plugin, 1, blockSize)));
        }
}

// Both formats make the announced block size a promise (VST3's maxSamplesPerBlock, LV2's maxBlockLength), and
// JUCE's wrappers size their own buffers by it; within it, hosts split blocks anywhere (at automation points,
// loop ends, tempo changes), so every size from one sample up to the maximum comes in turn.
TEST_P (PluginProcessing, BlocksOfEverySizeUpToTheAnnouncedOneMakeTheSameSound)
{
    constexpr int announced = 512;
    constexpr int totalSamples = 188 * 64; // a quarter of a second at 48 kHz, in whole blocks of 64

    auto even = loadPlugin (GetParam(), 48000.0, announced);
    auto ragged = loadPlugin (GetParam(), 48000.0, announced);
    ASSERT_NE (even, nullptr);
    ASSERT_NE (ragged, nullptr);
    even->prepareToPlay (48000.0, announced);
    ragged->prepareToPlay (48000.0, announced);

    const auto reference = render (*even, totalSamples / 64, 64, chord);

    juce::AudioBuffer<float> played (2, totalSamples);
    juce::Random random (5);

    for (int position = 0; position < totalSamples;)
    {
        const auto size = juce::jmin (totalSamples - position, 1 + random.nextInt (announced));
        juce::AudioBuffer<float> block (2, size);
        juce::MidiBuffer midi;

        if (position == 0)
            for (auto note : chord)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

        block.clear();
        ragged->processBlock (block, midi);

        for (int ch = 0; ch < 2; ++ch)
            played.copyFrom (ch, position, block, ch, 0, size);

        position += size;
    }

    expectFiniteAndBounded (played);
    ASSERT_GT (reference.getMagnitude (0, totalSamples), 0.01f);

    // The voices read their parameters once per block, so only the block boundaries could differ: they don't.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < totalSamples; ++i)
            ASSERT_NEAR (played.getSample (ch, i), reference.getSample (ch, i), 1.0e-6f) << "sample " << i;
}

TEST_P (PluginProcessing, ProcessingBeforePrepareDoesNotCrash)
{
    auto plugin = loadPlugin (GetParam());
    ASSERT_NE (plugin, nullptr);

    // A fresh instance from a host that forgets to prepare after releasing: whatever comes out is finite.
    plugin->releaseResources();
    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    block.clear();
    plugin->processBlock (block, midi);
    expectFiniteAndBounded (block);
}

TEST_P (PluginProcessing, AutomationFromAnotherThreadKeepsTheOutputFinite)
{
    auto plugin = loadPlugin (GetParam(), 48000.0, 128);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 128);

    std::atomic<bool> done { false };

    // The host's automation thread: every parameter to both ends, then random values, over and over.
    std::thread automation (
        [&]
        {
            juce::Random random (1234);
            for (int round = 0; ! done.load(); ++round)
                for (const auto& row : parameterRows)
                    if (auto* parameter = findParameter (*plugin, row))
                    {
                        const auto value = round % 3 == 0 ? 0.0f : round % 3 == 1 ? 1.0f : random.nextFloat();
                        parameter->setValueNotifyingHost (value);
                    }
        });

    juce::Random random (99);
    juce::AudioBuffer<float> block (2, 128);

    for (int b = 0; b < 1500; ++b)
    {
        juce::MidiBuffer midi;

        if (b % 20 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 36 + random.nextInt (48), (juce::uint8) 110),
                           random.nextInt (128));

        if (b % 20 == 10)
            midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);

        block.clear();
        plugin->processBlock (block, midi);
        expectFiniteAndBounded (block);

        if (HasFailure())
            break;
    }

    done.store (true);
    automation.join();
}

TEST_P (PluginProcessing, EightInstancesOnTwoThreadsSoundAsEachAlone)
{
    constexpr int numInstances = 8;
    constexpr int numBlocks = 40;
    constexpr int blockSize = 256;

    // Each instance its own patch and its own chord; noise stays off, so every render can be replayed.
    auto makeInstance = [this] (int index)
    {
        auto plugin = loadPlugin (GetParam(), 48000.0, blockSize);

        if (plugin != nullptr)
        {
            plugin->prepareToPlay (48000.0, blockSize);
            setPlainValue (*plugin, "cutoff", 300.0f + 900.0f * (float) index);
            setPlainValue (*plugin, "waveform", (float) (index % 3));
            setPlainValue (*plugin, "motion", 0.1f * (float) index);
            setPlainValue (*plugin, "resonance", 0.1f + 0.1f * (float) index);
        }

        return plugin;
    };

    auto playOnce = [] (juce::AudioPluginInstance& plugin, int index)
    {
        return render (plugin, numBlocks, blockSize, { 40 + index, 47 + index, 52 + index });
    };

    std::vector<juce::AudioBuffer<float>> alone;

    for (int i = 0; i < numInstances; ++i)
    {
        auto plugin = makeInstance (i);
        ASSERT_NE (plugin, nullptr);
        alone.push_back (playOnce (*plugin, i));
    }

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;

    for (int i = 0; i < numInstances; ++i)
    {
        instances.push_back (makeInstance (i));
        ASSERT_NE (instances.back(), nullptr);
    }

    std::vector<juce::AudioBuffer<float>> together ((size_t) numInstances);

    auto playHalf = [&] (int first)
    {
        for (int i = first; i < numInstances; i += 2)
            together[(size_t) i] = playOnce (*instances[(size_t) i], i);
    };

    std::thread other (playHalf, 1);
    playHalf (0);
    other.join();

    for (int i = 0; i < numInstances; ++i)
    {
        SCOPED_TRACE ("instance " + juce::String (i));
        ASSERT_EQ (together[(size_t) i].getNumSamples(), alone[(size_t) i].getNumSamples());
        EXPECT_GT (alone[(size_t) i].getMagnitude (0, alone[(size_t) i].getNumSamples()), 0.01f);

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (0, std::memcmp (together[(size_t) i].getReadPointer (ch), alone[(size_t) i].getReadPointer (ch),
                                       sizeof (float) * (size_t) together[(size_t) i].getNumSamples()));
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, PluginProcessing, testing::ValuesIn (formatCases), formatCaseName);
