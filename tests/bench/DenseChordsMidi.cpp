// Writes the offline renderer's speed score: a type 1 MIDI file of dense chords that keeps all 16 voices busy.
// A conductor track with a few tempo changes, then four tracks of four-note chords on their own channels,
// held legato and changing at staggered times: 16 keys are down at every moment after the first bar, and each
// change steals voices that are still releasing.
//
// Usage: DenseChordsMidi OUTPUT.mid [seconds] (default 180). Then, from a Release tree:
//        oskelsynth-render OUTPUT.mid -o dense.wav   (the summary line gives the speed as x real time)
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
    constexpr int ticksPerQuarterNote = 480;
    constexpr int numTracks = 4;
    constexpr int notesPerChord = 4;
    constexpr int beatsPerChord = 2;

    // I vi IV V in C, as seventh chords: root and the three intervals above it.
    constexpr int roots[] = { 0, 9, 5, 7 };
    constexpr int intervals[][notesPerChord] = { { 0, 4, 7, 11 }, { 0, 3, 7, 10 }, { 0, 4, 7, 11 }, { 0, 4, 7, 10 } };

    // Each track its own octave, so no two tracks ever hold the same key.
    constexpr int trackBase[numTracks] = { 36, 48, 60, 72 };

    // 120 bpm, then a little faster, slower, and back: the renderer must follow the map.
    constexpr double tempoBpm[] = { 120.0, 132.0, 108.0, 120.0 };
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: DenseChordsMidi OUTPUT.mid [seconds]\n");
        return 1;
    }

    const auto seconds = argc > 2 ? std::atof (argv[2]) : 180.0;

    // Enough beats for the requested length even at the fastest tempo; the tempo sections split them evenly.
    const auto totalBeats = (int) std::ceil (seconds * 132.0 / 60.0);
    const auto beatsPerSection = totalBeats / (int) std::size (tempoBpm) + 1;

    juce::MidiMessageSequence conductor;

    for (size_t i = 0; i < std::size (tempoBpm); ++i)
        conductor.addEvent (juce::MidiMessage::tempoMetaEvent ((int) std::lround (60.0e6 / tempoBpm[i])),
                            (double) (i * (size_t) beatsPerSection * ticksPerQuarterNote));

    // The section lengths in seconds, to stop the chords at the requested length.
    auto tickAtSeconds = [&] (double target)
    {
        double elapsed = 0.0;

        for (size_t i = 0; i < std::size (tempoBpm); ++i)
        {
            const auto sectionSeconds = beatsPerSection * 60.0 / tempoBpm[i];

            if (elapsed + sectionSeconds >= target || i + 1 == std::size (tempoBpm))
                return (int) ((double) i * beatsPerSection * ticksPerQuarterNote
                              + (target - elapsed) * tempoBpm[i] / 60.0 * ticksPerQuarterNote);

            elapsed += sectionSeconds;
        }

        return 0;
    };

    const auto endTick = tickAtSeconds (seconds);

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarterNote);
    file.addTrack (conductor);

    juce::Random random (42);

    for (int track = 0; track < numTracks; ++track)
    {
        juce::MidiMessageSequence sequence;
        const auto channel = track + 1;
        const auto stagger = track * ticksPerQuarterNote / 2; // each track changes half a beat after the last
        const auto chordTicks = beatsPerChord * ticksPerQuarterNote;

        // The first chord lasts until the track's staggered first change; then one chord every two beats.
        int start = 0;
        int next = stagger + chordTicks;

        for (int chord = 0; start < endTick; ++chord)
        {
            const auto end = juce::jmin (endTick, next);
            const auto step = chord % (int) std::size (roots);

            for (int n = 0; n < notesPerChord; ++n)
            {
                const auto note = trackBase[track] + roots[step] + intervals[step][n];
                const auto velocity = (juce::uint8) (70 + random.nextInt (50));
                sequence.addEvent (juce::MidiMessage::noteOn (channel, note, velocity), start);
                sequence.addEvent (juce::MidiMessage::noteOff (channel, note), end);
            }

            start = next;
            next += chordTicks;
        }

        sequence.updateMatchedPairs();
        file.addTrack (sequence);
    }

    const juce::File output (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    output.deleteFile();
    juce::FileOutputStream stream (output);

    if (! stream.openedOk() || ! file.writeTo (stream, 1))
    {
        std::fprintf (stderr, "DenseChordsMidi: cannot write %s\n", argv[1]);
        return 1;
    }

    std::printf ("wrote %s: %d tracks, %.0f s of chords, %d keys down at once\n", argv[1], file.getNumTracks(), seconds,
                 numTracks * notesPerChord);
    return 0;
}
