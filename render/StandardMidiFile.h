#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <utility>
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

    What a file may cost is bounded by its bytes: at most maxSizeInBytes are read, every channel message is kept
    in three bytes, and a file with more than maxNotes notes is refused before the reader keeps the rest.
*/
class StandardMidiFile
{
public:
    /** Larger than any real piece by far; beyond it a hostile file could only ask for memory. */
    static constexpr size_t maxSizeInBytes = 32 * 1024 * 1024;

    /** The most notes (note-ons with a velocity above zero) a file may hold: far more than any piece for 16
        voices, and a bound on what a file of running-status note-ons (three bytes each, so eleven million in
        32 MB) can make the reader and the render do. A file with more is refused as soon as the reader meets
        the note past it.
    */
    static constexpr int maxNotes = 1000000;

    /** A channel message (note, controller, program, pressure, pitch wheel) as the three bytes it is sent as.

        Kept this small because a file may hold millions: with it every event the reader keeps costs 16 bytes
        with its time, at most eight for each byte of the file.
    */
    struct ChannelMessage
    {
        juce::uint8 bytes[3] {}; // status, then one or two data bytes (a missing second one is 0)

        /** Program change and channel pressure carry one data byte, the others two. */
        int getSize() const noexcept { return (bytes[0] & 0xe0) == 0xc0 ? 2 : 3; }

        int getChannel() const noexcept { return (bytes[0] & 0x0f) + 1; }
        int getNoteNumber() const noexcept { return bytes[1]; }

        /** As juce::MidiMessage has them: a note-on of velocity 0 is a note-off. */
        bool isNoteOn() const noexcept { return (bytes[0] & 0xf0) == 0x90 && bytes[2] != 0; }
        bool isNoteOff() const noexcept
        {
            return (bytes[0] & 0xf0) == 0x80 || ((bytes[0] & 0xf0) == 0x90 && bytes[2] == 0);
        }

        /** A note message's channel and note as one index, 0 to 16 * 128 - 1. */
        size_t getKey() const noexcept { return (size_t) (bytes[0] & 0x0f) * 128 + bytes[1]; }

        juce::MidiMessage toMidiMessage() const { return juce::MidiMessage (bytes, getSize()); }

        /** The note-off that ends a key's note: velocity 0, as juce::MidiMessage::noteOff writes it. */
        static ChannelMessage noteOffFor (size_t key) noexcept
        {
            return { { (juce::uint8) (0x80 | key / 128), (juce::uint8) (key % 128), 0 } };
        }
    };

    /** A channel message at its tick. */
    struct ChannelEvent
    {
        juce::uint64 tick;
        ChannelMessage message;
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

    /** Hands the tracks over, leaving none here, so a reader can free each one once it is done with it. */
    std::vector<Track> takeTracks() noexcept { return std::exchange (tracks, {}); }

    /** How many notes (note-ons with a velocity above zero) the tracks hold. */
    int getNumNotes() const noexcept { return numNotes; }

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
    int numNotes = 0;
    std::vector<Track> tracks;
    std::vector<TimingEvent> timingEvents;
};
