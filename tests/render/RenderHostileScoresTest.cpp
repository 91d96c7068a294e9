// Scores that a careless reader turns against its user: one that asks for years of audio, notes that never
// end, hundreds of thousands of events at one instant, more notes than a file may hold, and "files" that are
// pipes or devices. Each is written byte by byte here, rendered by the built tool under a time limit (and a
// file size limit where a render could run away), and must end as a musician expects: refused in one line,
// or rendered with every note ended where its track ends, quickly.
#include <gtest/gtest.h>

#include "RenderToolSupport.h"

#include <atomic>
#include <cmath>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>

using namespace RenderToolSupport;

namespace
{
    constexpr double secondsPerYear = 365.25 * 24.0 * 3600.0;

    juce::StringArray arguments (const juce::File& midi, const juce::File& wav,
                                 const std::vector<juce::String>& extra = {})
    {
        juce::StringArray result { midi.getFullPathName(), "-o", wav.getFullPathName() };

        for (const auto& argument : extra)
            result.add (argument);

        return result;
    }

    /** The first sample at or after `from` that is not exactly zero, or -1. */
    int firstSoundFrom (const juce::AudioBuffer<float>& samples, int from)
    {
        for (int i = juce::jmax (0, from); i < samples.getNumSamples(); ++i)
            if (! juce::exactlyEqual (samples.getSample (0, i), 0.0f))
                return i;

        return -1;
    }

    //==============================================================================
    struct LengthCase
    {
        const char* what;
        juce::uint16 ticksPerQuarterNote;
        juce::uint32 microsecondsPerQuarterNote;
        juce::uint32 endTick; // the end of the track; one note sounds for its first tick
        std::vector<juce::String> extraArguments;
        int exitCode;
    };

    // clang-format off
    const LengthCase lengthCases[] {
        { "ends exactly at a lowered limit",          1, 1000000, 60,         { "--max-length", "60" },   0 },
        { "ends a second past a lowered limit",       1, 1000000, 61,         { "--max-length", "60" },   2 },
        { "the same score with the limit raised",     1, 1000000, 61,         { "--max-length", "61.5" }, 0 },
        { "ends a second past the default six hours", 1, 1000000, 6 * 3600 + 1, {},                      2 },
        // The slowest tempo, one tick a quarter note, the largest delta time: 142 years.
        { "ends 142 years in",                        1, 0xffffff, 0x0fffffff, {},                        2 },
    };
    // clang-format on

    /** What the tool must say about a score it refuses: its own length and the limit, whole seconds. */
    juce::String secondsText (double seconds)
    {
        return juce::String ((juce::int64) std::floor (seconds)) + " s";
    }
}

TEST (RenderHostileScores, HelpNamesTheLengthLimitWithItsDefaultAndLargestValue)
{
    const auto run = runTool ({ "--help" }, 0, 60.0, 10);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.out.contains ("[--max-length SECONDS]")) << run.out;
    EXPECT_TRUE (run.out.contains ("default " + juce::String (6 * 3600))) << run.out;
    EXPECT_TRUE (run.out.contains ("at most " + juce::String (7 * 24 * 3600))) << run.out;
}

TEST (RenderHostileScores, ScoreLongerThanTheLimitIsRefusedAndMaxLengthRaisesTheLimit)
{
    for (const auto& c : lengthCases)
    {
        SCOPED_TRACE (c.what);
        ScratchFolder scratch;
        const auto midi = scratch.file ("score.mid");
        const auto wav = scratch.file ("score.wav");
        ASSERT_TRUE (Smf::write (midi, Smf::file (0, c.ticksPerQuarterNote,
                                                  { Smf::Track()
                                                        .tempo (0, c.microsecondsPerQuarterNote)
                                                        .event (0, { 0x90, 60, 100 })
                                                        .event (1, { 0x80, 60, 64 })
                                                        .endTrack (c.endTick - 1) })));

        // Cheap to render where it is accepted: 8 kHz mono 16-bit. Where it is not, the limits stop a render
        // that should never have started.
        auto extra = c.extraArguments;
        extra.insert (extra.end(), { "--rate", "8000", "--channels", "1", "--bits", "16", "--quiet" });
        const auto run = runTool (arguments (midi, wav, extra), 64 * 1024 * 1024, 120.0, 30);
        ASSERT_FALSE (run.timedOut);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.err;

        const auto scoreSeconds = (double) c.endTick * c.microsecondsPerQuarterNote * 1.0e-6 / c.ticksPerQuarterNote;

        if (c.exitCode == 0)
        {
            EXPECT_TRUE (run.err.isEmpty()) << run.err;
            EXPECT_EQ (readWav (wav).samples.getNumSamples(), (int) std::llround (scoreSeconds * 8000.0));
            continue;
        }

        const auto limitSeconds = c.extraArguments.empty() ? 6.0 * 3600.0 : c.extraArguments[1].getDoubleValue();
        const auto lines = juce::StringArray::fromLines (run.err.trimEnd());
        EXPECT_EQ (lines.size(), 1) << run.err;
        EXPECT_TRUE (lines[0].startsWith ("oskelsynth-render: '" + midi.getFullPathName() + "'")) << run.err;
        EXPECT_TRUE (lines[0].contains (secondsText (scoreSeconds))) << run.err;
        EXPECT_TRUE (lines[0].contains (secondsText (limitSeconds))) << run.err;
        EXPECT_TRUE (lines[0].contains ("--max-length")) << run.err;

        if (scoreSeconds > 2.0 * secondsPerYear)
        {
            EXPECT_TRUE (lines[0].contains (juce::String ((int) (scoreSeconds / secondsPerYear)) + " years"))
                << run.err;
        }

        EXPECT_FALSE (wav.exists());
        EXPECT_TRUE (run.out.isEmpty()) << run.out;
    }
}

//==============================================================================
namespace
{
    // 480 ticks a quarter note at 120 bpm: 960 ticks a second.
    constexpr int ticksPerSecond = 960;
    constexpr double releaseSeconds = 0.05;
    constexpr double sampleRate = 48000.0;

    struct NoteEndCase
    {
        const char* what;
        int type;
        std::vector<Smf::Track> tracks;
        double lastNoteEnds;   // seconds: a note sounds until here, and none after
        double lastEventAt;    // seconds: the score's last event of any kind
    };

    Smf::Track conductorEndingAt (juce::uint32 tick)
    {
        return Smf::Track().tempo (0, 500000).endTrack (tick);
    }

    const std::vector<NoteEndCase>& noteEndCases()
    {
        static const std::vector<NoteEndCase> cases {
            { "type 1: a note left hanging ends at its own track's end, not the conductor's",
              1,
              { conductorEndingAt (1920), Smf::Track().event (0, { 0x90, 60, 100 }).endTrack (960) },
              1.0,
              2.0 },
            { "type 0: a note left hanging ends at the end of the track",
              0,
              { Smf::Track().tempo (0, 500000).event (0, { 0x90, 60, 100 }).endTrack (480) },
              0.5,
              0.5 },
            { "notes hanging in two tracks on two channels each end with their own track",
              1,
              { conductorEndingAt (1440), Smf::Track().event (0, { 0x90, 60, 100 }).endTrack (480),
                Smf::Track().event (0, { 0x95, 67, 100 }).endTrack (960) },
              1.0,
              1.5 },
            { "a note struck again ends the earlier one, and its note-off ends it",
              0,
              { Smf::Track()
                    .tempo (0, 500000)
                    .event (0, { 0x90, 60, 100 })
                    .event (240, { 0x90, 60, 100 })
                    .event (240, { 0x80, 60, 64 })
                    .endTrack (480) },
              0.5,
              1.0 },
            { "a note ended and struck again at one tick sounds on, and ends with its track",
              0,
              { Smf::Track()
                    .tempo (0, 500000)
                    .event (0, { 0x90, 60, 100 })
                    .event (240, { 0x90, 60, 100 })
                    .event (0, { 0x80, 60, 64 })
                    .endTrack (240) },
              0.5,
              0.5 },
        };
        return cases;
    }
}

TEST (RenderHostileScores, EveryNoteEndsAtTheLatestAtTheEndOfItsTrack)
{
    ASSERT_EQ (ticksPerSecond, 480 * 1000000 / 500000);

    for (const auto& c : noteEndCases())
    {
        SCOPED_TRACE (c.what);
        ScratchFolder scratch;
        const auto midi = scratch.file ("score.mid");
        const auto wav = scratch.file ("score.wav");
        ASSERT_TRUE (Smf::write (midi, Smf::file (c.type, 480, c.tracks)));

        const auto run = runTool (arguments (midi, wav,
                                             { "--set", "attack=0.005", "--set", "decay=0.005", "--set", "sustain=1", "--set", "release=0.05",
                                               "--set", "noise=0", "--channels", "1",
                                               "--bits", "32f", "--rate", "48000", "--quiet" }),
                                  64 * 1024 * 1024, 120.0, 30);
        ASSERT_FALSE (run.timedOut);
        ASSERT_EQ (run.exitCode, 0) << run.err;

        // No voice was left for the auto tail's cap to cut.
        EXPECT_TRUE (run.err.isEmpty()) << run.err;

        const auto samples = readWav (wav).samples;
        ASSERT_EQ (samples.getNumChannels(), 1);

        // The note sounds up to its end, then only its release follows, and the file ends with the score's
        // last event or the release, whichever is later (the release steps down in whole samples).
        const auto noteEnd = (int) std::llround (c.lastNoteEnds * sampleRate);
        const auto silentFrom = noteEnd + (int) std::llround ((releaseSeconds + 0.002) * sampleRate);
        const auto expectedLength = juce::jmax (c.lastEventAt, c.lastNoteEnds + releaseSeconds) * sampleRate;

        EXPECT_NEAR ((double) samples.getNumSamples(), expectedLength, 3.0);
        const auto soundBeforeEnd = firstSoundFrom (samples, noteEnd - (int) (0.02 * sampleRate));
        EXPECT_GE (soundBeforeEnd, 0);
        EXPECT_LT (soundBeforeEnd, noteEnd);
        EXPECT_EQ (firstSoundFrom (samples, silentFrom), -1);
    }
}

//==============================================================================
namespace
{
    struct CrowdCase
    {
        const char* what;
        std::vector<Smf::Track> tracks;
        int numNotes;
    };

    /** Many note-ons at tick 0 on one channel, keys in turn, written with running status (two bytes each). */
    Smf::Track noteOnsAtOneInstant (int count, bool thenTheirNoteOffs, juce::uint32 endTick)
    {
        Smf::Track track;
        track.tempo (0, 500000).event (0, { 0x90, 0, 100 });

        for (int i = 1; i < count; ++i)
            track.event (0, { i % 128, 100 });

        // Note-ons of velocity 0, in the same running status: the same keys in the same order.
        if (thenTheirNoteOffs)
            for (int i = 0; i < count; ++i)
                track.event (0, { i % 128, 0 });

        return track.endTrack (endTick);
    }

    /** A conductor with a tempo change every tick, and a track of short notes among them. */
    std::vector<Smf::Track> manyTemposAmongManyNotes (int numTempos, int numNotes)
    {
        Smf::Track conductor;

        for (int i = 0; i < numTempos; ++i)
            conductor.tempo (i == 0 ? 0 : 1, (juce::uint32) (1000 + i % 100)); // a millisecond a quarter, about

        Smf::Track notes;
        const auto spacing = (juce::uint32) (numTempos / numNotes);

        for (int i = 0; i < numNotes; ++i)
            notes.event (i == 0 ? 0 : spacing / 2, { 0x90, 48 + i % 24, 100 }).event (spacing / 2, { 0x80, 48 + i % 24, 0 });

        return { conductor.endTrack (0), notes.endTrack (0) };
    }

    const std::vector<CrowdCase>& crowdCases()
    {
        static const std::vector<CrowdCase> cases {
            { "200,000 note-ons at one instant, none ended", { noteOnsAtOneInstant (200000, false, 48) }, 200000 },
            { "100,000 note-ons and then their note-offs, all at one instant",
              { noteOnsAtOneInstant (100000, true, 48) },
              100000 },
            { "100,000 tempo changes among 50,000 notes", manyTemposAmongManyNotes (100000, 50000), 50000 },
        };
        return cases;
    }
}

TEST (RenderHostileScores, HundredsOfThousandsOfEventsAreReadAndPlayedInSeconds)
{
    for (const auto& c : crowdCases())
    {
        SCOPED_TRACE (c.what);
        ScratchFolder scratch;
        const auto midi = scratch.file ("crowd.mid");
        const auto wav = scratch.file ("crowd.wav");
        ASSERT_TRUE (Smf::write (midi, Smf::file (c.tracks.size() == 1 ? 0 : 1, 480, c.tracks)));

        // Reading is linear and a block's events are handed over in linear time: about ten seconds of
        // processor time for the largest case in a Debug build, most of it the synthesiser choosing a voice
        // for each note-on, so a minute leaves room for a sanitizer. A reader or a block filler that compares
        // every event with every other takes many minutes over these.
        const auto run = runTool (arguments (midi, wav, { "--rate", "8000", "--channels", "1", "--bits", "16" }),
                                  0, defaultTimeLimitSeconds, 60);
        ASSERT_FALSE (run.timedOut);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_TRUE (run.err.isEmpty()) << run.err;
        EXPECT_TRUE (run.out.contains ("; " + juce::String (c.numNotes) + " notes;")) << run.out;
        EXPECT_GT (readWav (wav).samples.getNumSamples(), 0);
    }
}

//==============================================================================
namespace
{
    constexpr int maxNotes = 1000000;

    struct NoteCapCase
    {
        const char* what;
        int type;
        std::vector<Smf::Track> tracks;
        bool refusedForItsNotes; // or else for its length: read to the end and accepted as far as its notes go
    };

    /** Note-ons at one instant in running status, three bytes each, as the flood that once took gigabytes
        (32 MB of them, eleven million notes); this one just crosses the cap, or just stays under it.
    */
    Smf::Track flood (int count, juce::uint32 endTick)
    {
        return noteOnsAtOneInstant (count, false, endTick);
    }

    const std::vector<NoteCapCase>& noteCapCases()
    {
        // Two seconds long, and rendered with a limit of one: a file the note cap lets through is refused
        // for its length instead, after being read to its end, so no case renders a million notes.
        constexpr juce::uint32 twoSeconds = 2 * 960;
        static const std::vector<NoteCapCase> cases {
            { "as many notes as a file may hold", 0, { flood (maxNotes, twoSeconds) }, false },
            { "one note more", 0, { flood (maxNotes + 1, twoSeconds) }, true },
            { "one note more, ending on the tick its notes are struck", 0, { flood (maxNotes + 1, 0) }, true },
            { "one note more, over two tracks",
              1,
              { flood (maxNotes / 2, twoSeconds), flood (maxNotes / 2 + 1, 0) },
              true },
        };
        return cases;
    }
}

TEST (RenderHostileScores, FileWithMoreNotesThanTheCapIsRefusedInOneLineAtOnce)
{
    for (const auto& c : noteCapCases())
    {
        SCOPED_TRACE (c.what);
        ScratchFolder scratch;
        const auto midi = scratch.file ("flood.mid");
        const auto wav = scratch.file ("flood.wav");
        ASSERT_TRUE (Smf::write (midi, Smf::file (c.type, 480, c.tracks)));

        // Reading stops at the note past the cap: a second or two, even in a Debug build under a sanitizer.
        // Rendering the notes instead takes many times that.
        const auto run = runTool (arguments (midi, wav, { "--max-length", "1", "--rate", "8000", "--channels", "1" }),
                                  64 * 1024 * 1024, 120.0, 20);
        ASSERT_FALSE (run.timedOut);
        EXPECT_EQ (run.exitCode, 2) << run.err;

        const auto lines = juce::StringArray::fromLines (run.err.trimEnd());
        EXPECT_EQ (lines.size(), 1) << run.err;
        EXPECT_TRUE (lines[0].startsWith ("oskelsynth-render: '" + midi.getFullPathName() + "'")) << run.err;
        EXPECT_EQ (lines[0].contains ("more than " + juce::String (maxNotes) + " notes"), c.refusedForItsNotes)
            << run.err;
        EXPECT_EQ (lines[0].contains ("--max-length"), ! c.refusedForItsNotes) << run.err;
        EXPECT_FALSE (wav.exists());
        EXPECT_TRUE (run.out.isEmpty()) << run.out;
    }
}

//==============================================================================
namespace
{
    /**
        A named pipe in the test's folder, held open for reading and writing by the test itself so that the
        tool always finds a writer, however soon it opens it. A thread feeds it the bytes given (or, with none,
        zeros without end) and, once the tool has read all of them, closes it: the tool then reads the end of
        the file. stop() ends the feeding whatever the tool did.
    */
    class FedPipe
    {
    public:
        FedPipe (const juce::File& path, Smf::Bytes bytesToFeed)
            : bytes (std::move (bytesToFeed)),
              fd (mkfifo (path.getFullPathName().toRawUTF8(), 0600) == 0
                      ? open (path.getFullPathName().toRawUTF8(), O_RDWR | O_NONBLOCK | O_CLOEXEC)
                      : -1)
        {
            if (fd >= 0)
                feeder = std::thread ([this] { feed(); });
        }

        ~FedPipe() { stop(); }

        /** Ends the feeding, and closes the pipe unless the feeder has. */
        void stop()
        {
            stopRequested = true;

            if (feeder.joinable())
                feeder.join();

            if (fd >= 0 && ! closedByFeeder)
                close (fd);

            closedByFeeder = true;
        }

        bool isOpen() const { return fd >= 0; }

    private:
        void feed()
        {
            const std::vector<juce::uint8> zeros (4096, 0);
            size_t fed = 0;

            while (! stopRequested)
            {
                const auto endless = bytes.empty();
                const auto* from = endless ? zeros.data() : bytes.data() + fed;
                const auto count = endless ? zeros.size() : bytes.size() - fed;

                if (count == 0)
                {
                    // All written: once the tool has read it all, the end of the file.
                    int unread = 0;

                    if (ioctl (fd, FIONREAD, &unread) == 0 && unread == 0)
                    {
                        close (fd);
                        closedByFeeder = true;
                        return;
                    }
                }
                else if (const auto written = write (fd, from, count); written > 0)
                {
                    if (! endless)
                        fed += (size_t) written;

                    continue;
                }

                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        }

        const Smf::Bytes bytes;
        const int fd;
        std::atomic<bool> stopRequested { false }, closedByFeeder { false };
        std::thread feeder;
    };

    struct NotAFileCase
    {
        const char* what;
        enum class Source
        {
            pipeWithoutWriter,
            pipeFedThePiece,
            pipeFedZerosForEver,
            device
        } source;
        int exitCode;
        const char* saysWhy; // on its one line, when refused
    };

    // clang-format off
    const NotAFileCase notAFileCases[] {
        { "a named pipe that nothing writes to",      NotAFileCase::Source::pipeWithoutWriter,  2, "it is a pipe that nothing writes to" },
        { "a named pipe fed a piece",                 NotAFileCase::Source::pipeFedThePiece,    0, "" },
        { "a named pipe fed zeros without end",       NotAFileCase::Source::pipeFedZerosForEver, 2, "is larger than 32 MB" },
        { "a device that gives zeros without end",    NotAFileCase::Source::device,             2, "it is a device, not a file" },
    };
    // clang-format on
}

TEST (RenderHostileScores, MidiFileThatIsNotARegularFileIsReadWithinItsBoundOrRefusedWithoutWaiting)
{
    const auto piece = Smf::file (
        0, 480,
        { Smf::Track().tempo (0, 500000).event (0, { 0x90, 60, 100 }).event (480, { 0x80, 60, 64 }).endTrack (0) });

    for (const auto& c : notAFileCases)
    {
        SCOPED_TRACE (c.what);
        ScratchFolder scratch;
        const auto wav = scratch.file ("score.wav");
        auto midi = scratch.file ("score.mid");
        std::unique_ptr<FedPipe> feeder;

        switch (c.source)
        {
            case NotAFileCase::Source::pipeWithoutWriter:
                ASSERT_EQ (mkfifo (midi.getFullPathName().toRawUTF8(), 0600), 0);
                break;
            case NotAFileCase::Source::pipeFedThePiece: feeder = std::make_unique<FedPipe> (midi, piece); break;
            case NotAFileCase::Source::pipeFedZerosForEver:
                feeder = std::make_unique<FedPipe> (midi, Smf::Bytes());
                break;
            case NotAFileCase::Source::device: midi = juce::File ("/dev/zero"); break;
        }

        ASSERT_TRUE (feeder == nullptr || feeder->isOpen());

        // Cheap to render: 8 kHz mono 16-bit. The time on the clock catches a tool that waits for a writer.
        const auto run =
            runTool (arguments (midi, wav, { "--rate", "8000", "--channels", "1", "--bits", "16", "--quiet" }),
                     64 * 1024 * 1024, 30.0, 30);

        if (feeder != nullptr)
            feeder->stop();

        ASSERT_FALSE (run.timedOut);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.err;

        if (c.exitCode == 0)
        {
            // The same render as from a regular file holding the same bytes.
            EXPECT_TRUE (run.err.isEmpty()) << run.err;
            const auto regular = scratch.file ("regular.mid");
            const auto regularWav = scratch.file ("regular.wav");
            ASSERT_TRUE (Smf::write (regular, piece));
            const auto fromFile = runTool (
                arguments (regular, regularWav, { "--rate", "8000", "--channels", "1", "--bits", "16", "--quiet" }),
                64 * 1024 * 1024, 30.0, 30);
            ASSERT_EQ (fromFile.exitCode, 0) << fromFile.err;
            EXPECT_GT (wav.getSize(), 44);
            EXPECT_TRUE (wav.hasIdenticalContentTo (regularWav));
            continue;
        }

        const auto lines = juce::StringArray::fromLines (run.err.trimEnd());
        EXPECT_EQ (lines.size(), 1) << run.err;
        EXPECT_TRUE (lines[0].startsWith ("oskelsynth-render: ")) << run.err;
        EXPECT_TRUE (lines[0].contains ("'" + midi.getFullPathName() + "'")) << run.err;
        EXPECT_TRUE (lines[0].contains (c.saysWhy)) << run.err;
        EXPECT_FALSE (wav.exists());
    }
}
