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

    /** One mark per key (16 channels of 128 notes). A mark counts only while it equals the current stamp, so
        a new stamp clears the whole table at once; that keeps the work per track and per tick to the events
        there are, even in a file of thousands of tracks.
    */
    class KeyMarks
    {
    public:
        juce::uint32 newStamp() noexcept { return ++stamp; }
        void mark (const juce::MidiMessage& m) noexcept { marks[keyOf (m)] = stamp; }
        void unmark (const juce::MidiMessage& m) noexcept { marks[keyOf (m)] = 0; }
        bool isMarked (const juce::MidiMessage& m) const noexcept { return marks[keyOf (m)] == stamp; }

    private:
        static size_t keyOf (const juce::MidiMessage& m) noexcept
        {
            return (size_t) (m.getChannel() - 1) * 128 + (size_t) m.getNoteNumber();
        }

        std::vector<juce::uint32> marks = std::vector<juce::uint32> (16 * 128, 0);
        juce::uint32 stamp = 0;
    };

    /** At one tick, the note-offs of keys that are also struck at that tick go first, in their own order;
        everything else keeps its order after them. A note ending and starting again at the same moment then
        starts again instead of being cut at once by its own ending.
    */
    void putNoteOffsBeforeTheirRestrikes (std::vector<ChannelEvent>& events, KeyMarks& struck)
    {
        for (auto begin = events.begin(); begin != events.end();)
        {
            auto end = begin;
            bool anyNoteOn = false;
            struck.newStamp();

            for (; end != events.end() && end->tick == begin->tick; ++end)
            {
                if (end->message.isNoteOn())
                {
                    struck.mark (end->message);
                    anyNoteOn = true;
                }
            }

            auto goesFirst = [&struck] (const ChannelEvent& e)
            { return e.message.isNoteOff() && struck.isMarked (e.message); };

            if (anyNoteOn && std::any_of (begin, end, goesFirst))
                std::stable_partition (begin, end, goesFirst);

            begin = end;
        }
    }

    /** Gives every note-on of one track a note-off: a note struck again while it sounds is ended just before
        it (at the same tick), and a note still sounding when the track ends is ended at the track's end.
    */
    std::vector<ChannelEvent> endEveryNote (const std::vector<ChannelEvent>& events, juce::uint64 endTick,
                                            KeyMarks& sounding)
    {
        std::vector<ChannelEvent> result;
        std::vector<juce::MidiMessage> struckInOrder;
        result.reserve (events.size());
        sounding.newStamp();

        for (const auto& event : events)
        {
            const auto& m = event.message;

            if (m.isNoteOn())
            {
                if (sounding.isMarked (m))
                    result.push_back ({ event.tick, juce::MidiMessage::noteOff (m.getChannel(), m.getNoteNumber()) });
                else
                    struckInOrder.push_back (m);

                sounding.mark (m);
            }
            else if (m.isNoteOff())
            {
                sounding.unmark (m);
            }

            result.push_back (event);
        }

        // In the order the keys were first struck; each key at most once.
        for (const auto& m : struckInOrder)
        {
            if (sounding.isMarked (m))
            {
                result.push_back ({ endTick, juce::MidiMessage::noteOff (m.getChannel(), m.getNoteNumber()) });
                sounding.unmark (m);
            }
        }

        return result;
    }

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

    size_t numEvents = 0;

    for (const auto& track : file.getTracks())
        numEvents += track.events.size();

    events.reserve (numEvents);
    KeyMarks marks;

    for (const auto& track : file.getTracks())
    {
        auto trackEvents = track.events;
        putNoteOffsBeforeTheirRestrikes (trackEvents, marks);

        for (const auto& event : endEveryNote (trackEvents, track.endTick, marks))
        {
            if (event.message.isNoteOn())
                ++numNotes;

            events.push_back ({ secondsToSamples (tempoMap.secondsAt (event.tick), sampleRate), event.message });
        }
    }

    // Stable, so a track's own order (a note-off before the note-on that follows it at the same tick) holds.
    std::stable_sort (events.begin(), events.end(),
                      [] (const Event& a, const Event& b) { return a.sample < b.sample; });

    return juce::Result::ok();
}
