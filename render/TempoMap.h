#pragma once

#include "render/StandardMidiFile.h"

#include <vector>

/**
    A file's ticks in seconds: its tempo map (every tempo event of every track, so a tempo change in any track
    moves the events of all of them), or its SMPTE division.

    The seconds are summed piece by piece, from one tempo or time signature event to the next, in doubles,
    exactly as the renderer summed them when JUCE's MidiFile did this work: the same file gives the same
    samples to the bit. A time signature changes no tempo, but it ends a piece of the sum; dropping it from
    the breakpoints would move an event by a rounding error and change the bytes of a render.

    Building the map sorts the timing events once; each look-up is a binary search among them, so converting
    every event of a file costs its event count times the logarithm of its tempo count, however the tempo
    events and the notes are spread over the tracks.
*/
class TempoMap
{
public:
    explicit TempoMap (const StandardMidiFile& file);

    /** Seconds from the start of the file to the tick; never negative, and never decreasing with the tick. */
    double secondsAt (juce::uint64 tick) const;

private:
    struct Breakpoint
    {
        juce::uint64 tick;
        double seconds;        // at the tick
        double secondsPerTick; // from the tick on
    };

    bool smpte = false;
    double smpteSecondsPerTick = 0.0;
    double initialSecondsPerTick = 0.0;
    std::vector<Breakpoint> breakpoints; // one per tick that holds timing events, in tick order
};
