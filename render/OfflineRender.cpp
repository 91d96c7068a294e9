#include "render/OfflineRender.h"

#include "processor/OskelSynthAudioProcessor.h"

#include <cmath>

OfflineRender::OfflineRender (OskelSynthAudioProcessor& processorToUse, const CommandLine& commandLine)
    : processor (processorToUse),
      options (commandLine)
{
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

    // Mono is the processor's own mono (each voice unpanned), not a fold-down of its stereo.
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add (options.numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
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
                break;

            if (position >= tailEnd)
            {
                if (options.autoTail)
                    voicesCut = countSoundingVoices();

                break;
            }
        }

        // A block never straddles the last event, so everything up to it is kept as it is and only the tail
        // after it may end early on the sample where the last voice fell silent.
        const auto blockEnd = position < endSample ? juce::jmin (endSample, position + blockSize)
                                                   : juce::jmin (tailEnd, position + blockSize);
        const auto numSamples = (int) (blockEnd - position);

        midi.clear();

        for (; nextEvent < events.size() && events[nextEvent].sample < blockEnd; ++nextEvent)
            midi.addEvent (events[nextEvent].message, (int) (events[nextEvent].sample - position));

        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, numSamples);
        processor.processBlock (block, midi);

        const auto trimmable = options.autoTail && position >= endSample;

        if (! output.write (block, numSamples, trimmable))
            return Outcome::writeFailed;

        position = blockEnd;

        if (progress != nullptr)
            progress (position, juce::jmax (expectedEnd, position));
    }

    return Outcome::rendered;
}
