#pragma once

// The renderer is tested as its users meet it: the built executable, run as a child process with arguments,
// its exit code, its stdout and stderr, and the files it leaves behind.
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include "support/ScratchFolder.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace RenderToolSupport
{
    /** A folder of its own per test, gone afterwards. */
    struct ScratchFolder : oskel_test::ScratchFolder
    {
        ScratchFolder()
            : oskel_test::ScratchFolder ("oskel-render-test")
        {
        }
    };

    struct ToolRun
    {
        int exitCode = -1; // -1 when the wall-clock limit killed it
        bool timedOut = false; // killed by either time limit
        juce::String out;
        juce::String err;
    };

    /** Long enough for any render a test asks for, even under a sanitizer on a busy machine; a tool that runs
        longer is stuck.
    */
    constexpr double defaultTimeLimitSeconds = 300.0;

    /** The tool's path and the arguments, as execv takes them (made before a fork: the child may not allocate). */
    struct ToolCommandLine
    {
        explicit ToolCommandLine (const juce::StringArray& arguments)
        {
            strings.push_back (OSKEL_RENDER_TOOL);

            for (const auto& argument : arguments)
                strings.push_back (argument.toStdString());

            for (auto& s : strings)
                argv.push_back (s.data());

            argv.push_back (nullptr);
        }

        std::vector<std::string> strings;
        std::vector<char*> argv;
    };

    /** Runs the built oskelsynth-render with the arguments and waits for it. A file size limit above zero
        makes every write past that many bytes fail in the tool, as a full disk would. Two time limits end a
        run that goes on too long, and the run then says it timed out: the tool's own processor time
        (cpuLimitSeconds, whole seconds, 0 for none), which other work on a shared machine does not use up, and
        the time on the clock (timeLimitSeconds), for a tool that waits rather than works.
    */
    inline ToolRun runTool (const juce::StringArray& arguments, rlim_t fileSizeLimit = 0,
                            double timeLimitSeconds = defaultTimeLimitSeconds, rlim_t cpuLimitSeconds = 0)
    {
        const juce::TemporaryFile outFile (".txt"), errFile (".txt");
        const auto outPath = outFile.getFile().getFullPathName().toStdString();
        const auto errPath = errFile.getFile().getFullPathName().toStdString();

        ToolCommandLine commandLine (arguments);
        auto* const* argv = commandLine.argv.data();

        ToolRun run;
        const auto pid = fork();

        if (pid == 0)
        {
            // The child: only async-signal-safe calls until exec.
            const auto out = open (outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const auto err = open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2 (out, 1);
            dup2 (err, 2);

            // Past the limit a write fails (the tool ignores SIGXFSZ) just as a write to a full disk does.
            if (fileSizeLimit > 0)
            {
                const rlimit limit { fileSizeLimit, fileSizeLimit };
                setrlimit (RLIMIT_FSIZE, &limit);
            }

            // Past the soft limit the kernel ends the tool with SIGXCPU, a second later with SIGKILL.
            if (cpuLimitSeconds > 0)
            {
                const rlimit limit { cpuLimitSeconds, cpuLimitSeconds + 1 };
                setrlimit (RLIMIT_CPU, &limit);
            }

            execv (argv[0], argv);
            _exit (127);
        }

        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (timeLimitSeconds);

        while (pid > 0)
        {
            const auto waited = waitpid (pid, &status, WNOHANG);

            if (waited == pid)
            {
                run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
                run.timedOut = cpuLimitSeconds > 0 && WIFSIGNALED (status)
                            && (WTERMSIG (status) == SIGXCPU || WTERMSIG (status) == SIGKILL);
                break;
            }

            if (waited < 0)
                break;

            if (std::chrono::steady_clock::now() >= deadline)
            {
                kill (pid, SIGKILL);
                waitpid (pid, &status, 0);
                run.timedOut = true;
                break;
            }

            usleep (2000);
        }

        run.out = outFile.getFile().loadFileAsString();
        run.err = errFile.getFile().loadFileAsString();

        // A Debug build of JUCE greets every program with its version on stderr before main runs; that line is
        // JUCE's, not the renderer's, and a Release build does not print it.
        if (run.err.startsWith ("JUCE v"))
            run.err = run.err.fromFirstOccurrenceOf ("\n", false, false);

        return run;
    }

    //==============================================================================
    /** A note in ticks, for building test files. */
    struct Note
    {
        int noteNumber;
        int startTick;
        int endTick;
        int velocity = 100;
    };

    /** A type 1 file: a conductor track with the tempo changes (tick, microseconds per quarter note), then one
        track of notes.
    */
    inline void writeMidiFile (const juce::File& file, int ticksPerQuarterNote,
                               const std::vector<std::pair<int, int>>& tempoChanges, const std::vector<Note>& notes)
    {
        juce::MidiMessageSequence conductor;

        for (const auto& [tick, microseconds] : tempoChanges)
        {
            auto tempo = juce::MidiMessage::tempoMetaEvent (microseconds);
            tempo.setTimeStamp (tick);
            conductor.addEvent (tempo);
        }

        juce::MidiMessageSequence track;

        for (const auto& note : notes)
        {
            track.addEvent (juce::MidiMessage::noteOn (1, note.noteNumber, (juce::uint8) note.velocity),
                            note.startTick);
            track.addEvent (juce::MidiMessage::noteOff (1, note.noteNumber), note.endTick);
        }

        track.updateMatchedPairs();

        juce::MidiFile midiFile;
        midiFile.setTicksPerQuarterNote (ticksPerQuarterNote);
        midiFile.addTrack (conductor);
        midiFile.addTrack (track);

        file.deleteFile();
        juce::FileOutputStream stream (file);
        midiFile.writeTo (stream, 1);
    }

    //==============================================================================
    /** Standard MIDI File bytes written by hand, so a test can hold what no well-behaved writer makes: any
        division, any delta time, notes that never end, damage.
    */
    namespace Smf
    {
        using Bytes = std::vector<juce::uint8>;

        /** A variable-length quantity: seven bits a byte, most significant first, the high bit on all but the
            last byte.
        */
        inline Bytes variableLength (juce::uint32 value)
        {
            Bytes reversed { (juce::uint8) (value & 0x7f) };

            while ((value >>= 7) != 0)
                reversed.push_back ((juce::uint8) (0x80 | (value & 0x7f)));

            return Bytes (reversed.rbegin(), reversed.rend());
        }

        inline void appendBigEndian (Bytes& bytes, juce::uint32 value, int numBytes)
        {
            for (int i = numBytes - 1; i >= 0; --i)
                bytes.push_back ((juce::uint8) (value >> (8 * i)));
        }

        /** One track's events, each a delta time and the event's bytes; endTrack adds the end-of-track event. */
        struct Track
        {
            Bytes body;

            Track& event (juce::uint32 delta, std::initializer_list<int> eventBytes)
            {
                const auto time = variableLength (delta);
                body.insert (body.end(), time.begin(), time.end());

                for (const auto b : eventBytes)
                    body.push_back ((juce::uint8) b);

                return *this;
            }

            Track& tempo (juce::uint32 delta, juce::uint32 microsecondsPerQuarterNote)
            {
                return event (delta, { 0xff, 0x51, 0x03, (int) (microsecondsPerQuarterNote >> 16) & 0xff,
                                       (int) (microsecondsPerQuarterNote >> 8) & 0xff,
                                       (int) microsecondsPerQuarterNote & 0xff });
            }

            Track& endTrack (juce::uint32 delta) { return event (delta, { 0xff, 0x2f, 0x00 }); }
        };

        /** Header (type, track count, the division word as it is) and the tracks. */
        inline Bytes file (int type, juce::uint16 division, const std::vector<Track>& tracks)
        {
            Bytes bytes { 'M', 'T', 'h', 'd' };
            appendBigEndian (bytes, 6, 4);
            appendBigEndian (bytes, (juce::uint32) type, 2);
            appendBigEndian (bytes, (juce::uint32) tracks.size(), 2);
            appendBigEndian (bytes, division, 2);

            for (const auto& track : tracks)
            {
                bytes.insert (bytes.end(), { 'M', 'T', 'r', 'k' });
                appendBigEndian (bytes, (juce::uint32) track.body.size(), 4);
                bytes.insert (bytes.end(), track.body.begin(), track.body.end());
            }

            return bytes;
        }

        inline bool write (const juce::File& target, const Bytes& bytes)
        {
            return target.replaceWithData (bytes.data(), bytes.size());
        }
    }

    /** The samples of a WAV file, and its rate; an empty buffer when it cannot be read. */
    struct Wav
    {
        juce::AudioBuffer<float> samples;
        double sampleRate = 0.0;
        int bitsPerSample = 0;
        bool floatingPoint = false;
    };

    inline Wav readWav (const juce::File& file)
    {
        Wav wav;
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader (
            format.createReaderFor (new juce::FileInputStream (file), true));

        if (reader == nullptr)
            return wav;

        wav.sampleRate = reader->sampleRate;
        wav.bitsPerSample = (int) reader->bitsPerSample;
        wav.floatingPoint = reader->usesFloatingPointData;
        wav.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&wav.samples, 0, (int) reader->lengthInSamples, 0, true, true);
        return wav;
    }

    /** The parameter values --list-params prints: id to value. */
    inline std::map<juce::String, float> listedValues (const juce::String& listing)
    {
        std::map<juce::String, float> values;
        auto lines = juce::StringArray::fromLines (listing);
        lines.removeEmptyStrings();

        for (int i = 1; i < lines.size(); ++i) // the first line names the columns
        {
            auto columns = juce::StringArray::fromTokens (lines[i], " ", "");
            columns.removeEmptyStrings();

            if (columns.size() >= 2)
                values[columns[0]] = columns[1].getFloatValue();
        }

        return values;
    }
}
