// MPE in the renderer: a file recorded on member channels without an MPE Configuration Message plays in the
// zone --mpe gives it, a file that carries the message plays in its own zone, and --mpe off (the default)
// leaves the file as it always was. The pitches expected are worked out from the bend rules.
#include <gtest/gtest.h>

#include "RenderToolSupport.h"

#include <cmath>

using namespace RenderToolSupport;

namespace
{
    constexpr double sampleRate = 48000.0;

    /** A note on channel 2 (A3, 220 Hz) with that channel's wheel at 10240, a quarter of the way up: +12
        semitones as an MPE member (range 48), +0.5 outside a zone (range 2). With `withMcm` the file opens
        with the message that makes channel 1 the master of a lower zone of 15 members.
    */
    Smf::Bytes memberNoteFile (bool withMcm)
    {
        Smf::Track track;
        track.tempo (0, 500000);

        if (withMcm)
            track.event (0, { 0xb0, 101, 0 }).event (0, { 0xb0, 100, 6 }).event (0, { 0xb0, 6, 15 });

        track.event (0, { 0xe1, 0x00, 0x50 }) // 10240 = 0x50 << 7
            .event (0, { 0x91, 57, 100 })
            .event (480, { 0x81, 57, 0 })
            .endTrack (0);

        return Smf::file (0, 480, { track });
    }

    /** A pure tone's frequency from its rising zero crossings over the first half second's middle. */
    double frequencyOf (const juce::AudioBuffer<float>& signal)
    {
        const auto* x = signal.getReadPointer (0);
        double first = -1.0, last = -1.0;
        int crossings = 0;

        for (int i = (int) (0.1 * sampleRate); i < (int) (0.45 * sampleRate) && i < signal.getNumSamples(); ++i)
        {
            if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            {
                const auto at = (i - 1) + (double) -x[i - 1] / ((double) x[i] - (double) x[i - 1]);
                first = crossings++ == 0 ? at : first;
                last = at;
            }
        }

        return crossings > 1 ? (crossings - 1) * sampleRate / (last - first) : 0.0;
    }

    double semitonesAbove220 (double semitones) { return 220.0 * std::pow (2.0, semitones / 12.0); }
}

TEST (RenderMpe, TheZoneComesFromTheFileOrFromTheOption)
{
    ScratchFolder scratch;
    const auto plain = scratch.file ("member.mid");
    const auto withMcm = scratch.file ("member-mcm.mid");
    ASSERT_TRUE (Smf::write (plain, memberNoteFile (false)));
    ASSERT_TRUE (Smf::write (withMcm, memberNoteFile (true)));

    struct Case
    {
        const char* name;
        juce::File input;
        juce::StringArray options;
        double expectedSemitones;
    };

    const Case cases[] {
        { "no zone: the wheel bends 2 semitones", plain, {}, 0.5 },
        { "--mpe lower: channel 2 is a member", plain, { "--mpe", "lower" }, 12.0 },
        { "--mpe upper: channel 2 is a member", plain, { "--mpe=upper" }, 12.0 },
        { "the file's own zone", withMcm, {}, 12.0 },
        { "the file's own zone over --mpe off", withMcm, { "--mpe", "off" }, 12.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto output = scratch.file ("out.wav");
        juce::StringArray arguments { c.input.getFullPathName(), "-o", output.getFullPathName(), "--channels", "1",
                                      "--bits", "32f", "-q", "--set", "waveform=2", "--set", "oscMix=0", "--set",
                                      "filterEnv=0", "--set", "cutoff=20000", "--set", "spread=0" };
        arguments.addArray (c.options);

        const auto run = runTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const auto wav = readWav (output);
        const auto expected = semitonesAbove220 (c.expectedSemitones);
        EXPECT_NEAR (frequencyOf (wav.samples), expected, expected * 2.0e-4);
    }
}

TEST (RenderMpe, OffIsTheDefaultToTheByteAndOtherWordsAreUsageErrors)
{
    ScratchFolder scratch;
    const auto input = scratch.file ("member.mid");
    ASSERT_TRUE (Smf::write (input, memberNoteFile (false)));
    const auto unset = scratch.file ("unset.wav");
    const auto off = scratch.file ("off.wav");

    ASSERT_EQ (runTool ({ input.getFullPathName(), "-o", unset.getFullPathName(), "-q" }).exitCode, 0);
    ASSERT_EQ (runTool ({ input.getFullPathName(), "-o", off.getFullPathName(), "-q", "--mpe", "off" }).exitCode, 0);

    juce::MemoryBlock a, b;
    ASSERT_TRUE (unset.loadFileAsData (a) && off.loadFileAsData (b));
    EXPECT_TRUE (a == b);

    for (const auto* word : { "sideways", "Lower" })
    {
        const auto run = runTool ({ input.getFullPathName(), "-o", scratch.file ("x.wav").getFullPathName(), "--mpe", word });
        EXPECT_EQ (run.exitCode, 1) << word;
        EXPECT_TRUE (run.err.contains ("--mpe must be lower, upper or off")) << run.err;
    }
}
