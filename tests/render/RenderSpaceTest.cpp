// --space and --hrtf: AmbiX files whose W is the mono render and whose header ambisonic tools read, binaural
// files in time with the notes, and every wrong use refused with one line. Each run of the tool has a deadline.
#include <gtest/gtest.h>

#include "RenderToolSupport.h"
#include "engine/ListenerSettings.h"
#include "support/OwnListenerSettings.h"

using namespace RenderToolSupport;

namespace
{
    // Two minutes, for runs that render. The tests whose runs must be refused pass 30000 instead.
    constexpr int deadlineMilliseconds = 120000;

    /** The tool's exit code and everything it printed (stdout and stderr together), or finished false when it
        was still running at the deadline (it is killed then).
    */
    struct TimedRun
    {
        // Also false when the tool could not be started, so the tests assert this before they look
        // at the exit code or the output, which keep their initial values in both cases.
        bool finished = false;
        int exitCode = -1;
        juce::String output;
    };

    // Unlike runTool, which keeps stdout and stderr apart, this returns both in one string, so a
    // test can count every line the tool printed, whichever stream it went to.
    TimedRun runWithin (const juce::StringArray& arguments, int milliseconds = deadlineMilliseconds)
    {
        // An array rather than one command string, so a path with a space in it stays a single
        // argument.
        juce::StringArray command { OSKEL_RENDER_TOOL };
        command.addArray (arguments);

        TimedRun run;
        juce::ChildProcess child;

        if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return run;

        run.finished = child.waitForProcessToFinish (milliseconds);

        // A stuck tool is ended before the return, so it does not run on beside the tests that
        // follow.
        if (! run.finished)
        {
            child.kill();
            return run;
        }

        // Read only after the process has ended: a running process has no exit code yet.
        run.exitCode = (int) child.getExitCode();
        run.output = child.readAllProcessOutput();

        // A Debug build of JUCE greets every program with its version before main runs (see RenderToolSupport).
        if (run.output.startsWith ("JUCE v"))
            run.output = run.output.fromFirstOccurrenceOf ("\n", false, false);

        return run;
    }

    /** What the "fmt " chunk of a WAV file says, read byte by byte from the file. */
    struct FormatChunk
    {
        // Stays false when the file cannot be loaded, is too short or holds no complete "fmt "
        // chunk. The other fields then mean nothing, so check this first.
        bool found = false;
        int formatTag = 0;
        int numChannels = 0;
        int extensionSize = 0;
        // Starts with all bits set, so a mask that was never read cannot pass for the zero the
        // AmbiX test expects.
        juce::uint32 channelMask = 0xffffffff;
        juce::uint32 subFormat = 0; // the GUID's first field: 1 PCM, 3 float
        bool subFormatIsStandard = false;
    };

    // Walks the RIFF chunks in file order and returns at the first complete "fmt " chunk. Going
    // past JUCE's reader lets the tests check the header fields themselves, not one reader's view
    // of them.
    FormatChunk readFormatChunk (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        FormatChunk format;

        // The RIFF id, the file size and the WAVE id take twelve bytes; the first chunk starts
        // right after them.
        if (! file.loadFileAsData (bytes) || bytes.getSize() < 12)
            return format;

        const auto* data = static_cast<const juce::uint8*> (bytes.getData());
        // Little-endian, as WAV fields are: the bytes fe ff give 0xfffe. Neither this nor u32
        // checks the range.
        const auto u16 = [data] (size_t at)
        {
            return (int) (data[at] | (data[at + 1] << 8));
        };
        // Each byte is widened before its shift, because a top byte of 0x80 or more moved up 24
        // bits does not fit a signed int.
        const auto u32 = [data] (size_t at)
        {
            return (juce::uint32) data[at] | ((juce::uint32) data[at + 1] << 8) | ((juce::uint32) data[at + 2] << 16)
                   | ((juce::uint32) data[at + 3] << 24);
        };

        // Goes on only while a whole chunk header, four bytes of id and four of size, is left to
        // read.
        for (size_t at = 12; at + 8 <= bytes.getSize();)
        {
            const auto size = (size_t) u32 (at + 4);

            // The body must lie wholly inside the file, so a chunk cut short at the end counts as
            // not found.
            if (memcmp (data + at, "fmt ", 4) == 0 && at + 8 + size <= bytes.getSize())
            {
                const auto body = at + 8;
                format.found = true;
                format.formatTag = u16 (body);
                format.numChannels = u16 (body + 2);

                // The extensible form is 40 bytes: 16 of basic format, 2 for the extension's size
                // and 22 of extension. A plain chunk is shorter and leaves the extension fields at
                // their initial values.
                if (size >= 40)
                {
                    format.extensionSize = u16 (body + 16);
                    format.channelMask = u32 (body + 20);
                    format.subFormat = u32 (body + 24);
                    const juce::uint8 standardTail[] { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                       0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
                    // The GUID starts at 24, so the twelve bytes after its first field run from 28
                    // to 40, the end of the chunk's extensible form.
                    format.subFormatIsStandard = memcmp (data + body + 28, standardTail, sizeof (standardTail)) == 0;
                }

                return format;
            }

            // Chunks start on even offsets, so an odd size is followed by a pad byte: a body of 5
            // bytes moves on by 8 + 5 + 1 = 14. Without the pad every later chunk would be
            // misread.
            at += 8 + size + (size & 1);
        }

        return format;
    }

    /** The first sample of any channel above the threshold, or -1. */
    int onsetOf (const juce::AudioBuffer<float>& audio, float threshold)
    {
        // Time is the outer loop, so the result is the earliest onset over all channels. With the
        // loops swapped, a late sound in the first channel would hide an earlier one in the
        // second.
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int c = 0; c < audio.getNumChannels(); ++c)
                if (std::abs (audio.getSample (c, i)) > threshold)
                    return i;

        return -1;
    }

    // The input shared by the tests: a scratch folder with one MIDI file in it. Each test makes
    // its own, so no output is left over from another.
    struct Files
    {
        Files()
        {
            // Two chords, the second starting at 0.5 s (at 120 beats a minute and 480 ticks a beat).
            writeMidiFile (midi, 480, { { 0, 500000 } },
                           { { 48, 0, 700 }, { 55, 0, 700 }, { 60, 0, 700 }, { 64, 480, 1200 }, { 71, 480, 1200 } });
        }

        // Must stay above midi: members are initialised in the order they are declared, and midi's
        // path comes from this folder.
        ScratchFolder scratch;
        juce::File midi = scratch.file ("chords.mid");
    };
}

TEST (RenderSpace, AmbixOrderThreeIsSixteenChannelsWhoseWIsTheMonoRender)
{
    Files files;
    const auto mono = files.scratch.file ("mono.wav");
    const auto ambix = files.scratch.file ("ambix3.wav");
    // Float samples keep rounding out of the comparison: one 16-bit step is about 3.1e-5, far
    // above the 1e-6 allowed below.
    const auto common = juce::StringArray { files.midi.getFullPathName(), "--bits", "32f", "--preset", "1", "-q" };

    auto monoArguments = common;
    monoArguments.addArray ({ "-o", mono.getFullPathName(), "--channels", "1" });
    auto ambixArguments = common;
    ambixArguments.addArray ({ "-o", ambix.getFullPathName(), "--space", "ambix3" });

    const auto monoRun = runWithin (monoArguments);
    const auto ambixRun = runWithin (ambixArguments);
    ASSERT_TRUE (monoRun.finished && ambixRun.finished);
    ASSERT_EQ (monoRun.exitCode, 0) << monoRun.output;
    ASSERT_EQ (ambixRun.exitCode, 0) << ambixRun.output;

    const auto monoWav = readWav (mono);
    const auto ambixWav = readWav (ambix);
    ASSERT_EQ (monoWav.samples.getNumChannels(), 1);
    // Order n has (n + 1) squared channels, so order 3 has 16.
    ASSERT_EQ (ambixWav.samples.getNumChannels(), 16);
    // Equal lengths also keep the sample loop below inside both buffers.
    ASSERT_EQ (ambixWav.samples.getNumSamples(), monoWav.samples.getNumSamples());
    EXPECT_TRUE (ambixWav.floatingPoint);
    // Two silent files would agree perfectly, so the mono render must have sound in it.
    ASSERT_GT (monoWav.samples.getMagnitude (0, 0, monoWav.samples.getNumSamples()), 0.01f);

    // The largest difference is kept and checked once, so a mismatch gives one failure with its
    // worst value instead of one per sample.
    float largest = 0.0f;

    for (int i = 0; i < monoWav.samples.getNumSamples(); ++i)
        largest = std::max (largest, std::abs (ambixWav.samples.getSample (0, i) - monoWav.samples.getSample (0, i)));

    EXPECT_LE (largest, 1.0e-6f);

    // The sound field is there too: the voices orbit, so the directional channels carry sound.
    for (int c = 1; c < 4; ++c)
        EXPECT_GT (ambixWav.samples.getMagnitude (c, 0, ambixWav.samples.getNumSamples()), 1.0e-3f) << "ACN " << c;
}

TEST (RenderSpace, AmbixFilesAreExtensibleWithNoSpeakerPositions)
{
    struct Case
    {
        const char* space;
        const char* bits;
        int channels;
        juce::uint32 subFormat;
    };

    // Orders 1, 2 and 3 give 4, 9 and 16 channels. Each has its own bit depth, so both the integer
    // and the float sub-format are covered.
    const Case cases[] { { "ambix1", "24", 4, 1 }, { "ambix2", "16", 9, 1 }, { "ambix3", "32f", 16, 3 } };
    Files files;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.space) + ", " + c.bits + " bits");
        const auto out = files.scratch.file (juce::String (c.space) + ".wav");
        // No -q here, since the printed text is checked below.
        const auto run = runWithin ({ files.midi.getFullPathName(), "-o", out.getFullPathName(), "--space", c.space,
                                      "--bits", c.bits, "--tail", "0.2" });
        ASSERT_TRUE (run.finished);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.contains ("AmbiX order")) << run.output;

        const auto format = readFormatChunk (out);
        ASSERT_TRUE (format.found);
        // The tag for the extensible format; the real sample format is then in subFormat.
        EXPECT_EQ (format.formatTag, 0xfffe);
        EXPECT_EQ (format.numChannels, c.channels);
        // Two bytes of valid bits, four of channel mask and sixteen of GUID.
        EXPECT_EQ (format.extensionSize, 22);
        // A zero mask ties no channel to a speaker. Ambisonic channels are parts of a sound field,
        // not speaker feeds.
        EXPECT_EQ (format.channelMask, 0u);
        EXPECT_EQ (format.subFormat, c.subFormat);
        EXPECT_TRUE (format.subFormatIsStandard);

        // And JUCE's own reader takes it as it is.
        EXPECT_EQ (readWav (out).samples.getNumChannels(), c.channels);
    }
}

TEST (RenderSpace, StereoNamedOrNotIsTheSameFile)
{
    Files files;
    const auto plain = files.scratch.file ("plain.wav");
    const auto named = files.scratch.file ("named.wav");

    const auto plainRun = runWithin ({ files.midi.getFullPathName(), "-o", plain.getFullPathName(), "-q" });
    const auto namedRun =
        runWithin ({ files.midi.getFullPathName(), "-o", named.getFullPathName(), "-q", "--space", "stereo" });
    ASSERT_TRUE (plainRun.finished && namedRun.finished);
    ASSERT_EQ (plainRun.exitCode, 0);
    ASSERT_EQ (namedRun.exitCode, 0);

    juce::MemoryBlock a, b;
    ASSERT_TRUE (plain.loadFileAsData (a) && named.loadFileAsData (b));
    // Whole files are compared, so a difference in the header fails as well as one in the samples.
    EXPECT_TRUE (a == b);
    EXPECT_EQ (readFormatChunk (plain).formatTag, 1); // plain PCM, as always
}

TEST (RenderSpace, BinauralIsTwoEarsInTimeWithTheNotes)
{
    Files files;
    const auto stereo = files.scratch.file ("stereo.wav");
    const auto binaural = files.scratch.file ("binaural.wav");

    // Both runs get the same tail, so the lengths can be compared exactly.
    const auto stereoRun =
        runWithin ({ files.midi.getFullPathName(), "-o", stereo.getFullPathName(), "-q", "--tail", "0.5" });
    const auto binauralRun = runWithin ({ files.midi.getFullPathName(), "-o", binaural.getFullPathName(), "-q",
                                          "--tail", "0.5", "--space", "binaural" });
    ASSERT_TRUE (stereoRun.finished && binauralRun.finished);
    ASSERT_EQ (stereoRun.exitCode, 0) << stereoRun.output;
    ASSERT_EQ (binauralRun.exitCode, 0) << binauralRun.output;

    const auto stereoWav = readWav (stereo);
    const auto binauralWav = readWav (binaural);
    ASSERT_EQ (binauralWav.samples.getNumChannels(), 2);
    EXPECT_EQ (binauralWav.samples.getNumSamples(), stereoWav.samples.getNumSamples());

    // The decoder's latency is taken out: the first chord starts where it does in the stereo file, give or
    // take the head-related filters' own onset (a few milliseconds at most).
    const auto stereoOnset = onsetOf (stereoWav.samples, 1.0e-3f);
    // The same threshold as for the stereo file, and the first ear to pass it counts.
    const auto binauralOnset = onsetOf (binauralWav.samples, 1.0e-3f);
    // onsetOf gives -1 for a file that never passes the threshold; two such files would otherwise
    // seem perfectly in time.
    ASSERT_GE (stereoOnset, 0);
    ASSERT_GE (binauralOnset, 0);
    // 3 ms at 48000 samples a second is 144 samples, either way.
    EXPECT_NEAR (binauralOnset, stereoOnset, 0.003 * 48000.0);
}

TEST (RenderSpace, WrongSpaceOptionsAreUsageErrors)
{
    struct Case
    {
        const char* what;
        juce::StringArray extra;
        const char* messagePart;
    };

    // --channels comes before --space in some cases and after it in others, so a check that
    // depended on the order would show. The test never creates x.sofa: the refusal must come from
    // the options, with exit code 1, not from reading the file, which gives 2.
    const Case cases[] {
        { "unknown space", { "--space", "surround" }, "'surround'" },
        { "space without a value", { "--space" }, "--space" },
        { "mono AmbiX", { "--channels", "1", "--space", "ambix2" }, "--channels 1" },
        { "stereo AmbiX", { "--space", "ambix1", "--channels", "2" }, "--channels 2" },
        { "mono binaural", { "--space", "binaural", "--channels", "1" }, "--channels 1" },
        { "HRTF without binaural", { "--space", "ambix3", "--hrtf", "x.sofa" }, "--hrtf" },
        { "HRTF alone", { "--hrtf", "x.sofa" }, "--hrtf" },
    };

    Files files;
    const auto out = files.scratch.file ("out.wav");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto arguments = juce::StringArray { files.midi.getFullPathName(), "-o", out.getFullPathName() };
        arguments.addArray (c.extra);

        const auto run = runWithin (arguments, 30000);
        ASSERT_TRUE (run.finished);
        EXPECT_EQ (run.exitCode, 1);

        // The trailing line break is trimmed so that only printed lines count. If nothing was
        // printed, lines[0] is an empty string and the checks fail without a crash.
        const auto lines = juce::StringArray::fromLines (run.output.trimEnd());
        EXPECT_EQ (lines.size(), 1) << run.output;
        EXPECT_TRUE (lines[0].startsWith ("oskelsynth-render: ")) << run.output;
        EXPECT_TRUE (lines[0].contains (c.messagePart)) << run.output;
        // A refused run must leave no output. The path is shared by all the cases, so a file left
        // by one would fail those after it too.
        EXPECT_FALSE (out.exists());
    }
}

TEST (RenderSpace, AnHrtfFileThatCannotBeReadIsOneLineAndExitTwo)
{
    Files files;
    const auto out = files.scratch.file ("out.wav");

    const auto text = files.scratch.file ("words.sofa");
    ASSERT_TRUE (text.replaceWithText ("these are not head-related transfer functions\n"));

    // The start of a real SOFA file (an HDF5 file), cut off after its first kilobytes.
    const auto cut = files.scratch.file ("cut.sofa");
    {
        // The test needs the HRTF file libmysofa installs at this path and stops here without it.
        juce::MemoryBlock whole;
        ASSERT_TRUE (juce::File ("/usr/share/libmysofa/default.sofa").loadFileAsData (whole));
        ASSERT_TRUE (cut.replaceWithData (whole.getData(), 4096));
    }

    const auto folder = files.scratch.file ("folder.sofa");
    // A folder with a file's name: the path exists, yet there is no file to read.
    ASSERT_TRUE (folder.createDirectory().wasOk());

    // Four ways to fail: no file, the wrong content, the right start but no end, and a folder.
    const juce::File bad[] { files.scratch.file ("missing.sofa"), text, cut, folder };

    for (const auto& hrtf : bad)
    {
        SCOPED_TRACE (hrtf.getFileName());
        const auto run = runWithin ({ files.midi.getFullPathName(), "-o", out.getFullPathName(), "--space", "binaural",
                                      "--hrtf", hrtf.getFullPathName() },
                                    30000);
        ASSERT_TRUE (run.finished) << "still running after 30 s";
        // Bad input gives 2, where wrong options give 1.
        EXPECT_EQ (run.exitCode, 2);

        const auto lines = juce::StringArray::fromLines (run.output.trimEnd());
        EXPECT_EQ (lines.size(), 1) << run.output;
        EXPECT_TRUE (lines[0].startsWith ("oskelsynth-render: ")) << run.output;
        EXPECT_TRUE (lines[0].contains (hrtf.getFileName())) << run.output;
        EXPECT_TRUE (lines[0].containsIgnoreCase ("HRTF")) << run.output;
        EXPECT_FALSE (out.exists());
    }
}

TEST (RenderSpace, WithoutHrtfTheListenersOwnIsUsed)
{
    oskel_test::OwnListenerSettings listener;
    Files files;
    const auto theirs = listener.anotherHead();
    const auto byOption = files.scratch.file ("by-option.wav");
    const auto bySetting = files.scratch.file ("by-setting.wav");

    // The listener chose a head: a render without --hrtf is the render with it.
    ASSERT_TRUE (ListenerSettings::setHrtfFile (theirs));
    // The setting is already in place for this run too, so the two runs differ only in the option
    // and the output path. The second names no head, so it can only get it from what setHrtfFile
    // stored outside this process.
    const auto optionRun = runWithin ({ files.midi.getFullPathName(), "-o", byOption.getFullPathName(), "-q",
                                        "--tail", "0.2", "--space", "binaural", "--hrtf", theirs.getFullPathName() });
    const auto settingRun = runWithin ({ files.midi.getFullPathName(), "-o", bySetting.getFullPathName(), "-q",
                                         "--tail", "0.2", "--space", "binaural" });
    ASSERT_TRUE (optionRun.finished && settingRun.finished);
    ASSERT_EQ (optionRun.exitCode, 0) << optionRun.output;
    ASSERT_EQ (settingRun.exitCode, 0) << settingRun.output;

    juce::MemoryBlock a, b;
    ASSERT_TRUE (byOption.loadFileAsData (a) && bySetting.loadFileAsData (b));
    // Equal bytes show that the setting led to the same head and the same render as the option.
    EXPECT_TRUE (a == b);

    // A head that has gone since it was chosen is the input error it would be as --hrtf, naming the file.
    const auto gone = listener.file ("gone.sofa");
    // This test writes nothing to that path; only the setting points there.
    ASSERT_TRUE (ListenerSettings::setHrtfFile (gone));
    const auto goneRun = runWithin ({ files.midi.getFullPathName(), "-o", files.scratch.file ("gone.wav").getFullPathName(),
                                      "-q", "--space", "binaural" });
    ASSERT_TRUE (goneRun.finished);
    EXPECT_EQ (goneRun.exitCode, 2);
    // The full path is expected because no argument of this run names the file.
    EXPECT_TRUE (goneRun.output.contains (gone.getFullPathName())) << goneRun.output;
}
