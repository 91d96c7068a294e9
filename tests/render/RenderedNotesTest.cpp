// A small score with a tempo change, rendered: silence until the first note, each note at its pitch and at its
// time on the tempo map, and a file that ends where the last note's release does.
#include <gtest/gtest.h>

#include "RenderToolSupport.h"

#include <cmath>

using namespace RenderToolSupport;

namespace
{
    constexpr int ticksPerQuarterNote = 960;
    constexpr double sampleRate = 48000.0;
    constexpr double releaseSeconds = 0.05;

    // 120 bpm for two beats, then 60 bpm: the second note lands at 2.0 s, not at the 1.5 s a file read
    // without its tempo map would give.
    const std::vector<std::pair<int, int>> tempoMap { { 0, 500000 }, { 1920, 1000000 } };

    const std::vector<Note> notes { { 48, 480, 1440 }, { 60, 2880, 3840 } };

    /** Seconds at a tick, walked through the tempo map by hand. */
    double secondsAt (int tick)
    {
        double seconds = 0.0;

        for (size_t i = 0; i < tempoMap.size(); ++i)
        {
            const auto from = tempoMap[i].first;
            const auto to = i + 1 < tempoMap.size() ? tempoMap[i + 1].first : tick;
            const auto span = juce::jlimit (0, juce::jmax (0, to - from), tick - from);
            seconds += span / (double) ticksPerQuarterNote * tempoMap[i].second * 1.0e-6;
        }

        return seconds;
    }

    juce::int64 sampleAt (int tick)
    {
        return (juce::int64) std::llround (secondsAt (tick) * sampleRate);
    }

    /** First sample at or after `from` that is not exactly zero, or -1. */
    int firstSoundAfter (const float* samples, int numSamples, int from)
    {
        for (int i = from; i < numSamples; ++i)
            if (! juce::exactlyEqual (samples[i], 0.0f))
                return i;

        return -1;
    }

    /** Frequency from the rising zero crossings inside [from, to), each crossing placed between its two
        samples by linear interpolation.
    */
    double frequencyBetween (const float* samples, int from, int to)
    {
        double first = -1.0, last = -1.0;
        int crossings = 0;

        for (int i = from + 1; i < to; ++i)
        {
            if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
            {
                const auto at = (i - 1) + samples[i - 1] / (double) (samples[i - 1] - samples[i]);

                if (crossings == 0)
                    first = at;

                last = at;
                ++crossings;
            }
        }

        return crossings > 1 ? (crossings - 1) * sampleRate / (last - first) : 0.0;
    }

    // A single sine per note, straight through: both oscillators sine and in tune, no noise, no drive, the
    // filter wide open and not swept, mono so the orbit's pan cannot move anything.
    const juce::StringArray pureSinePatch { "--set",        "waveform=2",   "--set",   "waveform2=2", "--set",
                                            "detune=0",     "--set",        "noise=0", "--set",       "drive=0",
                                            "--set",        "cutoff=20000", "--set",   "filterEnv=0", "--set",
                                            "release=0.05", "--channels",   "1",       "--bits",      "32f",
                                            "--rate",       "48000",        "--block", "512" };
}

TEST (RenderedNotes, SilenceThenEachNoteAtItsPitchAndTimeAndTheFileEndsWithTheLastRelease)
{
    ScratchFolder scratch;
    const auto midi = scratch.file ("two notes.mid");
    const auto wavFile = scratch.file ("two notes.wav");
    writeMidiFile (midi, ticksPerQuarterNote, tempoMap, notes);

    auto arguments = pureSinePatch;
    arguments.addArray ({ midi.getFullPathName(), "-o", wavFile.getFullPathName() });
    const auto run = runTool (arguments);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.err.isEmpty()) << run.err;
    EXPECT_TRUE (run.out.contains ("2 notes")) << run.out;

    const auto wav = readWav (wavFile);
    ASSERT_EQ (wav.samples.getNumChannels(), 1);
    ASSERT_EQ (wav.sampleRate, sampleRate);
    EXPECT_TRUE (wav.floatingPoint);

    const auto* samples = wav.samples.getReadPointer (0);
    const auto length = wav.samples.getNumSamples();

    // Silence before the first note, to the sample.
    const auto firstOn = (int) sampleAt (notes[0].startTick);
    const auto firstSound = firstSoundAfter (samples, length, 0);
    EXPECT_GE (firstSound, firstOn);
    EXPECT_LE (firstSound, firstOn + 1);

    // Each note starts at its own sample (a sine's first sample is its zero, so the sound may show one
    // later), far inside the one block the events could be placed in at worst.
    const double expectedHz[] = { 130.81, 261.63 };

    for (size_t n = 0; n < notes.size(); ++n)
    {
        SCOPED_TRACE (notes[n].noteNumber);
        const auto on = (int) sampleAt (notes[n].startTick);
        const auto off = (int) sampleAt (notes[n].endTick);

        // The previous note's release is over long before: searching from 10 ms earlier finds this onset.
        const auto onset = firstSoundAfter (samples, length, on - (int) (0.01 * sampleRate));
        EXPECT_GE (onset, on);
        EXPECT_LE (onset, on + 1);

        const auto formulaHz = 440.0 * std::pow (2.0, (notes[n].noteNumber - 69) / 12.0);
        const auto measured = frequencyBetween (samples, on + (int) (0.1 * sampleRate), off);
        EXPECT_NEAR (measured, expectedHz[n], expectedHz[n] * 0.005);
        EXPECT_NEAR (measured, formulaHz, formulaHz * 0.001);
    }

    // The file ends with the last note's release: last event (that note-off) plus the release time. JUCE's
    // envelope steps down from the sustain level in release * rate equal steps; the last step may land a
    // rounding error either side of zero, and a sine sample can itself be zero.
    const auto expectedLength = sampleAt (notes[1].endTick) + (juce::int64) std::llround (releaseSeconds * sampleRate);
    EXPECT_NEAR ((double) length, (double) expectedLength, 3.0);
    EXPECT_FALSE (juce::exactlyEqual (samples[length - 1], 0.0f));
}

TEST (RenderedNotes, FixedTailMakesTheFileTheLastEventPlusThatTime)
{
    ScratchFolder scratch;
    const auto midi = scratch.file ("two notes.mid");
    const auto wavFile = scratch.file ("two notes.wav");
    writeMidiFile (midi, ticksPerQuarterNote, tempoMap, notes);

    auto arguments = pureSinePatch;
    arguments.addArray ({ midi.getFullPathName(), "-o", wavFile.getFullPathName(), "--tail", "0.25", "--quiet" });
    const auto run = runTool (arguments);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.out.isEmpty()) << run.out;

    const auto wav = readWav (wavFile);
    EXPECT_EQ (wav.samples.getNumSamples(), sampleAt (notes[1].endTick) + (juce::int64) (0.25 * sampleRate));
}
