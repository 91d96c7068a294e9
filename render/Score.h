#pragma once

#include "render/StandardMidiFile.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/**
    A MIDI file's events, every track merged onto one timeline of samples at the render's rate.

    The bytes are taken apart by StandardMidiFile and timed by TempoMap, so a tempo change in any track moves
    the events of all of them. Only what the synth plays (channel messages) is kept as events; meta and system
    exclusive events still count for where the piece ends.

    Each track's notes are paired as a sequencer plays them, key by key (a channel and a note number):
    - A note struck again while it still sounds is ended just before it.
    - At one tick, a note-off of a key that sounds from an earlier tick and is struck again at this one ends
      the earlier note first, before everything else at the tick: the note ends and starts again, rather than
      starting and being cut at once.
    - Any other note-off at the tick of its key's note-on ends that note, whichever of the two the file wrote
      first: a note of no length, struck and let go at once. The synth plays it as its shortest note, which
      the envelope leaves silent unless the sustain pedal holds it; it never rings on to the end of the track.
    - A note still sounding at the end of its track ends there, as a sequencer ends its notes when it stops,
      rather than ringing until the tail's cap.
    Everything else keeps the file's order. Every step of the reading is linear in the number of events (the
    tempo look-ups, and the merge of the tracks where they interleave, add a logarithm), whatever the file
    holds, and the memory it takes grows with the file's bytes, not with what they ask for (see
    StandardMidiFile).

    A score longer than the caller's limit is refused before any of it is turned into samples, so no time
    can grow past what the sample counter holds.
*/
class Score
{
public:
    struct Event
    {
        juce::int64 sample; // from the start of the render
        StandardMidiFile::ChannelMessage message;
    };

    /** Reads a type 0 or type 1 file; on failure the result names the file and says what is wrong with it,
        in one line. A file whose last event comes more than maxSeconds after its start is refused, and so is
        one with more than StandardMidiFile::maxNotes notes.

        A regular file or a pipe (a named one, or a shell's `<(...)`) is read, at most maxSizeInBytes and one
        more of it; anything else (a device, a socket) is refused, and so is a pipe that nothing writes to,
        so opening one never waits for a writer.
    */
    juce::Result read (const juce::File& file, double sampleRate, double maxSeconds);

    /** The same from bytes in memory; name is what the messages call them. */
    juce::Result read (const void* data, size_t size, const juce::String& name, double sampleRate,
                       double maxSeconds);

    /** Played events by time; events at the same sample keep their track's order, lower tracks first. */
    const std::vector<Event>& getEvents() const noexcept { return events; }

    /** The sample of the file's last event of any kind, end-of-track markers included. */
    juce::int64 getEndSample() const noexcept { return endSample; }

    /** How many note-ons (with a velocity above zero) the file plays. */
    int getNumNotes() const noexcept { return numNotes; }

    /** The largest sample count any time is turned into: 2^53, far past a week at the highest rate, and
        small enough that two such counts add up without overflowing. Times beyond it are held at it.
    */
    static constexpr juce::int64 maxSamples = (juce::int64) 1 << 53;

    /** Seconds as a sample count at the rate, rounded to the nearest sample; a negative or not-a-number time
        gives 0, and one past maxSamples gives maxSamples. Every conversion of a time to samples goes through
        this.
    */
    static juce::int64 secondsToSamples (double seconds, double sampleRate) noexcept;

private:
    std::vector<Event> events;
    juce::int64 endSample = 0;
    int numNotes = 0;
};
