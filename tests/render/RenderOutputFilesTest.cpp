// Where the WAV goes, and what may never happen to a user's files on the way: a link is followed, never
// replaced; a FIFO, a device and standard output get a stream; an input is never overwritten by any name; a
// write the disk cut short, a stop signal or a disk too small leave the old file exactly as it was.
#include <gtest/gtest.h>

#include "RenderToolSupport.h"

#include "engine/PatchFile.h"
#include "support/PatchBytes.h"

#include <poll.h>
#include <sys/stat.h>

using namespace RenderToolSupport;

namespace
{
    /** The tool started in the background, for a test that reads its stream or signals it while it works. */
    class BackgroundTool
    {
    public:
        /** standardOutput: where the tool's stdout goes (a pipe's write end, say); -1 for a file of its own. */
        BackgroundTool (const juce::StringArray& arguments, const juce::File& workingFolder, int standardOutput = -1)
        {
            ToolCommandLine commandLine (arguments);
            auto* const* argv = commandLine.argv.data();

            const auto folder = workingFolder.getFullPathName().toStdString();
            const auto outPath = outFile.getFile().getFullPathName().toStdString();
            const auto errPath = errFile.getFile().getFullPathName().toStdString();

            pid = fork();

            if (pid == 0)
            {
                // Only async-signal-safe calls until exec. The working folder is the test's own, so a render
                // that took "-" for a file name would leave it there, not in the build tree.
                const auto out =
                    standardOutput >= 0 ? standardOutput : open (outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                const auto err = open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2 (out, 1);
                dup2 (err, 2);

                // A render that ought to stop but does not is held to 64 MB on the disk.
                const rlimit limit { 64 * 1024 * 1024, 64 * 1024 * 1024 };
                setrlimit (RLIMIT_FSIZE, &limit);

                if (chdir (folder.c_str()) == 0)
                    execv (argv[0], argv);

                _exit (127);
            }
        }

        ~BackgroundTool()
        {
            if (pid > 0 && ! exited)
            {
                kill (pid, SIGKILL);
                waitpid (pid, nullptr, 0);
            }
        }

        /** True once the tool has ended; its exit code is then known. */
        bool hasExited()
        {
            if (! exited && pid > 0)
            {
                int status = 0;

                if (waitpid (pid, &status, WNOHANG) == pid)
                {
                    exited = true;
                    exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
                }
            }

            return exited;
        }

        /** Waits for the end, at most the time given; a tool still running then is killed (exit code -1). */
        int waitForExit (double seconds)
        {
            const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;

            while (! hasExited() && juce::Time::getMillisecondCounterHiRes() < deadline)
                usleep (2000);

            return hasExited() ? exitCode : -1;
        }

        /** Reads the descriptor until the tool has ended and everything it wrote is read, at most the time given. */
        juce::MemoryBlock readUntilExit (int descriptor, double seconds)
        {
            juce::MemoryBlock data;
            const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
            char chunk[65536];

            while (juce::Time::getMillisecondCounterHiRes() < deadline)
            {
                pollfd ready { descriptor, POLLIN, 0 };
                poll (&ready, 1, 20);
                const auto got = read (descriptor, chunk, sizeof (chunk));

                if (got > 0)
                    data.append (chunk, (size_t) got);
                else if (got <= 0 && hasExited())
                    break;
                else if (got == 0)
                    usleep (2000); // a FIFO nobody has opened for writing yet reads as ended
            }

            return data;
        }

        void signal (int signalNumber) const { kill (pid, signalNumber); }

        /** The tool's stderr, without the greeting a Debug build of JUCE prints before main. */
        juce::String errors() const
        {
            auto text = errFile.getFile().loadFileAsString();
            return text.startsWith ("JUCE v") ? text.fromFirstOccurrenceOf ("\n", false, false) : text;
        }

        juce::String output() const { return outFile.getFile().loadFileAsString(); }

    private:
        const juce::TemporaryFile outFile { ".txt" }, errFile { ".txt" };
        pid_t pid = -1;
        bool exited = false;
        int exitCode = -1;
    };

    /** A short score: one note, half a second. */
    juce::File writeShortScore (const juce::File& file)
    {
        writeMidiFile (file, 480, { { 0, 500000 } }, { { 60, 0, 240 } });
        return file;
    }

    juce::MemoryBlock contentOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }

    juce::StringArray withArguments (juce::StringArray arguments, const juce::StringArray& more)
    {
        arguments.addArray (more);
        return arguments;
    }

    /** The file a regular render of these arguments writes, made in a folder of its own. */
    juce::MemoryBlock referenceRender (const juce::File& score, const juce::StringArray& arguments)
    {
        ScratchFolder elsewhere;
        const auto file = elsewhere.file ("reference.wav");
        const auto run =
            runTool (withArguments ({ score.getFullPathName(), "-o", file.getFullPathName(), "-q" }, arguments));
        EXPECT_EQ (run.exitCode, 0) << run.err;
        return contentOf (file);
    }

    bool isFifo (const juce::File& file)
    {
        struct stat info;
        return lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode);
    }

    void expectOneLine (const juce::String& err, const juce::String& part)
    {
        const auto lines = juce::StringArray::fromLines (err.trimEnd());
        EXPECT_EQ (lines.size(), 1) << err;
        EXPECT_TRUE (lines[0].startsWith ("oskelsynth-render: ")) << err;
        EXPECT_TRUE (lines[0].contains (part)) << err;
    }

    /** The header's RIFF and data sizes as a stream of unknown length has them. */
    juce::MemoryBlock withUnknownSizes (juce::MemoryBlock wav)
    {
        const juce::uint8 unknown[] { 0xff, 0xff, 0xff, 0xff };

        if (wav.getSize() >= 104)
        {
            wav.copyFrom (unknown, 4, 4);
            wav.copyFrom (unknown, 100, 4);
        }

        return wav;
    }
}

//==============================================================================
TEST (RenderOutputFiles, OutputThroughASymbolicLinkWritesTheFileItNamesAndKeepsTheLink)
{
    struct LinkCase
    {
        const char* what;
        const char* linkText; // of "out.wav" in the folder "renders"
        const char* written;  // from "renders": the file that must hold the WAV
    };

    const LinkCase cases[] {
        { "link beside the file", "real.wav", "real.wav" },
        { "link into another folder", "../elsewhere/real.wav", "../elsewhere/real.wav" },
        { "link to a link", "middle.wav", "real.wav" },
        { "link to a file not yet there", "new.wav", "new.wav" },
    };

    ScratchFolder input;
    const auto score = writeShortScore (input.file ("in.mid"));
    const auto reference = referenceRender (score, { "--tail", "0.5" });
    ASSERT_GT (reference.getSize(), 104u);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScratchFolder scratch;
        const auto renders = scratch.file ("renders");
        const auto elsewhere = scratch.file ("elsewhere");
        ASSERT_TRUE (renders.createDirectory().wasOk());
        ASSERT_TRUE (elsewhere.createDirectory().wasOk());
        ASSERT_TRUE (renders.getChildFile ("real.wav").replaceWithText ("an earlier render"));
        ASSERT_TRUE (elsewhere.getChildFile ("real.wav").replaceWithText ("an earlier render"));
        ASSERT_EQ (symlink ("real.wav", renders.getChildFile ("middle.wav").getFullPathName().toRawUTF8()), 0);

        const auto link = renders.getChildFile ("out.wav");
        ASSERT_EQ (symlink (c.linkText, link.getFullPathName().toRawUTF8()), 0);

        const auto run = runTool ({ score.getFullPathName(), "-o", link.getFullPathName(), "-q", "--tail", "0.5" });
        EXPECT_EQ (run.exitCode, 0) << run.err;

        EXPECT_TRUE (link.isSymbolicLink());
        EXPECT_EQ (link.getNativeLinkedTarget(), juce::String (c.linkText));
        EXPECT_EQ (contentOf (renders.getChildFile (c.written)), reference);

        for (const auto& folder : { renders, elsewhere })
            for (const auto& child : folder.findChildFiles (juce::File::findFiles, false, "*"))
                EXPECT_FALSE (child.getFileName().startsWith (".")) << "left behind: " << child.getFullPathName();
    }
}

TEST (RenderOutputFiles, FifoAndStandardOutputCarryTheWavAsAStream)
{
    struct StreamCase
    {
        const char* what;
        bool toStandardOutput; // otherwise a FIFO
        juce::StringArray arguments;
        bool lengthKnown; // a fixed tail: the header has the sizes; an auto tail: the sizes are unknown
    };

    const StreamCase cases[] {
        { "FIFO, fixed tail", false, { "--tail", "0.5" }, true },
        { "FIFO, auto tail", false, {}, false },
        { "FIFO, AmbiX order 1 in float, fixed tail",
          false,
          { "--space", "ambix1", "--bits", "32f", "--tail", "0.25" },
          true },
        // 36,001 frames of three bytes: an odd count, and the pad byte after it.
        { "standard output, fixed tail, mono, an odd number of bytes",
          true,
          { "--tail", "0.500021", "--channels", "1" },
          true },
        { "standard output, AmbiX order 3, auto tail", true, { "--space", "ambix3" }, false },
    };

    ScratchFolder input;
    const auto score = writeShortScore (input.file ("in.mid"));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto reference = referenceRender (score, c.arguments);
        ASSERT_GT (reference.getSize(), 104u);

        ScratchFolder scratch;
        const auto fifo = scratch.file ("listener.wav");
        ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
        const auto namesBefore = scratch.names();

        int ends[2] { -1, -1 };
        juce::MemoryBlock streamed;
        int exitCode = -1;
        juce::String errors;

        if (c.toStandardOutput)
        {
            ASSERT_EQ (pipe (ends), 0);
            BackgroundTool tool (withArguments ({ score.getFullPathName(), "-o", "-" }, c.arguments), scratch.folder,
                                 ends[1]);
            close (ends[1]);
            streamed = tool.readUntilExit (ends[0], 120.0);
            close (ends[0]);
            exitCode = tool.waitForExit (5.0);
            errors = tool.errors();
        }
        else
        {
            BackgroundTool tool (withArguments ({ score.getFullPathName(), "-o", fifo.getFullPathName() }, c.arguments),
                                 scratch.folder);
            const auto reader = open (fifo.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE (reader, 0);
            streamed = tool.readUntilExit (reader, 120.0);
            close (reader);
            exitCode = tool.waitForExit (5.0);
            errors = tool.errors();
            EXPECT_TRUE (tool.output().contains ("listener.wav: ")) << tool.output();
        }

        EXPECT_EQ (exitCode, 0) << errors;
        EXPECT_EQ (streamed.getSize(), reference.getSize());
        EXPECT_TRUE (streamed == (c.lengthKnown ? reference : withUnknownSizes (reference)));

        // Standard output carries the WAV alone; the summary goes to stderr.
        if (c.toStandardOutput)
        {
            EXPECT_TRUE (errors.contains ("-: ")) << errors;
        }

        EXPECT_TRUE (isFifo (fifo));
        EXPECT_EQ (scratch.names().joinIntoString (" "), namesBefore.joinIntoString (" "));
    }
}

TEST (RenderOutputFiles, CharacterDeviceIsWrittenAsAStreamAndStaysADevice)
{
    // Through a link of the test's own: were the device replaced, only the link would go.
    ScratchFolder scratch;
    const auto score = writeShortScore (scratch.file ("in.mid"));
    const auto link = scratch.file ("nowhere.wav");
    ASSERT_EQ (symlink ("/dev/null", link.getFullPathName().toRawUTF8()), 0);

    const auto run = runTool ({ score.getFullPathName(), "-o", link.getFullPathName(), "-q" });

    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (link.getNativeLinkedTarget(), "/dev/null");

    struct stat info;
    ASSERT_EQ (stat ("/dev/null", &info), 0);
    EXPECT_TRUE (S_ISCHR (info.st_mode));
    EXPECT_EQ (scratch.names().joinIntoString (" "), "in.mid nowhere.wav");
}

//==============================================================================
TEST (RenderOutputFiles, OutputThatIsAnInputByAnyOtherNameIsRefused)
{
    ScratchFolder scratch;
    const auto project = scratch.file ("project");
    ASSERT_TRUE (project.createDirectory().wasOk());
    const auto score = writeShortScore (project.getChildFile ("song.mid"));
    ASSERT_EQ (symlink ("project", scratch.file ("projlink").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (link (score.getFullPathName().toRawUTF8(), scratch.file ("hard.mid").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (symlink ("project/song.mid", scratch.file ("soft.mid").getFullPathName().toRawUTF8()), 0);

    const auto patchBytes = patch_bytes::ofPreset (2);
    const auto patch = scratch.file ("good.oskelpatch");
    ASSERT_TRUE (PatchFile::write (patch, patchBytes));
    ASSERT_EQ (symlink ("good.oskelpatch", scratch.file ("patchlink.wav").getFullPathName().toRawUTF8()), 0);

    // A copy of the default HRTF set, so a render that overwrote it would harm only the copy.
    const auto sofa = scratch.file ("head.sofa");
    ASSERT_TRUE (juce::File ("/usr/share/libmysofa/default.sofa").copyFileTo (sofa));
    ASSERT_EQ (link (sofa.getFullPathName().toRawUTF8(), scratch.file ("sofa-hard.wav").getFullPathName().toRawUTF8()),
               0);

    struct ClashCase
    {
        const char* what;
        juce::StringArray arguments;
        const char* named; // the input the line names
    };

    const auto songPath = score.getFullPathName();
    const ClashCase cases[] {
        { "MIDI file through a link to its folder", { songPath, "-o", "projlink/song.mid" }, "the MIDI file" },
        { "MIDI file by a hard link", { songPath, "-o", "hard.mid" }, "the MIDI file" },
        { "MIDI file through a symbolic link", { songPath, "-o", "soft.mid" }, "the MIDI file" },
        { "patch through a symbolic link",
          { songPath, "-o", "patchlink.wav", "--patch", "good.oskelpatch" },
          "the --patch file" },
        { "HRTF file by a hard link",
          { songPath, "-o", "sofa-hard.wav", "--space", "binaural", "--hrtf", "head.sofa" },
          "the HRTF file" },
    };

    const auto scoreBefore = contentOf (score);
    const auto sofaBefore = contentOf (sofa);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BackgroundTool tool (c.arguments, scratch.folder);
        EXPECT_EQ (tool.waitForExit (120.0), 1);
        expectOneLine (tool.errors(), juce::String ("would overwrite ") + c.named);

        EXPECT_EQ (contentOf (score), scoreBefore);
        EXPECT_EQ (contentOf (patch), patchBytes);
        EXPECT_EQ (contentOf (sofa), sofaBefore);
        EXPECT_TRUE (scratch.file ("patchlink.wav").isSymbolicLink());
    }
}

//==============================================================================
TEST (RenderOutputFiles, WriteCutShortByTheDiskFailsAndKeepsTheOldFile)
{
    ScratchFolder scratch;
    const auto score = writeShortScore (scratch.file ("in.mid"));
    const auto reference = referenceRender (score, { "--tail", "1" });
    const auto size = (rlim_t) reference.getSize();
    ASSERT_GT (size, 100000u);

    const auto out = scratch.file ("out.wav");
    const juce::String precious ("an earlier render, which no failed render may touch");

    struct LimitCase
    {
        rlim_t bytesShort; // how far the disk's limit falls short of the whole file
        bool fits;
    };

    // A short write at the very end went unnoticed: the last flush's result was dropped.
    const LimitCase cases[] {
        { 1, false }, { 2, false }, { 104, false }, { 500, false }, { 1000, false }, { 0, true }
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ((int) c.bytesShort) + " bytes short");
        ASSERT_TRUE (out.replaceWithText (precious));
        const auto namesBefore = scratch.names();

        const auto run = runTool ({ score.getFullPathName(), "-o", out.getFullPathName(), "-q", "--tail", "1" },
                                  size - c.bytesShort);

        if (c.fits)
        {
            EXPECT_EQ (run.exitCode, 0) << run.err;
            EXPECT_EQ (contentOf (out), reference);
        }
        else
        {
            EXPECT_EQ (run.exitCode, 3);
            expectOneLine (run.err, "cannot write '" + out.getFullPathName() + "'");
            EXPECT_EQ (out.loadFileAsString(), precious);
        }

        EXPECT_EQ (scratch.names().joinIntoString (" "), namesBefore.joinIntoString (" "));
    }
}

TEST (RenderOutputFiles, StopSignalEndsTheRenderAndLeavesNoTemporaryBehind)
{
    struct SignalCase
    {
        const char* what;
        int signalNumber;
        int exitCode;
        bool stalledStream; // a FIFO whose reader has stopped reading, instead of a file
    };

    const SignalCase cases[] {
        { "SIGHUP, the terminal closed", SIGHUP, 129, false },
        { "SIGINT, Ctrl-C", SIGINT, 130, false },
        { "SIGTERM", SIGTERM, 130, false },
        { "SIGTERM while a FIFO's reader has stopped reading", SIGTERM, 130, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScratchFolder scratch;
        const auto score = writeShortScore (scratch.file ("in.mid"));
        const auto out = scratch.file ("out.wav");
        const juce::String precious ("an earlier render, which no stopped render may touch");
        int stalledReader = -1;

        if (c.stalledStream)
        {
            ASSERT_EQ (mkfifo (out.getFullPathName().toRawUTF8(), 0644), 0);
            // Open for reading and writing: the tool's open finds a reader, and nothing ever reads.
            stalledReader = open (out.getFullPathName().toRawUTF8(), O_RDWR | O_NONBLOCK);
            ASSERT_GE (stalledReader, 0);
        }
        else
        {
            ASSERT_TRUE (out.replaceWithText (precious));
        }

        const auto namesBefore = scratch.names();

        // An hour of tail: far longer than the test waits.
        BackgroundTool tool ({ score.getFullPathName(), "-o", out.getFullPathName(), "-q", "--tail", "3600" },
                             scratch.folder);

        // The render is under way once its temporary file (or the FIFO's first bytes) is there.
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 60000.0;
        auto underWay = false;

        while (! underWay && ! tool.hasExited() && juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            if (c.stalledStream)
            {
                pollfd ready { stalledReader, POLLIN, 0 };
                underWay = poll (&ready, 1, 0) > 0;
            }
            else
            {
                underWay = scratch.names().size() > namesBefore.size();
            }

            usleep (5000);
        }

        EXPECT_TRUE (underWay);

        if (c.stalledStream)
            usleep (200000); // long enough for the pipe to fill and the tool to wait on it

        tool.signal (c.signalNumber);
        EXPECT_EQ (tool.waitForExit (30.0), c.exitCode);
        expectOneLine (tool.errors(), "interrupted");

        if (c.stalledStream)
        {
            close (stalledReader);
            EXPECT_TRUE (isFifo (out));
        }
        else
        {
            EXPECT_EQ (out.loadFileAsString(), precious);
        }

        EXPECT_EQ (scratch.names().joinIntoString (" "), namesBefore.joinIntoString (" "));
    }
}

TEST (RenderOutputFiles, RenderLargerThanTheFreeSpaceIsRefusedBeforeAnythingIsWritten)
{
    ScratchFolder scratch;

    // A note held for 31,000 quarter notes at the slowest tempo (2^24 - 1 microseconds each): six days.
    const auto score = scratch.file ("six days.mid");
    ASSERT_TRUE (Smf::write (score, Smf::file (0, 1,
                                               { Smf::Track()
                                                     .tempo (0, 0xffffff)
                                                     .event (0, { 0x90, 60, 100 })
                                                     .event (31000, { 0x80, 60, 64 })
                                                     .endTrack (0) })));

    // As AmbiX order 3 (16 channels) of 32-bit float at 192 kHz: 64 bytes a frame, some 6.4 TB in all.
    const auto seconds = 31000.0 * 0xffffff / 1.0e6;
    const auto bytes = seconds * 192000.0 * 16 * 4;
    ASSERT_GT (bytes, 6.0e12);

    if ((double) scratch.folder.getBytesFreeOnVolume() > bytes)
        GTEST_SKIP() << "the temporary folder's file system has room for " << bytes << " bytes";

    const auto out = scratch.file ("out.wav");
    const juce::String precious ("an earlier render, which no refused render may touch");
    ASSERT_TRUE (out.replaceWithText (precious));
    const auto namesBefore = scratch.names();

    // Refused at once. A render that started instead would be stopped by the limits (16 MB on the disk, 30 s
    // of processor time), and fail on what it says.
    for (const auto& tail : { "auto", "10" })
    {
        SCOPED_TRACE (juce::String ("--tail ") + tail);
        const auto run = runTool ({ score.getFullPathName(), "-o", out.getFullPathName(), "--space", "ambix3", "--rate",
                                    "192000", "--bits", "32f", "--max-length", "604800", "--tail", tail },
                                  16 * 1024 * 1024, 120.0, 30);

        EXPECT_EQ (run.exitCode, 3);
        expectOneLine (run.err, "are free on its file system");
        EXPECT_EQ (out.loadFileAsString(), precious);
        EXPECT_EQ (scratch.names().joinIntoString (" "), namesBefore.joinIntoString (" "));
    }
}
