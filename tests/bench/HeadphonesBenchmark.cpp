// HeadphonesBenchmark [seconds]: the headphones synth with sixteen voices at 48 kHz, as a host drives it: the
// CPU time of every block against the block's own duration (its budget), for blocks of 64 and of 512 samples.
// A block that ends a convolution block of the decoder pays for its transforms, so the worst and the rarest
// blocks are the ones to watch: it prints the worst block, p99.9, p99 and the mean. Then what opening ten
// headphones instances in one process costs, the first (which fits the HRTF) and the nine that share its
// filters. Build it in a Release tree for figures that mean anything.

#include "processor/OskelSynthAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;

    // The calling thread's CPU time, in nanoseconds: other work on the machine does not count.
    double cpuNow()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec * 1.0e9 + (double) t.tv_nsec;
    }

    void measureBlocks (int blockSize, double seconds)
    {
        OskelSynthAudioProcessor processor (Instrument::headphones);
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);

        // Every parameter that costs anything up: noise on, drive on, a busy orbit.
        for (const auto& [id, value] : { std::pair { "noise", 0.3f }, { "drive", 12.0f }, { "motion", 0.9f } })
            if (auto* parameter = processor.parameters.getParameter (id))
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        for (int note = 36; note < 52; ++note)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

        const auto numBlocks = (int) (seconds * sampleRate / blockSize);
        std::vector<double> fractions;
        fractions.reserve ((size_t) numBlocks);
        const auto budget = 1.0e9 * blockSize / sampleRate;

        for (int b = 0; b < numBlocks; ++b)
        {
            const auto start = cpuNow();
            processor.processBlock (buffer, midi);
            fractions.push_back ((cpuNow() - start) / budget);
            midi.clear();
        }

        // The first second settles the caches and the voices' attack; it is not counted.
        const auto settled = std::min (fractions.size(), (size_t) (sampleRate / blockSize));
        std::vector<double> counted (fractions.begin() + (long) settled, fractions.end());
        std::sort (counted.begin(), counted.end());

        const auto at = [&counted] (double share)
        { return counted[std::min (counted.size() - 1, (size_t) (share * (double) counted.size()))]; };
        double sum = 0.0;
        for (auto f : counted)
            sum += f;

        std::printf ("16 voices, %d-sample blocks (%zu counted): worst %.1f %%, p99.9 %.1f %%, p99 %.1f %%, mean %.1f %% "
                     "of the block's time\n",
                     blockSize, counted.size(), 100.0 * counted.back(), 100.0 * at (0.999), 100.0 * at (0.99),
                     100.0 * sum / (double) counted.size());
    }

    void measureOpening (int instances)
    {
        std::vector<std::unique_ptr<OskelSynthAudioProcessor>> opened;

        for (int i = 0; i < instances; ++i)
        {
            const auto start = std::chrono::steady_clock::now();
            opened.push_back (std::make_unique<OskelSynthAudioProcessor> (Instrument::headphones));
            opened.back()->setRateAndBufferSizeDetails (sampleRate, 512);
            opened.back()->prepareToPlay (sampleRate, 512);
            const auto took = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start);
            std::printf ("instance %2d: created and prepared in %7.1f ms\n", i + 1, took.count());
        }
    }
}

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto seconds = argc > 1 ? std::atof (argv[1]) : 30.0;

    for (auto blockSize : { 64, 512 })
        measureBlocks (blockSize, seconds);

    measureOpening (10);
    return 0;
}
