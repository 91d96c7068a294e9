#include "render/OfflineRender.h"

#include "processor/OskelSynthAudioProcessor.h"

#include <cmath>

OfflineRender::OfflineRender (OskelSynthAudioProcessor& processorToUse, const CommandLine& commandLine)
    : processor (processorToUse),
      options (commandLine)
{
}

namespace
{
    bool isSilent (const juce::AudioBuffer<float>& block)
    {
        for (int channel = 0; channel < block.getNumChannels(); ++channel)
        {
            const auto* samples = block.getReadPointer (channel);

            for (int i = 0; i < block.getNumSamples(); ++i)
                if (! juce::exactlyEqual (samples[i], 0.0f))
                    return false;
        }

        return true;
    }
}

int OfflineRender::countSoundingVoices() const
{
    int sounding = 0;

    for (int i = 0; i < processor.synth.getNumVoices(); ++i)
        if (processor.synth.getVoice (i)->isVoiceActive())
            ++sounding;

    return sounding;
}

OfflineRender::Outcome OfflineRender::run (const Score& score, WavOutput& output, const ProgressCallback& progress,
                                           const std::atomic<bool>& stopRequested)
{
    const auto sampleRate = (double) options.sampleRate;
    const auto blockSize = options.blockSize;

    // Mono is the processor's own mono (each voice unpanned), not a fold-down of its stereo. AmbiX is the
    // processor's ambisonic output; binaural is its stereo output with the decoder Main gave it.
    juce::AudioProcessor::BusesLayout layout;
    const auto order = spatial::ambisonicOrderOf (options.space);

    if (order > 0)
        layout.outputBuses.add (juce::AudioChannelSet::ambisonic (order));
    else
        layout.outputBuses.add (options.numChannels == 1 ? juce::AudioChannelSet::mono()
                                                         : juce::AudioChannelSet::stereo());

    processor.setBusesLayout (layout);
    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    processor.seedVoiceNoise (options.seed);

    const auto numChannels = processor.getTotalNumOutputChannels();
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    const auto endSample = score.getEndSample();
    const auto tailEnd = options.autoTail ? endSample + (juce::int64) std::llround (maxAutoTailSeconds * sampleRate)
                                          : endSample + (juce::int64) std::llround (options.tailSeconds * sampleRate);

    // The binaural decoder hears a note `latency` samples after it is played. The render runs that much
    // longer and drops as much from the start, so a note at t sounds at t in the file, as in every other mode
    // (where the latency is 0 and none of this changes anything).
    const auto latency = (juce::int64) juce::jmax (0, processor.getLatencySamples());
    const auto decoderRings = processor.getSpatialMode() == SpatialMode::binaural;
    const auto maxDecoderRing = (juce::int64) std::llround (maxDecoderRingSeconds * sampleRate);
    juce::int64 silentSince = -1;
    auto lastBlockSilent = false;

    // While an auto tail decays, the release time is the best guess of how much is left.
    const auto releaseSeconds = (double) processor.parameters.getRawParameterValue ("release")->load();
    const auto expectedEnd =
        options.autoTail ? endSample + (juce::int64) std::llround (releaseSeconds * sampleRate) : tailEnd;

    const auto& events = score.getEvents();
    size_t nextEvent = 0;
    juce::int64 position = 0;
    voicesCut = 0;

    for (;;)
    {
        if (stopRequested.load())
            return Outcome::interrupted;

        if (position >= endSample)
        {
            if (options.autoTail && countSoundingVoices() == 0)
            {
                if (! decoderRings)
                    break;

                // The decoder still plays what it heard: its latency, then its filters ring out.
                if (silentSince < 0)
                    silentSince = position;

                const auto heardItAll = position >= silentSince + latency;

                if ((heardItAll && lastBlockSilent) || position >= silentSince + latency + maxDecoderRing)
                    break;
            }

            if (position >= tailEnd + latency)
            {
                if (options.autoTail)
                    voicesCut = countSoundingVoices();

                break;
            }
        }

        // A block never straddles the last event, nor (with a latency) the place where the last event lands in
        // the file, so everything up to it is kept as it is and only the tail after it may end early on the
        // sample where the last voice fell silent.
        auto blockEnd = position < endSample ? juce::jmin (endSample, position + blockSize)
                                             : juce::jmin (tailEnd + latency, position + blockSize);

        if (position < endSample + latency)
            blockEnd = juce::jmin (blockEnd, endSample + latency);

        const auto numSamples = (int) (blockEnd - position);

        midi.clear();

        for (; nextEvent < events.size() && events[nextEvent].sample < blockEnd; ++nextEvent)
            midi.addEvent (events[nextEvent].message, (int) (events[nextEvent].sample - position));

        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, numSamples);
        processor.processBlock (block, midi);

        // What the block holds from `skip` on lands in the file at position - latency + skip.
        const auto skip = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, latency - position);
        const auto trimmable = options.autoTail && position - latency >= endSample;

        if (decoderRings)
            lastBlockSilent = isSilent (block);

        if (skip < numSamples)
        {
            const juce::AudioBuffer<float> kept (block.getArrayOfWritePointers(), numChannels, skip, numSamples - skip);

            if (! output.write (kept, numSamples - skip, trimmable))
                return Outcome::writeFailed;
        }

        position = blockEnd;

        if (progress != nullptr)
            progress (position, juce::jmax (expectedEnd, position));
    }

    return Outcome::rendered;
}
