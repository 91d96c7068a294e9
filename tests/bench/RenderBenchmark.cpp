// How fast the synth renders at full polyphony: the default patch, 16 keys held down so all 16 voices sound,
// 48 kHz, blocks of 512 samples, stereo. Prints the seconds of audio rendered per second of CPU time spent
// rendering them (the CPU time of the rendering thread alone); 1.0 would be one core fully busy in real time.
//
// Usage: RenderBenchmark [seconds of audio] (default 60). Build it in a Release tree.
#include "processor/OskelSynthAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int numVoices = 16;

    // Sixteen keys three semitones apart (C1 to A5): every voice has its own pitch, so none is stolen.
    constexpr int lowestNote = 36;
    constexpr int noteSpacing = 3;

    // The attack and decay are over well within this, so the timed blocks are the steady sustain.
    constexpr double settleSeconds = 1.0;

    /** CPU time of the calling thread, in seconds: what the rendering costs, whatever other threads do. */
    double threadCpuSeconds()
    {
        timespec now {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
    }

    double wallSeconds()
    {
        timespec now {};
        clock_gettime (CLOCK_MONOTONIC, &now);
        return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
    }

    int countSounding (const OskelSynthAudioProcessor& processor)
    {
        const auto voices = processor.getVoiceSnapshots();
        return (int) std::count_if (voices.begin(), voices.end(), [] (const VoiceSnapshot& v) { return v.active; });
    }

    int blocksFor (double seconds)
    {
        return (int) std::ceil (seconds * sampleRate / blockSize);
    }
}

int main (int argc, char** argv)
{
    const auto audioSeconds = argc > 1 ? std::max (1.0, std::atof (argv[1])) : 60.0;
    const auto numBlocks = blocksFor (audioSeconds);

    juce::ScopedJuceInitialiser_GUI runtime; // the parameter state's timer needs a message manager

    OskelSynthAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;

    for (int i = 0; i < numVoices; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1, lowestNote + noteSpacing * i, (juce::uint8) 100), 0);

    for (int b = 0; b < blocksFor (settleSeconds); ++b)
    {
        processor.processBlock (buffer, midi);
        midi.clear();
    }

    const auto soundingBefore = countSounding (processor);

    const auto cpuStart = threadCpuSeconds();
    const auto wallStart = wallSeconds();

    for (int b = 0; b < numBlocks; ++b)
        processor.processBlock (buffer, midi);

    const auto cpu = threadCpuSeconds() - cpuStart;
    const auto wall = wallSeconds() - wallStart;

    // The last block must still be sound, not silence or NaN, with every voice still playing.
    const auto soundingAfter = countSounding (processor);
    const auto peak = buffer.getMagnitude (0, blockSize);
    const auto soundOk = std::isfinite (peak) && peak > 0.0f;

    const auto rendered = (double) numBlocks * blockSize / sampleRate;
    const auto speed = rendered / cpu;

    std::printf ("render, %d voices sounding (%d at the end), %.0f Hz, blocks of %d, %d channels\n", soundingBefore,
                 soundingAfter, sampleRate, blockSize, buffer.getNumChannels());
    std::printf ("rendered %.1f s of audio in %.3f s of CPU (%.3f s wall), last block peak %.3f\n", rendered, cpu,
                 wall, (double) peak);
    std::printf ("%.1f s of audio per CPU second (%.2f %% of one core in real time, %.2f us per block)\n", speed,
                 100.0 / speed, 1.0e6 * cpu / numBlocks);

    return soundingBefore == numVoices && soundingAfter == numVoices && soundOk ? 0 : 1;
}
