// How notes that meet at one tick are played: a note struck and let go at the same tick is a note of no length
// (heard only under the sustain pedal), never one that rings to the end of its track; a note ended and struck
// again at one tick sounds on; and a note struck on the score's very last tick still gets its chance to sound
// in the auto tail. Each score is written byte by byte and rendered by the built tool under a time limit.
#include <gtest/gtest.h>

#include "RenderToolSupport.h"

#include <cmath>

using namespace RenderToolSupport;

namespace
{
    // 480 ticks a quarter note at 120 bpm: 960 ticks a second.
    constexpr juce::uint32 ticksPerSecond = 960;
    constexpr double sampleRate = 8000.0;
    constexpr double releaseSeconds = 0.05;

    constexpr int sustainPedal = 64;

    /** A steady tone that starts at once and ends its release quickly; mono, so nothing pans it away. */
    juce::StringArray renderArguments (const juce::File& midi, const juce::File& wav, const juce::String& tail)
    {
        juce::StringArray arguments { midi.getFullPathName(), "-o", wav.getFullPathName(), "--tail", tail };
        arguments.addTokens ("--set attack=0.005 --set decay=0.005 --set sustain=1 --set noise=0 --channels 1 "
                             "--bits 32f --quiet",
                             false);
        arguments.addArray (
            { "--set", "release=" + juce::String (releaseSeconds), "--rate", juce::String ((int) sampleRate) });
        return arguments;
    }

    /** The last sample that is not exactly zero, or -1 for a silent file. */
    int lastSound (const juce::AudioBuffer<float>& samples)
    {
        for (int i = samples.getNumSamples(); --i >= 0;)
            if (! juce::exactlyEqual (samples.getSample (0, i), 0.0f))
                return i;

        return -1;
    }

    int samplesIn (double seconds)
    {
        return (int) std::llround (seconds * sampleRate);
    }

    //==============================================================================
    struct SameTickCase
    {
        const char* what;
        Smf::Track track;   // ends at ten seconds
        double soundsUntil; // seconds: where the last note is let go (its release follows), or -1 for silence
    };

    constexpr juce::uint32 tenSeconds = 10 * ticksPerSecond;

    const std::vector<SameTickCase>& sameTickCases()
    {
        static const std::vector<SameTickCase> cases {
            { "struck and released at tick 0",
              Smf::Track()
                  .tempo (0, 500000)
                  .event (0, { 0x90, 60, 100 })
                  .event (0, { 0x80, 60, 64 })
                  .endTrack (tenSeconds),
              -1.0 },
            { "released and then struck at tick 0",
              Smf::Track()
                  .tempo (0, 500000)
                  .event (0, { 0x80, 60, 64 })
                  .event (0, { 0x90, 60, 100 })
                  .endTrack (tenSeconds),
              -1.0 },
            { "struck and released at tick 0 in running status (a note-on of velocity 0)",
              Smf::Track().tempo (0, 500000).event (0, { 0x90, 60, 100 }).event (0, { 60, 0 }).endTrack (tenSeconds),
              -1.0 },
            { "struck and released at once in the middle, among other notes",
              Smf::Track()
                  .tempo (0, 500000)
                  .event (0, { 0x90, 48, 100 })
                  .event (ticksPerSecond, { 0x80, 48, 64 })
                  .event (0, { 0x90, 60, 100 })
                  .event (0, { 0x80, 60, 64 })
                  .endTrack (tenSeconds - ticksPerSecond),
              1.0 },
            { "struck and released at tick 0 under the pedal, which is lifted at 1 s",
              Smf::Track()
                  .tempo (0, 500000)
                  .event (0, { 0xb0, sustainPedal, 127 })
                  .event (0, { 0x90, 60, 100 })
                  .event (0, { 0x80, 60, 64 })
                  .event (ticksPerSecond, { 0xb0, sustainPedal, 0 })
                  .endTrack (tenSeconds - ticksPerSecond),
              1.0 },
            { "ended and struck again at 1 s: the second note sounds until its own note-off at 2 s",
              Smf::Track()
                  .tempo (0, 500000)
                  .event (0, { 0x90, 60, 100 })
                  .event (ticksPerSecond, { 0x90, 60, 100 })
                  .event (0, { 0x80, 60, 64 })
                  .event (ticksPerSecond, { 0x80, 60, 64 })
                  .endTrack (tenSeconds - 2 * ticksPerSecond),
              2.0 },
        };
        return cases;
    }
}

TEST (RenderNotePairing, NoteStruckAndReleasedAtOneTickIsTheShortestNoteAndNeverRingsToTheTrackEnd)
{
    for (const auto& c : sameTickCases())
    {
        SCOPED_TRACE (c.what);
        ScratchFolder scratch;
        const auto midi = scratch.file ("score.mid");
        const auto wav = scratch.file ("score.wav");
        ASSERT_TRUE (Smf::write (midi, Smf::file (0, 480, { c.track })));

        const auto run = runTool (renderArguments (midi, wav, "auto"), 64 * 1024 * 1024, 120.0, 30);
        ASSERT_FALSE (run.timedOut);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_TRUE (run.err.isEmpty()) << run.err;

        const auto samples = readWav (wav).samples;
        ASSERT_EQ (samples.getNumChannels(), 1);

        // The score lasts ten seconds, its events all before then: the file is the score, no more.
        EXPECT_EQ (samples.getNumSamples(), samplesIn (10.0));

        const auto last = lastSound (samples);

        if (c.soundsUntil < 0.0)
        {
            EXPECT_EQ (last, -1) << "sounds until " << last / sampleRate << " s";
            continue;
        }

        // Sound up to the note's end, then its release alone (which steps down in whole samples).
        EXPECT_GE (last, samplesIn (c.soundsUntil) - 1);
        EXPECT_LT (last, samplesIn (c.soundsUntil + releaseSeconds + 0.002)) << last / sampleRate << " s";
    }
}

//==============================================================================
namespace
{
    struct LastTickCase
    {
        const char* what;
        bool pedalDown;
        juce::String tail;
        bool sounds;          // after the score's end
        double lengthSeconds; // of the file
    };

    constexpr double scoreSeconds = 1.0;

    // clang-format off
    const LastTickCase lastTickCases[] {
        { "under the pedal, a fixed tail of 2 s",                    true,  "2",    true,  scoreSeconds + 2.0 },
        { "under the pedal, auto tail: rings until the tail's cap", true,  "auto", true,  scoreSeconds + 60.0 },
        { "without the pedal, auto tail: a note of no length",      false, "auto", false, scoreSeconds },
    };
    // clang-format on

    /** A note from 0.25 s to 0.5 s, silent again well before the pedal goes down at 0.75 s (so nothing else
        sounds at the end), and a note struck on the last tick, at 1 s, left for the end of its track to end.
    */
    Smf::Track noteOnTheLastTick (bool pedalDown)
    {
        Smf::Track track;
        track.tempo (0, 500000)
            .event (ticksPerSecond / 4, { 0x90, 48, 100 })
            .event (ticksPerSecond / 4, { 0x80, 48, 64 });
        track.event (ticksPerSecond / 4, pedalDown ? std::initializer_list<int> { 0xb0, sustainPedal, 127 }
                                                   : std::initializer_list<int> { 0xb0, 1, 0 });
        return track.event (ticksPerSecond / 4, { 0x90, 60, 100 }).endTrack (0);
    }
}

TEST (RenderNotePairing, NoteStruckOnTheLastTickUnderThePedalSoundsInTheTail)
{
    juce::AudioBuffer<float> withFixedTail;

    for (const auto& c : lastTickCases)
    {
        SCOPED_TRACE (c.what);
        ScratchFolder scratch;
        const auto midi = scratch.file ("score.mid");
        const auto wav = scratch.file ("score.wav");
        ASSERT_TRUE (Smf::write (midi, Smf::file (0, 480, { noteOnTheLastTick (c.pedalDown) })));

        const auto run = runTool (renderArguments (midi, wav, c.tail), 64 * 1024 * 1024, 120.0, 60);
        ASSERT_FALSE (run.timedOut);
        ASSERT_EQ (run.exitCode, 0) << run.err;

        const auto samples = readWav (wav).samples;
        ASSERT_EQ (samples.getNumChannels(), 1);
        EXPECT_EQ (samples.getNumSamples(), samplesIn (c.lengthSeconds));

        // A note left sounding by the pedal is cut at the auto tail's cap, and the tool says so.
        if (c.tail == "auto" && c.pedalDown)
            EXPECT_TRUE (run.err.contains ("1 voice(s) still sounding")) << run.err;
        else
            EXPECT_TRUE (run.err.isEmpty()) << run.err;

        const auto end = samplesIn (scoreSeconds);

        if (! c.sounds)
        {
            EXPECT_LT (lastSound (samples), end);
            continue;
        }

        ASSERT_GT (samples.getNumSamples(), end);
        juce::AudioBuffer<float> tail (1, samples.getNumSamples() - end);
        tail.copyFrom (0, 0, samples, 0, end, tail.getNumSamples());
        EXPECT_GT (tail.getMagnitude (0, 0, tail.getNumSamples()), 0.1f);

        // The auto tail plays what a fixed one does, sample for sample, for as long as both last.
        if (c.tail != "auto")
        {
            withFixedTail = samples;
            continue;
        }

        ASSERT_GT (withFixedTail.getNumSamples(), 0) << "the fixed tail's case comes first";

        for (int i = 0; i < withFixedTail.getNumSamples(); ++i)
            ASSERT_EQ (samples.getSample (0, i), withFixedTail.getSample (0, i)) << "at sample " << i;
    }
}
