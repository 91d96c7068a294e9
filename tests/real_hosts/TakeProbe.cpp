// Sample-exact checks for the real-host tests: a take recorded in a host against the renderer's output for the
// same note. A host delivers the note when it likes, so each side is lined up at its own first sample that is
// not exactly zero (a note's first sample never is); from there every sample must agree.
//
//   TakeProbe note-file <out.mid> <note> <velocity> <note-on sample> <note-off sample>
//       writes a MIDI file whose ticks are samples at 48 kHz, so the renderer plays the note at exactly those
//       samples
//   TakeProbe compare <reference.wav> <tolerance> <take file>...
//       the takes' channels, file after file, against as many of the reference's first channels; prints
//       "<take onset> <reference onset> <samples compared> <largest difference> <first sample off by more
//       than the tolerance, counted from the onset, or -1> <its channel, or -1>"
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;

    // One tick is one sample: 480 ticks to the quarter note at 10000 microseconds a quarter.
    constexpr int ticksPerQuarterNote = 480;
    constexpr int microsecondsPerQuarterNote = (int) (ticksPerQuarterNote * 1.0e6 / sampleRate);

    int fail (const juce::String& message)
    {
        std::cerr << "TakeProbe: " << message << std::endl;
        return 1;
    }

    int writeNoteFile (const juce::File& file, int note, int velocity, int onSample, int offSample)
    {
        if (! juce::isPositiveAndBelow (note, 128) || ! juce::isPositiveAndBelow (velocity, 128) || velocity == 0
            || onSample < 0 || offSample <= onSample)
            return fail ("a note needs a number and a velocity from 1 to 127 and must end after it starts");

        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::tempoMetaEvent (microsecondsPerQuarterNote), 0.0);
        track.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), onSample);
        track.addEvent (juce::MidiMessage::noteOff (1, note), offSample);

        juce::MidiFile midi;
        midi.setTicksPerQuarterNote (ticksPerQuarterNote);
        midi.addTrack (track);

        file.deleteFile();
        juce::FileOutputStream out (file);
        auto written = out.openedOk() && midi.writeTo (out);
        out.flush();

        if (! written || out.getStatus().failed())
            return fail ("cannot write " + file.getFullPathName());

        return 0;
    }

    // Every channel of the files, in order, as floats exactly as they were written; an empty string, or why not.
    juce::String readChannels (const juce::StringArray& paths, std::vector<std::vector<float>>& channels)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        for (const auto& path : paths)
        {
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (path)));

            if (reader == nullptr)
                return "cannot read " + path;

            if (! juce::exactlyEqual (reader->sampleRate, sampleRate)
                || reader->lengthInSamples > std::numeric_limits<int>::max())
                return path + " is not at 48 kHz or is too long";

            juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);

            for (int channel = 0; channel < audio.getNumChannels(); ++channel)
                channels.emplace_back (audio.getReadPointer (channel),
                                       audio.getReadPointer (channel) + audio.getNumSamples());
        }

        return {};
    }

    // The first sample at which any channel is not exactly zero, or -1.
    int onsetOf (const std::vector<std::vector<float>>& channels)
    {
        auto onset = std::numeric_limits<size_t>::max();

        for (const auto& channel : channels)
        {
            const auto sound =
                std::find_if (channel.begin(), channel.end(), [] (float x) { return ! juce::exactlyEqual (x, 0.0f); });
            onset = std::min (onset, (size_t) (sound - channel.begin()));
        }

        return onset < channels.front().size() ? (int) onset : -1;
    }

    int compare (const juce::String& referencePath, double tolerance, const juce::StringArray& takePaths)
    {
        std::vector<std::vector<float>> reference, take;

        for (const auto& error : { readChannels ({ referencePath }, reference), readChannels (takePaths, take) })
            if (error.isNotEmpty())
                return fail (error);

        if (take.empty() || take.size() > reference.size())
            return fail ("the takes have " + juce::String ((int) take.size()) + " channels, the reference "
                         + juce::String ((int) reference.size()));

        reference.resize (take.size());

        const auto takeOnset = onsetOf (take), referenceOnset = onsetOf (reference);

        if (takeOnset < 0 || referenceOnset < 0)
            return fail (takeOnset < 0 ? "the take is silent" : "the reference is silent");

        // The stretch both sides hold in every channel.
        auto count = std::numeric_limits<int>::max();

        for (size_t channel = 0; channel < take.size(); ++channel)
            count = juce::jmin (count, (int) take[channel].size() - takeOnset,
                                (int) reference[channel].size() - referenceOnset);

        auto largest = 0.0;
        auto firstMismatch = -1, mismatchChannel = -1;

        for (int i = 0; i < count; ++i)
        {
            for (size_t channel = 0; channel < take.size(); ++channel)
            {
                const auto difference = std::abs ((double) take[channel][(size_t) (takeOnset + i)]
                                                  - (double) reference[channel][(size_t) (referenceOnset + i)]);
                // A sample that is not a number differs from every other.
                largest = std::isnan (difference) ? std::numeric_limits<double>::infinity()
                                                  : juce::jmax (largest, difference);

                if (! (difference <= tolerance) && firstMismatch < 0)
                {
                    firstMismatch = i;
                    mismatchChannel = (int) channel;
                }
            }
        }

        std::cout << takeOnset << ' ' << referenceOnset << ' ' << count << ' ' << largest << ' ' << firstMismatch << ' '
                  << mismatchChannel << std::endl;
        return 0;
    }
}

int main (int argc, char** argv)
{
    const juce::StringArray args (argv + 1, argc - 1);

    if (args[0] == "note-file" && args.size() == 6)
        return writeNoteFile (juce::File (args[1]), args[2].getIntValue(), args[3].getIntValue(), args[4].getIntValue(),
                              args[5].getIntValue());

    if (args[0] == "compare" && args.size() >= 4)
        return compare (args[1], args[2].getDoubleValue(),
                        juce::StringArray (args.strings.begin() + 3, args.size() - 3));

    return fail ("usage: TakeProbe note-file <out.mid> <note> <velocity> <on sample> <off sample> "
                 "| compare <reference.wav> <tolerance> <take file>...");
}
