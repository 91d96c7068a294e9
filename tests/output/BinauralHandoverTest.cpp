// Another HRTF while the synth plays: the output hands over from one binaural decoder to another without a
// step, keeps its latency, plays the old decoder exactly until the new one has heard enough of the field, and
// the new one exactly (to rounding) once the fade is over.
#include <gtest/gtest.h>

#include "engine/ParameterStore.h"
#include "engine/SynthEngine.h"
#include "spatial/BinauralDecoder.h"
#include "spatial/HrtfSet.h"
#include "output/SpatialOutput.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 200; // not a multiple of the decoder's 256: the hand-over starts mid-block for it
    constexpr int numBlocks = 120; // half a second

    // A second head: the KEMAR responses read as if for 44.1 kHz (and a decoder built for that rate) played at
    // 48 kHz, a head about 8 % smaller.
    std::unique_ptr<BinauralDecoder> decoderFor (double readAtRate)
    {
        juce::String error;
        auto set = HrtfSet::load (BinauralDecoder::defaultSofaFile(), readAtRate, error);
        EXPECT_NE (set, nullptr) << error;
        auto decoder = set != nullptr
                           ? BinauralDecoder::create (*set, { readAtRate, (juce::uint32) blockSize, 2 }, error)
                           : nullptr;
        EXPECT_NE (decoder, nullptr) << error;
        return decoder;
    }

    struct Ears
    {
        std::vector<float> left, right;
    };

    /** The two ears of a chord played through `output`; `beforeBlock` runs on the message thread's behalf
        before each block (offering a decoder, collecting the old one).
    */
    template <typename BeforeBlock>
    Ears play (SpatialOutput& output, std::unique_ptr<BinauralDecoder> first, BeforeBlock&& beforeBlock)
    {
        ParameterStore patch;
        SynthEngine voices (patch.getLiveParameters());
        voices.prepare (sampleRate, blockSize, juce::AudioChannelSet::stereo(), 2);
        voices.seedVoiceNoise (5);
        output.setBinauralDecoder (std::move (first));
        output.prepare (voices.synth, juce::AudioChannelSet::stereo(), sampleRate, blockSize);

        Ears ears;
        juce::AudioBuffer<float> block (2, blockSize);

        for (int b = 0; b < numBlocks; ++b)
        {
            beforeBlock (b);

            juce::MidiBuffer midi;
            if (b == 0)
                for (auto note : { 45, 52, 57, 64, 69, 76 })
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 110), note);

            block.clear();
            output.render (voices.synth, block, midi);
            ears.left.insert (ears.left.end(), block.getReadPointer (0), block.getReadPointer (0) + blockSize);
            ears.right.insert (ears.right.end(), block.getReadPointer (1), block.getReadPointer (1) + blockSize);
        }

        return ears;
    }

    float largestStep (const std::vector<float>& signal, size_t from, size_t to)
    {
        float largest = 0.0f;
        for (auto i = std::max<size_t> (from, 1); i < to && i < signal.size(); ++i)
            largest = std::max (largest, std::abs (signal[i] - signal[i - 1]));
        return largest;
    }
}

TEST (BinauralHandover, AnotherHrtfFadesInWithoutAStepAndWithoutMovingInTime)
{
    constexpr int offeredAtBlock = 40;
    const auto swapAt = (size_t) (offeredAtBlock * blockSize);

    SpatialOutput oldOnly, newOnly, handedOver;
    const auto oldEars = play (oldOnly, decoderFor (sampleRate), [] (int) {});
    const auto newEars = play (newOnly, decoderFor (44100.0), [] (int) {});

    auto incoming = decoderFor (44100.0);
    const auto heardInFull = (size_t) (incoming->getLatencySamples() + incoming->getFilterLength());
    bool stillHandingOver = true;

    const auto ears = play (handedOver, decoderFor (sampleRate),
                            [&] (int b)
                            {
                                if (b == offeredAtBlock)
                                    handedOver.offerBinauralDecoder (std::move (incoming));
                                if (b > offeredAtBlock)
                                    stillHandingOver = handedOver.collectRetiredDecoders();
                            });

    ASSERT_GT (*std::max_element (oldEars.left.begin(), oldEars.left.end()), 0.01f);
    EXPECT_FALSE (stillHandingOver);
    EXPECT_EQ (handedOver.getLatencySamples(), BinauralDecoder::blockSize);

    const auto fadeEnd = swapAt + heardInFull + (size_t) SpatialOutput::crossfadeSamples;
    ASSERT_LT (fadeEnd + 2000, ears.left.size());

    for (const auto ear : { &Ears::left, &Ears::right })
    {
        const auto& heard = ears.*ear;
        const auto& before = oldEars.*ear;
        const auto& after = newEars.*ear;

        // The old head, to the bit, until the new one has heard enough of the field.
        for (size_t i = 0; i < swapAt + heardInFull; ++i)
            ASSERT_EQ (heard[i], before[i]) << "sample " << i;

        // The new head once the fade is over (its blocks are cut at other places than a decoder started at
        // the beginning cuts them, so to rounding).
        for (auto i = fadeEnd; i < heard.size(); ++i)
            ASSERT_NEAR (heard[i], after[i], 1.0e-5f) << "sample " << i;

        // Through the fade, no step larger than the music's own steps in either head.
        const auto musicsOwn = std::max (largestStep (before, swapAt, fadeEnd), largestStep (after, swapAt, fadeEnd));
        EXPECT_LE (largestStep (heard, swapAt, fadeEnd), musicsOwn * 1.02f);
    }

    // The two heads do differ, or the fade would prove nothing.
    float difference = 0.0f;
    for (auto i = fadeEnd; i < oldEars.left.size(); ++i)
        difference = std::max (difference, std::abs (oldEars.left[i] - newEars.left[i]));
    EXPECT_GT (difference, 0.01f);
}

TEST (BinauralHandover, AnOfferNotYetTakenIsReplacedAndPrepareEndsAHandoverWithTheNewest)
{
    SpatialOutput output;
    ParameterStore patch;
    SynthEngine voices (patch.getLiveParameters());
    voices.prepare (sampleRate, blockSize, juce::AudioChannelSet::stereo(), 2);
    output.setBinauralDecoder (decoderFor (sampleRate));
    output.prepare (voices.synth, juce::AudioChannelSet::stereo(), sampleRate, blockSize);

    // Two offers before any block: the first is deleted unplayed, and one hand-over is under way.
    output.offerBinauralDecoder (decoderFor (sampleRate));
    output.offerBinauralDecoder (decoderFor (44100.0));
    EXPECT_TRUE (output.collectRetiredDecoders());

    // A prepare meanwhile (a new rate, say): nothing renders, so the newest decoder simply takes over.
    output.prepare (voices.synth, juce::AudioChannelSet::stereo(), sampleRate, blockSize);
    EXPECT_FALSE (output.collectRetiredDecoders());
    EXPECT_EQ (output.getMode(), SpatialMode::binaural);

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

    for (int b = 0; b < 20; ++b)
    {
        block.clear();
        output.render (voices.synth, block, b == 0 ? midi : juce::MidiBuffer());
        EXPECT_FALSE (output.collectRetiredDecoders());
    }

    EXPECT_GT (block.getMagnitude (0, 0, blockSize), 0.0f);
}

TEST (BinauralHandover, ADecoderSetForANewRateDropsAnOfferMadeForTheOldOne)
{
    SpatialOutput output;
    ParameterStore patch;
    SynthEngine voices (patch.getLiveParameters());
    voices.prepare (sampleRate, blockSize, juce::AudioChannelSet::stereo(), 2);
    output.setBinauralDecoder (decoderFor (sampleRate));
    output.prepare (voices.synth, juce::AudioChannelSet::stereo(), sampleRate, blockSize);

    // An HRTF chosen at 48 kHz is offered; before the audio thread takes it the host changes the rate, and the
    // decoder fitted for the new rate is set. The offer, fitted for the old rate, must not come back.
    output.offerBinauralDecoder (decoderFor (44100.0));
    auto forNewRate = decoderFor (sampleRate);
    const auto* expected = forNewRate.get();
    output.setBinauralDecoder (std::move (forNewRate));
    output.prepare (voices.synth, juce::AudioChannelSet::stereo(), sampleRate, blockSize);

    EXPECT_FALSE (output.collectRetiredDecoders());
    EXPECT_EQ (output.getBinauralDecoder(), expected);
}
