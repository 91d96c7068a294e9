#include "render/Score.h"

#include "render/StandardMidiFile.h"
#include "render/TempoMap.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    using ChannelEvent = StandardMidiFile::ChannelEvent;
    using ChannelMessage = StandardMidiFile::ChannelMessage;

    constexpr size_t numKeys = 16 * 128;

    /**
        Pairs the notes of one track after another, as Score's comment describes, and hands on every event of a
        track in playing order, with the note-offs it adds.

        It works tick by tick, in three passes over the events of one tick: the first counts what each key does
        there, the second plays the note-offs that end a note struck again at the tick, the third plays the rest
        in order, holding a note-off that comes before its own note-on until that note-on has been played.
        The state per key lives in two tables that a new stamp clears at once, so the work per tick and per
        track is the events there are, even in a file of thousands of tracks, and nothing is allocated per
        event.
    */
    class NotePairing
    {
    public:
        template <typename Play>
        void pairTrack (const std::vector<ChannelEvent>& events, juce::uint64 endTick, Play&& play)
        {
            ++trackStamp;
            struckInOrder.clear();

            for (auto begin = events.begin(); begin != events.end();)
            {
                const auto tick = begin->tick;
                auto end =
                    std::find_if (begin, events.end(), [tick] (const ChannelEvent& e) { return e.tick != tick; });
                pairTick (begin, end, play);
                begin = end;
            }

            // In the order the keys were first struck.
            for (const auto key : struckInOrder)
            {
                if (auto& k = inTrack (key); k.sounding)
                {
                    play ({ endTick, ChannelMessage::noteOffFor (key) });
                    k.sounding = false;
                }
            }
        }

    private:
        using Iterator = std::vector<ChannelEvent>::const_iterator;

        template <typename Play> void pairTick (Iterator begin, Iterator end, Play& play)
        {
            ++tickStamp;
            tickEnd = end;

            for (auto e = begin; e != end; ++e)
            {
                const auto& m = e->message;

                if (m.isNoteOn())
                    ++atTick (m.getKey()).onsLeft;
                else if (m.isNoteOff())
                    if (auto& k = atTick (m.getKey()); k.firstOff == end)
                        k.firstOff = e;
            }

            for (auto e = begin; e != end; ++e)
            {
                const auto& m = e->message;

                if (! m.isNoteOff())
                    continue;

                auto& k = atTick (m.getKey());
                auto& track = inTrack (m.getKey());

                if (k.firstOff == e && k.onsLeft > 0 && track.sounding)
                {
                    play (*e);
                    track.sounding = false;
                    k.playedFirst = true;
                }
            }

            for (auto e = begin; e != end; ++e)
            {
                const auto& m = e->message;

                if (m.isNoteOn())
                {
                    auto& k = atTick (m.getKey());
                    auto& track = inTrack (m.getKey());
                    --k.onsLeft;

                    if (track.sounding)
                        play ({ e->tick, ChannelMessage::noteOffFor (m.getKey()) });
                    else if (! track.struck)
                        struckInOrder.push_back ((juce::uint16) m.getKey());

                    play (*e);
                    track.sounding = true;
                    track.struck = true;

                    if (k.numHeldOffs > 0)
                    {
                        for (; k.numHeldOffs > 0; --k.numHeldOffs)
                            play ({ e->tick, k.heldOff });

                        track.sounding = false;
                    }
                }
                else if (m.isNoteOff())
                {
                    auto& k = atTick (m.getKey());
                    auto& track = inTrack (m.getKey());

                    if (k.playedFirst && k.firstOff == e)
                        continue;

                    if (! track.sounding && k.onsLeft > 0)
                    {
                        // Its note comes later at this tick: it waits for it, and ends it.
                        if (k.numHeldOffs++ == 0)
                            k.heldOff = m;

                        continue;
                    }

                    play (*e);
                    track.sounding = false;
                }
                else
                {
                    play (*e);
                }
            }
        }

        struct KeyAtTick
        {
            juce::uint32 stamp = 0;
            juce::uint32 onsLeft = 0;     // its note-ons at this tick not yet played
            Iterator firstOff;            // its first note-off at this tick, or the tick's end
            bool playedFirst = false;     // firstOff ended a note struck again here, ahead of the tick
            juce::uint32 numHeldOffs = 0; // note-offs waiting for their note-on at this tick
            ChannelMessage heldOff;
        };

        struct KeyInTrack
        {
            juce::uint32 stamp = 0;
            bool sounding = false;
            bool struck = false;
        };

        KeyAtTick& atTick (size_t key) noexcept
        {
            auto& k = keysAtTick[key];

            if (k.stamp != tickStamp)
                k = { tickStamp, 0, tickEnd, false, 0, {} };

            return k;
        }

        KeyInTrack& inTrack (size_t key) noexcept
        {
            auto& k = keysInTrack[key];

            if (k.stamp != trackStamp)
                k = { trackStamp, false, false };

            return k;
        }

        std::vector<KeyAtTick> keysAtTick = std::vector<KeyAtTick> (numKeys);
        std::vector<KeyInTrack> keysInTrack = std::vector<KeyInTrack> (numKeys);
        std::vector<juce::uint16> struckInOrder; // each key at most once
        juce::uint32 tickStamp = 0, trackStamp = 0;
        Iterator tickEnd;
    };

    /** readAtMost's work on the open file. */
    juce::Result readOpenFile (int fd, size_t maxBytes, juce::MemoryBlock& bytes)
    {
        struct stat info = {};

        if (::fstat (fd, &info) != 0)
            return juce::Result::fail (std::strerror (errno));

        const auto isPipe = S_ISFIFO (info.st_mode);

        if (S_ISDIR (info.st_mode))
            return juce::Result::fail ("it is a folder");

        if (! S_ISREG (info.st_mode) && ! isPipe)
            return juce::Result::fail ("it is a device, not a file");

        constexpr size_t firstChunk = 64 * 1024;
        bytes.setSize (juce::jmin (maxBytes, S_ISREG (info.st_mode) ? (size_t) info.st_size + 1 : firstChunk));
        size_t filled = 0;
        auto waitsForWriter = false;

        for (;;)
        {
            if (filled == bytes.getSize())
            {
                if (filled == maxBytes)
                    break;

                bytes.setSize (juce::jmin (maxBytes, filled * 2));
            }

            const auto numRead = ::read (fd, static_cast<char*> (bytes.getData()) + filled, bytes.getSize() - filled);

            if (numRead > 0)
            {
                filled += (size_t) numRead;
                continue;
            }

            if (numRead < 0 && errno == EINTR)
                continue;

            // A pipe with nothing in it: with no writer it reads 0 at once, with a writer that has not written
            // yet (or not all) it would block, and from then on the reads wait for that writer.
            if (isPipe && ! waitsForWriter)
            {
                if (numRead == 0 && filled == 0)
                    return juce::Result::fail ("it is a pipe that nothing writes to");

                if (numRead < 0 && errno == EAGAIN)
                {
                    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK);
                    waitsForWriter = true;
                    continue;
                }
            }

            if (numRead < 0)
                return juce::Result::fail (std::strerror (errno));

            break;
        }

        bytes.setSize (filled);
        return juce::Result::ok();
    }

    /**
        Reads at most maxBytes of a regular file or a pipe into bytes; anything else is refused.

        Nothing here waits for a writer that may never come: the file is opened without blocking (opening a
        named pipe otherwise waits until something opens it for writing), and a pipe that nothing writes to
        reads as empty at once and is refused. A pipe with a writer is then read as any file is, until its
        writer closes it or the bound is reached, however much more the writer has to give.
    */
    juce::Result readAtMost (const juce::File& file, size_t maxBytes, juce::MemoryBlock& bytes)
    {
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

        if (fd < 0)
            return juce::Result::fail (std::strerror (errno));

        const auto result = readOpenFile (fd, maxBytes, bytes);
        ::close (fd);
        return result;
    }

    /** "4526016823 s (143 years)": the raw figure and one a reader takes in at a glance. */
    juce::String describeDuration (double seconds)
    {
        constexpr double minute = 60.0, hour = 3600.0, day = 86400.0, year = 365.25 * day;
        const auto raw = juce::String ((juce::int64) std::floor (seconds)) + " s";

        if (seconds >= 2.0 * year)
            return raw + " (" + juce::String ((juce::int64) (seconds / year)) + " years)";

        if (seconds >= 2.0 * day)
            return raw + " (" + juce::String ((juce::int64) (seconds / day)) + " days)";

        if (seconds >= 2.0 * hour)
            return raw + " (" + juce::String (seconds / hour, 1) + " h)";

        if (seconds >= 2.0 * minute)
            return raw + " (" + juce::String (seconds / minute, 1) + " min)";

        return juce::String (seconds, 3).trimCharactersAtEnd ("0").trimCharactersAtEnd (".") + " s";
    }
}

juce::int64 Score::secondsToSamples (double seconds, double sampleRate) noexcept
{
    const auto samples = seconds * sampleRate;

    if (! (samples > 0.0)) // negative, zero or not a number
        return 0;

    if (samples >= (double) maxSamples)
        return maxSamples;

    return (juce::int64) std::llround (samples);
}

juce::Result Score::read (const juce::File& file, double sampleRate, double maxSeconds)
{
    events.clear();
    endSample = 0;
    numNotes = 0;

    const auto name = "'" + file.getFullPathName() + "'";
    const auto cannotRead = [&name] (const juce::String& why)
    {
        return juce::Result::fail ("cannot read MIDI file " + name + ": " + why);
    };

    if (file.isDirectory())
        return cannotRead ("it is a folder");

    if (! file.existsAsFile())
        return cannotRead ("no such file");

    // One byte more than the largest file read, so a larger one shows as larger rather than cut.
    juce::MemoryBlock bytes;

    if (const auto loaded = readAtMost (file, StandardMidiFile::maxSizeInBytes + 1, bytes); loaded.failed())
        return cannotRead (loaded.getErrorMessage());

    return read (bytes.getData(), bytes.getSize(), name, sampleRate, maxSeconds);
}

juce::Result Score::read (const void* data, size_t size, const juce::String& name, double sampleRate,
                          double maxSeconds)
{
    events.clear();
    endSample = 0;
    numNotes = 0;

    StandardMidiFile file;

    if (const auto parsed = file.parse (static_cast<const juce::uint8*> (data), size); parsed.failed())
        return juce::Result::fail (name + " " + parsed.getErrorMessage());

    // Type 2 holds independent patterns, one after another: merging them onto one timeline would be wrong.
    if (file.getFileType() != 0 && file.getFileType() != 1)
        return juce::Result::fail (name + " is a type " + juce::String (file.getFileType())
                                   + " MIDI file; only types 0 and 1 can be rendered");

    const TempoMap tempoMap (file);

    // A track's last event is its latest, and time never runs backwards, so the track ends are all that
    // must be checked against the limit before any event becomes a sample.
    auto lengthSeconds = 0.0;

    for (const auto& track : file.getTracks())
        lengthSeconds = juce::jmax (lengthSeconds, tempoMap.secondsAt (track.endTick));

    if (! (lengthSeconds <= maxSeconds))
        return juce::Result::fail (name + " lasts " + describeDuration (lengthSeconds) + ", longer than the "
                                   + describeDuration (maxSeconds) + " a render may take (--max-length raises it)");

    endSample = secondsToSamples (lengthSeconds, sampleRate);

    // Pairing adds at most one note-off per note (where it is struck again, or where its track ends), so this
    // is all the room the score needs.
    size_t numEvents = (size_t) file.getNumNotes();

    for (const auto& track : file.getTracks())
        numEvents += track.events.size();

    events.reserve (numEvents);
    NotePairing pairing;
    auto tracks = file.takeTracks();

    for (auto& track : tracks)
    {
        pairing.pairTrack (
            track.events, track.endTick,
            [&] (const ChannelEvent& event)
            {
                if (event.message.isNoteOn())
                    ++numNotes;

                events.push_back ({ secondsToSamples (tempoMap.secondsAt (event.tick), sampleRate), event.message });
            });

        track.events = std::vector<ChannelEvent>(); // freed now, not with the last track
    }

    // Stable, so a track's own order (a note-off before the note-on that follows it at the same tick) holds,
    // and at one sample a lower track's events come first. Most scores (one track, or tracks one after
    // another) are in order already and need no sorting, nor the sort's buffer.
    const auto bySample = [] (const Event& a, const Event& b)
    {
        return a.sample < b.sample;
    };

    if (! std::is_sorted (events.begin(), events.end(), bySample))
        std::stable_sort (events.begin(), events.end(), bySample);

    return juce::Result::ok();
}
