#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/**
    A MIDI file's events, every track merged onto one timeline of samples at the render's rate.

    The tempo map does the tick-to-seconds conversion (JUCE's MidiFile), so a tempo change in any track moves
    the events of all of them. Only what the synth plays (channel messages) is kept as events; meta events
    still count for where the piece ends.
*/
class Score
{
public:
    struct Event
    {
        juce::int64 sample; // from the start of the render
        juce::MidiMessage message;
    };

    /** Reads a type 0 or type 1 file; on failure the result names the file and what is wrong with it. */
    juce::Result read (const juce::File& file, double sampleRate);

    /** Played events by time; events at the same sample keep their track's order, lower tracks first. */
    const std::vector<Event>& getEvents() const noexcept { return events; }

    /** The sample of the file's last event of any kind, end-of-track markers included. */
    juce::int64 getEndSample() const noexcept { return endSample; }

    /** How many note-ons (with a velocity above zero) the file plays. */
    int getNumNotes() const noexcept { return numNotes; }

private:
    std::vector<Event> events;
    juce::int64 endSample = 0;
    int numNotes = 0;
};
