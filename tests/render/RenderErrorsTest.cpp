// Every way a render can be refused: the exit code a script can test, one line on stderr naming what is wrong,
// no output file, and an output file that was already there left exactly as it was.
#include <gtest/gtest.h>

#include "RenderToolSupport.h"

#include "engine/PatchFile.h"
#include "support/PatchBytes.h"

#include <sys/stat.h>

using namespace RenderToolSupport;

namespace
{
    struct ErrorCase
    {
        const char* what;
        std::vector<juce::String> arguments; // {in} {out} {patch} ... stand for files in the scratch folder
        int exitCode;
        const char* messagePart; // must appear in the one line on stderr
    };

    // clang-format off
    const ErrorCase errorCases[] {
        { "unknown option",              { "{in}", "-o", "{out}", "--loud" },                     1, "'--loud'" },
        { "missing value",               { "{in}", "-o", "{out}", "--rate" },                     1, "--rate" },
        { "no output",                   { "{in}" },                                              1, "-o" },
        { "no input",                    { "-o", "{out}" },                                       1, "MIDI file" },
        { "rate below 8000",             { "{in}", "-o", "{out}", "--rate", "7999" },             1, "--rate" },
        { "rate above 192000",           { "{in}", "-o", "{out}", "--rate", "192001" },           1, "--rate" },
        { "rate not a number",           { "{in}", "-o", "{out}", "--rate", "48k" },              1, "'48k'" },
        { "block of 0",                  { "{in}", "-o", "{out}", "--block", "0" },               1, "--block" },
        { "block above 8192",            { "{in}", "-o", "{out}", "--block", "8193" },            1, "--block" },
        { "bits 20",                     { "{in}", "-o", "{out}", "--bits", "20" },               1, "--bits" },
        { "three channels",              { "{in}", "-o", "{out}", "--channels", "3" },            1, "--channels" },
        { "negative tail",               { "{in}", "-o", "{out}", "--tail", "-1" },               1, "--tail" },
        { "value not a number",          { "{in}", "-o", "{out}", "--set", "cutoff=loud" },       1, "cutoff" },
        { "patch and preset",            { "{in}", "-o", "{out}", "--patch", "{patch}", "--preset", "0" }, 1, "--preset" },
        { "missing MIDI file",           { "{missing}", "-o", "{out}" },                          2, "gone.mid" },
        { "MIDI file is a folder",       { "{folder}", "-o", "{out}" },                           2, "a folder" },
        { "not a MIDI file",             { "{text}", "-o", "{out}" },                             2, "notes.txt" },
        { "patch not a patch",           { "{in}", "-o", "{out}", "--patch", "{badpatch}" },      2, "bad.oskelpatch" },
        { "patch too large",             { "{in}", "-o", "{out}", "--patch", "{bigpatch}" },      2, "too large" },
        { "patch missing",               { "{in}", "-o", "{out}", "--patch", "{missingpatch}" },  2, "none.oskelpatch" },
        { "patch is /dev/zero",          { "{in}", "-o", "{out}", "--patch", "/dev/zero" },       2, "too large" },
        { "patch is an unwritten FIFO",  { "{in}", "-o", "{out}", "--patch", "{fifopatch}" },     2, "not a valid" },
        { "unknown preset name",         { "{in}", "-o", "{out}", "--preset", "NOPE" },           2, "'NOPE'" },
        { "preset index past the end",   { "{in}", "-o", "{out}", "--preset", "4" },              2, "'4'" },
        { "unknown parameter",           { "{in}", "-o", "{out}", "--set", "warmth=3" },          2, "'warmth'" },
        { "max length of 0",             { "{in}", "-o", "{out}", "--max-length", "0" },          1, "--max-length" },
        { "max length above a week",     { "{in}", "-o", "{out}", "--max-length", "604801" },     1, "--max-length" },
        { "max length not a number",     { "{in}", "-o", "{out}", "--max-length", "6h" },         1, "'6h'" },
        { "score lasting 142 years",     { "{years}", "-o", "{out}" },                            2, "--max-length" },
        { "142 years, a week allowed",   { "{years}", "-o", "{out}", "--max-length", "604800" },  2, "--max-length" },
        { "division of 0 ticks",         { "{zerodivision}", "-o", "{out}" },                     2, "0 ticks per quarter note" },
        { "SMPTE with 0 ticks a frame",  { "{zeroframe}", "-o", "{out}" },                        2, "0 ticks per frame" },
        { "output folder missing",       { "{in}", "-o", "{nofolder}" },                          3, "does not exist" },
        { "output inside a regular file",{ "{in}", "-o", "{infile}" },                            3, "not a folder" },
        { "output is a folder",          { "{in}", "-o", "{folder}" },                            3, "a folder" },
    };
    // clang-format on

    juce::MemoryBlock validPatchBytes()
    {
        return patch_bytes::ofPreset (2);
    }
}

TEST (RenderErrors, EachBadInputGivesItsExitCodeAndOneLineAndWritesNothing)
{
    ScratchFolder scratch;
    const auto in = scratch.file ("in.mid");
    writeMidiFile (in, 480, { { 0, 500000 } }, { { 60, 0, 240 } });

    const auto patch = scratch.file ("good.oskelpatch");
    ASSERT_TRUE (PatchFile::write (patch, validPatchBytes()));

    const auto badPatch = scratch.file ("bad.oskelpatch");
    ASSERT_TRUE (badPatch.replaceWithText ("<PARAMETERS/>"));

    // A valid patch padded past the limit: it would load if it were read, so only the size refuses it.
    auto padded = validPatchBytes();
    padded.setSize ((size_t) PatchFile::maxSizeInBytes + 1, true);
    const auto bigPatch = scratch.file ("big.oskelpatch");
    ASSERT_TRUE (bigPatch.replaceWithData (padded.getData(), padded.getSize()));

    // A FIFO that nothing ever writes to: reading it must not wait for a writer.
    const auto fifoPatch = scratch.file ("fifo.oskelpatch");
    ASSERT_EQ (mkfifo (fifoPatch.getFullPathName().toRawUTF8(), 0644), 0);

    const auto text = scratch.file ("notes.txt");
    ASSERT_TRUE (text.replaceWithText ("MThd is not enough to make a MIDI file\n"));

    // Hostile scores, each a few dozen bytes. 142 years: the slowest tempo (2^24 - 1 microseconds a quarter
    // note), one tick a quarter note, and the largest delta time (2^28 - 1 ticks) before a note.
    const auto years = scratch.file ("years.mid");
    ASSERT_TRUE (Smf::write (years, Smf::file (0, 1, { Smf::Track()
                                                           .tempo (0, 0xffffff)
                                                           .event (0x0fffffff, { 0x90, 60, 100 })
                                                           .event (0, { 0x80, 60, 64 })
                                                           .endTrack (0) })));
    ASSERT_EQ (years.getSize(), 44);

    const auto notes = Smf::Track().event (0, { 0x90, 60, 100 }).event (480, { 0x80, 60, 64 }).endTrack (0);
    const auto zeroDivision = scratch.file ("zero division.mid");
    ASSERT_TRUE (Smf::write (zeroDivision, Smf::file (0, 0, { notes })));

    // SMPTE: the high byte is minus 25 frames a second, the low byte 0 ticks per frame.
    const auto zeroFrame = scratch.file ("zero frame.mid");
    ASSERT_TRUE (Smf::write (zeroFrame, Smf::file (0, 0xe700, { notes })));

    const auto folder = scratch.file ("a folder");
    ASSERT_TRUE (folder.createDirectory().wasOk());

    const std::map<juce::String, juce::String> files {
        { "{in}", in.getFullPathName() },
        { "{out}", scratch.file ("out.wav").getFullPathName() },
        { "{patch}", patch.getFullPathName() },
        { "{badpatch}", badPatch.getFullPathName() },
        { "{bigpatch}", bigPatch.getFullPathName() },
        { "{missingpatch}", scratch.file ("none.oskelpatch").getFullPathName() },
        { "{fifopatch}", fifoPatch.getFullPathName() },
        { "{missing}", scratch.file ("gone.mid").getFullPathName() },
        { "{folder}", folder.getFullPathName() },
        { "{text}", text.getFullPathName() },
        { "{nofolder}", scratch.file ("no such folder/out.wav").getFullPathName() },
        { "{infile}", scratch.file ("in.mid/out.wav").getFullPathName() },
        { "{years}", years.getFullPathName() },
        { "{zerodivision}", zeroDivision.getFullPathName() },
        { "{zeroframe}", zeroFrame.getFullPathName() },
    };

    const auto namesBefore = scratch.names();
    const auto out = scratch.file ("out.wav");
    const juce::String precious ("an earlier render, which no failed render may touch");

    for (const auto& errorCase : errorCases)
    {
        SCOPED_TRACE (errorCase.what);

        juce::StringArray arguments;

        for (const auto& argument : errorCase.arguments)
            arguments.add (files.count (argument) != 0 ? files.at (argument) : argument);

        // Once into an empty place, once over an existing file.
        for (const auto outputExists : { false, true })
        {
            SCOPED_TRACE (outputExists ? "output file exists" : "no output file");

            if (outputExists)
            {
                ASSERT_TRUE (out.replaceWithText (precious));
            }

            // A refusal is immediate. Should a render start instead, the limits stop it long before it could
            // fill the disk or hold up the suite.
            const auto run = runTool (arguments, 16 * 1024 * 1024, 120.0, 30);
            EXPECT_FALSE (run.timedOut);
            EXPECT_EQ (run.exitCode, errorCase.exitCode);
            EXPECT_TRUE (run.out.isEmpty()) << run.out;

            const auto lines = juce::StringArray::fromLines (run.err.trimEnd());
            EXPECT_EQ (lines.size(), 1) << run.err;
            EXPECT_TRUE (lines[0].startsWith ("oskelsynth-render: ")) << run.err;
            EXPECT_TRUE (lines[0].contains (errorCase.messagePart)) << run.err;

            if (outputExists)
            {
                EXPECT_EQ (out.loadFileAsString(), precious);
                out.deleteFile();
            }

            // No output, and no temporary left beside it.
            EXPECT_EQ (scratch.names(), namesBefore);
        }
    }
}

TEST (RenderErrors, DiskFullMidRenderKeepsTheEarlierFileAndLeavesNoTemporary)
{
    ScratchFolder scratch;
    const auto in = scratch.file ("in.mid");
    writeMidiFile (in, 480, { { 0, 500000 } }, { { 60, 0, 240 } });

    const auto out = scratch.file ("out.wav");
    const juce::String precious ("an earlier render, which no failed render may touch");
    ASSERT_TRUE (out.replaceWithText (precious));
    const auto namesBefore = scratch.names();

    // Five seconds of 24-bit stereo is 1.4 MB; the disk takes 64 kB of it.
    const auto run = runTool ({ in.getFullPathName(), "-o", out.getFullPathName(), "--tail", "5" }, 64 * 1024);

    EXPECT_EQ (run.exitCode, 3);
    const auto lines = juce::StringArray::fromLines (run.err.trimEnd());
    EXPECT_EQ (lines.size(), 1) << run.err;
    EXPECT_TRUE (lines[0].startsWith ("oskelsynth-render: cannot write '" + out.getFullPathName() + "'")) << run.err;
    EXPECT_EQ (out.loadFileAsString(), precious);
    EXPECT_EQ (scratch.names(), namesBefore);
}
