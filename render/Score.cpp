#include "render/Score.h"

#include <algorithm>
#include <cmath>

juce::Result Score::read (const juce::File& file, double sampleRate)
{
    events.clear();
    endSample = 0;
    numNotes = 0;

    const auto name = "'" + file.getFullPathName() + "'";

    if (file.isDirectory())
        return juce::Result::fail ("cannot read MIDI file " + name + ": it is a folder");

    if (! file.existsAsFile())
        return juce::Result::fail ("cannot read MIDI file " + name + ": no such file");

    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return juce::Result::fail ("cannot read MIDI file " + name + ": " + stream.getStatus().getErrorMessage());

    // A note-on whose note-off never comes gets one at the end of its track, as a sequencer ends its notes
    // when it stops, rather than sounding until the tail's cap.
    juce::MidiFile midiFile;
    int fileType = -1;

    if (! midiFile.readFrom (stream, true, &fileType))
        return juce::Result::fail (name + " is not a Standard MIDI File");

    // Type 2 holds independent patterns, one after another: merging them onto one timeline would be wrong.
    if (fileType != 0 && fileType != 1)
        return juce::Result::fail (name + " is a type " + juce::String (fileType)
                                   + " MIDI file; only types 0 and 1 can be rendered");

    midiFile.convertTimestampTicksToSeconds();

    for (int track = 0; track < midiFile.getNumTracks(); ++track)
    {
        for (const auto* holder : *midiFile.getTrack (track))
        {
            const auto& message = holder->message;
            const auto seconds = juce::jmax (0.0, message.getTimeStamp());
            const auto sample = (juce::int64) std::llround (seconds * sampleRate);

            endSample = juce::jmax (endSample, sample);

            if (message.isMetaEvent() || message.isSysEx())
                continue;

            if (message.isNoteOn())
                ++numNotes;

            events.push_back ({ sample, message });
        }
    }

    // Stable, so a track's own order (a note-off before the note-on that follows it at the same tick) holds.
    std::stable_sort (events.begin(), events.end(),
                      [] (const Event& a, const Event& b) { return a.sample < b.sample; });

    return juce::Result::ok();
}
