#include "render/StandardMidiFile.h"

namespace
{
    /** Reads bytes from a span that knows its end: every read says whether the bytes were there. */
    class ByteReader
    {
    public:
        ByteReader (const juce::uint8* data, size_t size)
            : next (data),
              end (data + size)
        {
        }

        size_t remaining() const noexcept { return (size_t) (end - next); }
        const juce::uint8* position() const noexcept { return next; }

        bool readByte (juce::uint8& value)
        {
            if (next == end)
                return false;

            value = *next++;
            return true;
        }

        bool peekByte (juce::uint8& value) const
        {
            if (next == end)
                return false;

            value = *next;
            return true;
        }

        bool readBigEndian (int numBytes, juce::uint32& value)
        {
            if (remaining() < (size_t) numBytes)
                return false;

            value = 0;

            for (int i = 0; i < numBytes; ++i)
                value = (value << 8) | *next++;

            return true;
        }

        /** A variable-length quantity: at most four bytes, so at most 0x0fffffff. */
        bool readVariableLength (juce::uint32& value)
        {
            value = 0;

            for (int i = 0; i < 4; ++i)
            {
                juce::uint8 byte = 0;

                if (! readByte (byte))
                    return false;

                value = (value << 7) | (byte & 0x7fu);

                if ((byte & 0x80) == 0)
                    return true;
            }

            return false;
        }

        bool skip (size_t numBytes)
        {
            if (remaining() < numBytes)
                return false;

            next += numBytes;
            return true;
        }

    private:
        const juce::uint8* next;
        const juce::uint8* end;
    };

    constexpr juce::uint32 chunkId (const char (&name)[5])
    {
        return ((juce::uint32) (juce::uint8) name[0] << 24) | ((juce::uint32) (juce::uint8) name[1] << 16)
             | ((juce::uint32) (juce::uint8) name[2] << 8) | (juce::uint32) (juce::uint8) name[3];
    }

    /** Data bytes that follow a system common or real-time status (none of which belongs in a file). */
    int numSystemDataBytes (juce::uint8 status)
    {
        switch (status)
        {
            case 0xf1:
            case 0xf3: return 1;
            case 0xf2: return 2;
            default: return 0;
        }
    }

    constexpr juce::uint8 metaTempo = 0x51;
    constexpr juce::uint8 metaTimeSignature = 0x58;
}

juce::Result StandardMidiFile::readHeader (const juce::uint8*& data, size_t& size)
{
    ByteReader reader (data, size);
    juce::uint32 id = 0;

    if (! reader.readBigEndian (4, id))
        return juce::Result::fail ("is not a Standard MIDI File");

    // A RIFF MIDI file (.rmi) wraps the same bytes: its header chunk follows a few words in.
    if (id == chunkId ("RIFF"))
        for (int word = 0; word < 8 && id != chunkId ("MThd"); ++word)
            if (! reader.readBigEndian (4, id))
                break;

    if (id != chunkId ("MThd"))
        return juce::Result::fail ("is not a Standard MIDI File");

    juce::uint32 headerLength = 0, type = 0, numTracks = 0, division = 0;

    if (! reader.readBigEndian (4, headerLength) || headerLength < 6 || headerLength > reader.remaining()
        || ! reader.readBigEndian (2, type) || ! reader.readBigEndian (2, numTracks)
        || ! reader.readBigEndian (2, division))
        return juce::Result::fail ("is not a Standard MIDI File (its header is cut short)");

    // A longer header may come from a later revision of the format: what it adds is skipped.
    reader.skip (headerLength - 6);

    if (type > 2)
        return juce::Result::fail ("is not a Standard MIDI File (it says it is of type " + juce::String (type)
                                   + ")");

    if (type == 0 && numTracks != 1)
        return juce::Result::fail ("is not a Standard MIDI File (type 0 with " + juce::String (numTracks)
                                   + " tracks)");

    // Without a tick length there is no time at all: refused rather than guessed.
    if ((division & 0x8000) == 0)
    {
        if (division == 0)
            return juce::Result::fail ("has a division of 0 ticks per quarter note, so its events have no time");

        ticksPerQuarterNote = (int) division;
    }
    else
    {
        // The high byte is minus the frames per second (two's complement), the low byte the ticks per frame.
        smpteFramesPerSecond = 256 - (int) (division >> 8);
        ticksPerFrame = (int) (division & 0xff);

        if (ticksPerFrame == 0)
            return juce::Result::fail ("has an SMPTE division of 0 ticks per frame, so its events have no time");
    }

    fileType = (int) type;
    numDeclaredTracks = (int) numTracks;
    data = reader.position();
    size = reader.remaining();
    return juce::Result::ok();
}

void StandardMidiFile::readTrack (const juce::uint8* data, size_t size)
{
    Track track;
    ByteReader reader (data, size);

    // Every channel event takes at least two of the track's bytes (a delta time and, in running status, one
    // data byte), so this is all the room the track can need: no growing, and at most eight bytes of memory
    // for each byte of the file.
    track.events.reserve (size / 2);
    juce::uint64 tick = 0;
    juce::uint8 runningStatus = 0;

    // The tick fits easily: the largest delta, 2^28 - 1, takes four bytes and its event at least one more,
    // and the file is at most maxSizeInBytes, so no track reaches 2^51 ticks (exact in a double, too).
    for (;;)
    {
        juce::uint32 delta = 0;
        juce::uint8 status = 0;

        if (! reader.readVariableLength (delta) || ! reader.peekByte (status))
            break;

        tick += delta;

        if (status >= 0x80)
            reader.skip (1);
        else if (runningStatus != 0)
            status = runningStatus;
        else
            break;

        if (status == 0xff || status == 0xf0 || status == 0xf7)
        {
            juce::uint8 metaType = 0;
            juce::uint32 length = 0;

            if ((status == 0xff && ! reader.readByte (metaType)) || ! reader.readVariableLength (length)
                || reader.remaining() < length)
                break;

            const auto* payload = reader.position();
            reader.skip (length);

            if (status == 0xff && metaType == metaTempo && length >= 3)
                timingEvents.push_back ({ tick, (int) ((juce::uint32) payload[0] << 16 | (juce::uint32) payload[1] << 8
                                                       | payload[2]) });
            else if (status == 0xff && metaType == metaTimeSignature)
                timingEvents.push_back ({ tick, -1 });
        }
        else if (status >= 0xf0)
        {
            // Not an event a file should hold, but its length is known: stepped over, not played.
            if (! reader.skip ((size_t) numSystemDataBytes (status)))
                break;
        }
        else
        {
            const auto numDataBytes = (status & 0xe0) == 0xc0 ? 1 : 2; // program change and channel pressure
            juce::uint8 first = 0, second = 0;

            if (! reader.readByte (first) || first >= 0x80
                || (numDataBytes == 2 && (! reader.readByte (second) || second >= 0x80)))
                break;

            runningStatus = status;
            const ChannelMessage message { { status, first, second } };

            if (message.isNoteOn() && ++numNotes > maxNotes)
                break;

            track.events.push_back ({ tick, message });
        }

        track.endTick = tick;
    }

    tracks.push_back (std::move (track));
}

juce::Result StandardMidiFile::parse (const juce::uint8* data, size_t size)
{
    *this = StandardMidiFile();

    if (size > maxSizeInBytes)
        return juce::Result::fail ("is larger than " + juce::String (maxSizeInBytes / (1024 * 1024))
                                   + " MB, far beyond any piece of music");

    if (const auto header = readHeader (data, size); header.failed())
        return header;

    ByteReader reader (data, size);

    // Chunks of other kinds may sit between the tracks; they are stepped over. Bytes after the last track
    // are left unread.
    while ((int) tracks.size() < numDeclaredTracks)
    {
        juce::uint32 id = 0, length = 0;

        if (! reader.readBigEndian (4, id) || ! reader.readBigEndian (4, length))
            return juce::Result::fail ("is cut short: its header declares " + juce::String (numDeclaredTracks)
                                       + " tracks, it holds " + juce::String ((int) tracks.size()));

        if (length > reader.remaining())
            return juce::Result::fail ("is cut short: track " + juce::String ((int) tracks.size() + 1) + " declares "
                                       + juce::String ((juce::int64) length) + " bytes, "
                                       + juce::String ((juce::int64) reader.remaining()) + " remain");

        if (id == chunkId ("MTrk"))
            readTrack (reader.position(), length);

        if (numNotes > maxNotes)
        {
            tracks.clear();
            return juce::Result::fail ("has more than " + juce::String (maxNotes) + " notes; a render plays at most "
                                       + juce::String (maxNotes));
        }

        reader.skip (length);
    }

    return juce::Result::ok();
}
