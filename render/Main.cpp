// oskelsynth-render: plays a Standard MIDI File through the synth's own engine and writes a WAV file.
// No window and no audio device; every error is one line on stderr and an exit code (see CommandLine.h).
#include "engine/ListenerSettings.h"
#include "engine/ParameterStore.h"
#include "engine/SynthEngine.h"
#include "render/CommandLine.h"
#include "render/OfflineRender.h"
#include "render/PatchOptions.h"
#include "render/Score.h"
#include "render/WavOutput.h"
#include "spatial/BinauralDecoder.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <pthread.h>
#include <unistd.h>

#ifndef OSKEL_RENDER_VERSION
#define OSKEL_RENDER_VERSION "unknown"
#endif

namespace
{
    constexpr const char* programName = "oskelsynth-render";

    std::atomic<bool> stopRequested { false };
    std::atomic<int> stopSignal { 0 };
    pthread_t renderThread {};

    void requestStop (int signalNumber)
    {
        // Only lock-free atomic stores here; the render loop sees them at its next block and cleans up.
        stopSignal.store (signalNumber);
        stopRequested.store (true);

        // Any thread may take the signal. The render thread may be waiting in a write to a reader that has
        // stopped reading, or for a FIFO's reader to come: it gets the signal too, so that wait ends.
        if (! pthread_equal (pthread_self(), renderThread))
            pthread_kill (renderThread, signalNumber);
    }

    /** From before the output is opened: a stop from here on ends the render, and deletes a temporary file. */
    void handleStopSignals()
    {
        renderThread = pthread_self();

        // Not SA_RESTART: a write or an open that waits on a pipe returns, so the stop is seen.
        struct sigaction action = {};
        action.sa_handler = requestStop;
        sigemptyset (&action.sa_mask);

        // SIGHUP: the terminal was closed under the render.
        for (const auto signalNumber : { SIGINT, SIGTERM, SIGHUP })
            sigaction (signalNumber, &action, nullptr);

        // Under a file size limit (ulimit -f) the kernel would kill us mid-write and leave the temporary file
        // behind; ignored, the write just fails like one to a full disk, and is reported and cleaned up. A
        // stream's reader that goes away is likewise a failed write (exit 3), not a silent death.
        std::signal (SIGXFSZ, SIG_IGN);
        std::signal (SIGPIPE, SIG_IGN);
    }

    int interruptedExitCode()
    {
        return stopSignal.load() == SIGHUP ? ExitCode::hangUp : ExitCode::interrupted;
    }

    int fail (int exitCode, const juce::String& message)
    {
        std::cerr << programName << ": " << message.toStdString() << std::endl;
        return exitCode;
    }

    void printOut (const juce::String& text)
    {
        std::cout << text.toStdString() << std::flush;
    }

    /** What the user should know, kept out of the WAV when that goes to standard output. */
    void printSummary (const CommandLine& options, const juce::String& text)
    {
        if (options.toStandardOutput)
            std::cerr << text.toStdString() << std::flush;
        else
            printOut (text);
    }

    double secondsSince (std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    /** One line on stderr, rewritten in place at most ten times a second: bar, percent, audio done, speed. */
    class ProgressBar
    {
    public:
        ProgressBar (double rate, std::chrono::steady_clock::time_point startTime)
            : sampleRate (rate),
              start (startTime)
        {
        }

        void show (juce::int64 done, juce::int64 expected)
        {
            const auto now = std::chrono::steady_clock::now();

            if (now - lastShown < std::chrono::milliseconds (100))
                return;

            lastShown = now;
            constexpr int width = 30;
            const auto fraction = expected > 0 ? juce::jlimit (0.0, 1.0, (double) done / (double) expected) : 1.0;
            const auto filled = (int) (fraction * width);
            const auto audioSeconds = (double) done / sampleRate;
            const auto wall = secondsSince (start);

            std::fprintf (stderr, "\r[%s%s] %3d%%  %7.1f s  %6.1fx real time ",
                          std::string ((size_t) filled, '#').c_str(),
                          std::string ((size_t) (width - filled), '-').c_str(), (int) (fraction * 100.0), audioSeconds,
                          wall > 0.0 ? audioSeconds / wall : 0.0);
            std::fflush (stderr);
            shown = true;
        }

        void clear()
        {
            if (shown)
                std::fprintf (stderr, "\r%70s\r", "");
        }

    private:
        double sampleRate;
        std::chrono::steady_clock::time_point start;
        std::chrono::steady_clock::time_point lastShown {};
        bool shown = false;
    };

    juce::String decibelsText (float peak)
    {
        return peak > 0.0f ? juce::String (juce::Decibels::gainToDecibels (peak, -1000.0f), 1) : juce::String ("-inf");
    }

    /** Degrees as --listener took them, to six figures: "90", "-30.5", "1e+06". */
    juce::String degreesText (double degrees)
    {
        char text[32];
        std::snprintf (text, sizeof (text), "%g", degrees);
        return text;
    }

    juce::String describeChannels (const CommandLine& options)
    {
        if (const auto order = spatial::ambisonicOrderOf (options.space); order > 0)
            return "AmbiX order " + juce::String (order) + " (" + juce::String (options.numChannels) + " channels)";

        if (options.space == SpatialMode::binaural)
        {
            const auto turned = [] (double degrees) { return ! juce::exactlyEqual (degrees, 0.0); };

            if (! turned (options.listenerYaw) && ! turned (options.listenerPitch) && ! turned (options.listenerRoll))
                return "binaural";

            return "binaural (head at yaw " + degreesText (options.listenerYaw) + ", pitch "
                   + degreesText (options.listenerPitch) + ", roll " + degreesText (options.listenerRoll) + ")";
        }

        return options.numChannels == 1 ? "mono" : "stereo";
    }

    int render (const CommandLine& options, SynthEngine& engine, const ParameterStore& patch, const Score& score)
    {
        handleStopSignals();

        // With a fixed tail the render's length is known now, and a stream's header can say it; an auto tail
        // ends where the sound does, somewhere after the last event.
        const WavOutput::Format fileFormat { (double) options.sampleRate, options.numChannels, options.bitsPerSample,
                                             spatial::ambisonicOrderOf (options.space) > 0 };
        const WavOutput::Length length { options.autoTail ? score.getEndSample()
                                                          : OfflineRender::getLongestLength (score, options),
                                         ! options.autoTail };
        const auto outputName =
            options.toStandardOutput ? juce::String ("standard output") : "'" + options.output.getFullPathName() + "'";

        WavOutput output;
        const auto opened = options.toStandardOutput ? output.openStandardOutput (fileFormat, length, &stopRequested)
                                                     : output.open (options.output, fileFormat, length, &stopRequested);

        if (stopRequested.load())
            return fail (interruptedExitCode(), "interrupted; " + outputName + " was not written");

        if (opened.failed())
            return fail (ExitCode::output, opened.getErrorMessage());

        const auto start = std::chrono::steady_clock::now();
        const auto showProgress = ! options.quiet && isatty (STDERR_FILENO) != 0;
        ProgressBar bar (options.sampleRate, start);

        OfflineRender offline (engine, patch, options);
        const auto outcome = offline.run (
            score, output,
            [&] (juce::int64 done, juce::int64 expected)
            {
                if (showProgress)
                    bar.show (done, expected);
            },
            stopRequested);
        bar.clear();

        // A stop that came while a write waited on a stalled reader ends that write as a failure: it is still
        // a stop.
        if (outcome == OfflineRender::Outcome::interrupted || stopRequested.load())
            return fail (interruptedExitCode(), output.isStream()
                                                    ? "interrupted; what went to " + outputName + " is incomplete"
                                                    : "interrupted; " + outputName + " was not written");

        if (const auto finished = output.finish(); finished.failed())
            return fail (ExitCode::output, finished.getErrorMessage());

        const auto wall = secondsSince (start);
        const auto audioSeconds = (double) output.getNumSamplesWritten() / options.sampleRate;

        if (offline.getNumVoicesCut() > 0)
            std::cerr << programName << ": warning: " << offline.getNumVoicesCut() << " voice(s) still sounding "
                      << (int) OfflineRender::maxAutoTailSeconds << " s after the last MIDI event were cut there"
                      << std::endl;

        if (! options.quiet)
        {
            const auto format = options.bitsPerSample == 32 ? juce::String ("32-bit float")
                                                            : juce::String (options.bitsPerSample) + "-bit";
            juce::String summary;
            summary << (options.toStandardOutput ? juce::String ("-") : options.output.getFileName()) << ": "
                    << juce::String (audioSeconds, 2) << " s, " << options.sampleRate << " Hz "
                    << describeChannels (options) << " " << format << "; " << score.getNumNotes() << " notes; peak "
                    << decibelsText (output.getPeak()) << " dBFS; " << output.getNumClippedSamples()
                    << " clipped samples; " << juce::String (wall > 0.0 ? audioSeconds / wall : 0.0, 1)
                    << "x real time\n";
            printSummary (options, summary);
        }

        return ExitCode::rendered;
    }
}

int main (int argc, char* argv[])
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto parsed = parseCommandLine (arguments);

    if (parsed.error.isNotEmpty())
        return fail (ExitCode::usage, parsed.error);

    const auto& options = parsed.commandLine;

    switch (options.mode)
    {
        case CommandLine::Mode::help: printOut (helpText()); return ExitCode::rendered;
        case CommandLine::Mode::version:
            printOut (juce::String (programName) + " " + OSKEL_RENDER_VERSION + "\n");
            return ExitCode::rendered;
        case CommandLine::Mode::listPresets: printOut (PatchOptions::describePresets()); return ExitCode::rendered;
        case CommandLine::Mode::listParams:
        case CommandLine::Mode::render: break;
    }

    // The MIDI file first: it needs no synth, and a wrong file is the likeliest mistake.
    Score score;

    if (options.mode == CommandLine::Mode::render)
        if (const auto read = score.read (options.input, options.sampleRate, options.maxLengthSeconds); read.failed())
            return fail (ExitCode::input, read.getErrorMessage());

    ParameterStore patch;
    SynthEngine engine (patch.getLiveParameters());

    if (const auto applied = PatchOptions::apply (options, patch); applied.failed())
        return fail (ExitCode::input, applied.getErrorMessage());

    if (options.mode == CommandLine::Mode::listParams)
    {
        printOut (PatchOptions::describeParameters (patch));
        return ExitCode::rendered;
    }

    // The HRTF is read and resampled here, once, before anything plays.
    if (options.space == SpatialMode::binaural)
    {
        juce::String error;
        const auto sofaFile = options.hrtf != juce::File() ? options.hrtf : ListenerSettings::hrtfFile();
        auto decoder = BinauralDecoder::create (
            sofaFile, { (double) options.sampleRate, (juce::uint32) options.blockSize, 2 }, error);

        if (decoder == nullptr)
            return fail (ExitCode::input,
                         error.isNotEmpty() ? error : "cannot read HRTF file " + sofaFile.getFullPathName());

        engine.setBinauralDecoder (std::move (decoder));
    }

    return render (options, engine, patch, score);
}
