#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/**
    A Standard MIDI File taken apart: its header, and per track the channel messages at their ticks, the tempo
    and time signature events, and the tick where the track ends.

    Written for files from anywhere, hostile ones included: every length is checked against the bytes that
    are really there, and the whole read is one pass over the bytes (no step looks back over what it has
    already read), so its time grows with the file's size and nothing else.

    The container must be sound (header, chunk lengths, the number of tracks the header declares); a file
    that is not is refused. Inside a track, damage (a delta time longer than four bytes, a data byte with no
    status before it, a status byte where a data byte belongs, an event cut by the chunk's end) ends that
    track where it starts and keeps what came before it, as players have always read such files. Running
    status carries over meta and system exclusive events, which many files in the wild rely on.
*/
class StandardMidiFile
{
public:
    /** Larger than any real piece by far; beyond it a hostile file could only ask for memory. */
    static constexpr size_t maxSizeInBytes = 32 * 1024 * 1024;

    /** A channel message (note, controller, program, pressure, pitch wheel) at its tick. */
    struct ChannelEvent
    {
        juce::uint64 tick;
        juce::MidiMessage message;
    };

    /** A tempo (microseconds per quarter note) or time signature event. Both split the tick-to-seconds sum,
        see TempoMap.
    */
    struct TimingEvent
    {
        juce::uint64 tick;
        int microsecondsPerQuarterNote; // -1 for a time signature
    };

    struct Track
    {
        std::vector<ChannelEvent> events;
        juce::uint64 endTick = 0; // the tick of its last event of any kind
    };

    /** Takes the bytes apart. On failure the message says what is wrong, without naming the file. */
    juce::Result parse (const juce::uint8* data, size_t size);

    int getFileType() const noexcept { return fileType; }

    /** True for SMPTE time (frames per second and ticks per frame), false for ticks per quarter note. */
    bool usesSmpteTime() const noexcept { return smpteFramesPerSecond > 0; }
    int getTicksPerQuarterNote() const noexcept { return ticksPerQuarterNote; }
    int getSmpteFramesPerSecond() const noexcept { return smpteFramesPerSecond; } // 24, 25, 29 (drop frame), 30...
    int getTicksPerFrame() const noexcept { return ticksPerFrame; }

    const std::vector<Track>& getTracks() const noexcept { return tracks; }

    /** Every track's tempo and time signature events, track by track, each track's in its own order. */
    const std::vector<TimingEvent>& getTimingEvents() const noexcept { return timingEvents; }

private:
    juce::Result readHeader (const juce::uint8*& data, size_t& size);
    void readTrack (const juce::uint8* data, size_t size);

    int fileType = 0;
    int ticksPerQuarterNote = 0;
    int smpteFramesPerSecond = 0;
    int ticksPerFrame = 0;
    int numDeclaredTracks = 0;
    std::vector<Track> tracks;
    std::vector<TimingEvent> timingEvents;
};
