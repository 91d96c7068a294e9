// How much of the message thread one orbit view frame costs: the whole view at the editor's initial size
// (546 x 552), sixteen voices sounding and moving on their orbits, painted by JUCE's software renderer into
// an image, the way a Linux window repaints. One audio block is rendered between frames (not timed), so
// every frame draws the orbs at new places, as the view's 33 ms timer does while the synth plays.
// Prints the mean, median, 99th percentile and slowest paint (wall time), the mean's share of a 33 ms
// frame, and the mean CPU time of a paint (what it costs when other programs share the cores).
//
// Usage: PaintBenchmark [frames] [last-frame.png] (default 3000 frames). Build it in a Release tree; run it
// under xvfb-run. The PNG shows what was measured.
#include "orbit_view/VoiceSpaceView.h"
#include "processor/OskelSynthAudioProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numeric>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int numVoices = 16;
    constexpr int viewWidth = 546;
    constexpr int viewHeight = 552;
    constexpr int warmUpFrames = 100;
    constexpr double frameMs = 33.0;

    // Sixteen keys a semitone apart from C2: sixteen orbs, each in its own colour.
    constexpr int lowestNote = 48;

    /** CPU time of the calling thread, in milliseconds. */
    double threadCpuMs()
    {
        timespec now {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec * 1.0e3 + (double) now.tv_nsec * 1.0e-6;
    }

    int countSounding (const OskelSynthAudioProcessor& processor)
    {
        const auto voices = processor.getVoiceSnapshots();
        return (int) std::count_if (voices.begin(), voices.end(), [] (const VoiceSnapshot& v) { return v.active; });
    }
}

int main (int argc, char** argv)
{
    const auto frames = argc > 1 ? std::max (1, std::atoi (argv[1])) : 3000;
    const auto pngPath = argc > 2 ? juce::String (argv[2]) : juce::String();

    juce::ScopedJuceInitialiser_GUI runtime;

    OskelSynthAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;

    for (int i = 0; i < numVoices; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1, lowestNote + i, (juce::uint8) 100), 0);

    const auto renderBlock = [&]
    {
        processor.processBlock (buffer, midi);
        midi.clear();
    };

    renderBlock();

    VoiceSpaceView view (processor);
    view.setSize (viewWidth, viewHeight);
    view.stopTimer(); // the benchmark paints by itself; the timer's repaints would only queue up unused

    juce::Image image (juce::Image::ARGB, viewWidth, viewHeight, true, juce::SoftwareImageType());

    struct PaintTime
    {
        double wallMs, cpuMs;
    };

    const auto paintOneFrame = [&]
    {
        renderBlock();
        image.clear (image.getBounds());

        const auto cpuStart = threadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        {
            juce::Graphics g (image);
            view.paintEntireComponent (g, false);
        }
        const auto end = std::chrono::steady_clock::now();

        return PaintTime { std::chrono::duration<double, std::milli> (end - start).count(), threadCpuMs() - cpuStart };
    };

    // The first frames load the typefaces and build the glyph caches; a running app has done that long ago.
    for (int i = 0; i < warmUpFrames; ++i)
        paintOneFrame();

    const auto soundingBefore = countSounding (processor);

    std::vector<double> times;
    times.reserve ((size_t) frames);
    double cpuMs = 0.0;

    for (int i = 0; i < frames; ++i)
    {
        const auto time = paintOneFrame();
        times.push_back (time.wallMs);
        cpuMs += time.cpuMs;
    }

    const auto soundingAfter = countSounding (processor);

    std::sort (times.begin(), times.end());
    const auto mean = std::accumulate (times.begin(), times.end(), 0.0) / (double) times.size();
    const auto median = times[times.size() / 2];
    const auto p99 = times[std::min (times.size() - 1, (size_t) ((double) times.size() * 0.99))];
    const auto slowest = times.back();

    std::printf ("orbit view paint, %d x %d, software renderer, %d voices sounding (%d at the end), %d frames\n",
                 viewWidth, viewHeight, soundingBefore, soundingAfter, frames);
    std::printf ("mean   %.3f ms  (%.2f %% of a %.0f ms frame)\n", mean, 100.0 * mean / frameMs, frameMs);
    std::printf ("median %.3f ms\n", median);
    std::printf ("p99    %.3f ms\n", p99);
    std::printf ("max    %.3f ms\n", slowest);
    std::printf ("cpu    %.3f ms mean (the paint's own CPU time)\n", cpuMs / frames);

    if (pngPath.isNotEmpty())
    {
        const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (pngPath));
        file.deleteFile();

        if (juce::FileOutputStream stream (file); stream.openedOk())
            juce::PNGImageFormat().writeImageToStream (image, stream);
    }

    return soundingBefore == numVoices && soundingAfter == numVoices ? 0 : 1;
}
