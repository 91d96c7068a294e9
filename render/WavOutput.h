#pragma once

#include "files/DescriptorOutputStream.h"
#include "files/FileReplacement.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

/**
    The rendered WAV, written where it was asked for and never anywhere else.

    - A regular file, or a name where nothing is yet, is written to a hidden temporary file beside it and
      moved over it only once every sample and the header are on the disk and the byte count there is right
      (FileReplacement): a failed or interrupted render leaves the target as it was. A symbolic link is
      followed to the file it names, which is the one replaced; the link stays.
    - A FIFO, a character device (a name that leads to one) or standard output is a stream: it is written
      front to back, header first, and never seeked. When the render knows its length up front (a fixed tail)
      the header holds the final sizes and the stream's bytes are exactly the file's; otherwise (an auto tail
      may end early) the RIFF and data sizes are 0xFFFFFFFF, the usual mark of a WAV stream of unknown
      length, which readers take as "until the end". So are they past 4 GB, where RIFF sizes end.
    - Anything else (a folder, a block device, a socket) is refused.

    Integer formats clip at full scale (and count what they clip); 32-bit float keeps every value as it is.
    Silence offered as trimmable is held back and written only if sound follows, so a file can end on the
    last sample that sounds.
*/
class WavOutput
{
public:
    struct Format
    {
        double sampleRate = 48000.0;
        int numChannels = 2;
        int bitsPerSample = 24; // 32 means float

        /** The channels are an AmbiX sound field, not speakers: the file says WAVE_FORMAT_EXTENSIBLE with a
            channel mask of 0 (no speaker positions), which is what ambisonic tools read AmbiX from. Without it
            a file of one or two channels is a plain mono or stereo WAV, as it always was.
        */
        bool ambisonic = false;
    };

    /** What the render will write: at least leastSamples, and exactly that many when exact. */
    struct Length
    {
        juce::int64 leastSamples = 0;
        bool exact = false;
    };

    WavOutput();
    ~WavOutput();

    /** Opens the target as the class comment describes. A file is refused when its file system has no room
        for leastSamples. Opening a FIFO waits until something reads it. stop, when given, is a signal's flag:
        once it is set, a wait for a FIFO's reader, or for a reader that has stopped reading, ends in failure.
    */
    juce::Result open (const juce::File& target, const Format& format, const Length& length,
                       const std::atomic<bool>* stop = nullptr);

    /** The same onto standard output, always as a stream. */
    juce::Result openStandardOutput (const Format& format, const Length& length,
                                     const std::atomic<bool>* stop = nullptr);

    /** Appends the block's first numSamples. With trimmable set, trailing silence waits to see whether sound
        follows. False once a write failed.
    */
    bool write (const juce::AudioBuffer<float>& block, int numSamples, bool trimmable);

    /** Writes the header and flushes. A file is checked, synced and moved into place. Held-back silence is
        dropped.
    */
    juce::Result finish();

    /** The bytes of a WAV file of that many samples: the header (the same size for every format we write),
        the samples, and a pad byte when they come to an odd count.
    */
    static juce::int64 fileSizeFor (const Format& format, juce::int64 numSamples) noexcept;

    /** True once open() chose a stream (nothing to move into place, nothing to clean up). */
    bool isStream() const noexcept { return replacement == nullptr; }

    juce::int64 getNumSamplesWritten() const noexcept { return samplesWritten; }
    float getPeak() const noexcept { return peak; }
    juce::int64 getNumClippedSamples() const noexcept { return clippedSamples; }

private:
    class StreamingHeader;

    juce::Result openFile (const juce::File& file);
    juce::Result openStream (const juce::File& file);
    juce::Result startStream();
    juce::Result createWriter (juce::OutputStream& stream);
    bool writeNow (const juce::AudioBuffer<float>& block, int numSamples);
    bool writeHeldSilence();
    bool markFileAsExtensibleWithoutSpeakers();
    juce::Result failure (const juce::String& reason) const;

    juce::String targetName;
    Format format;
    Length length;
    const std::atomic<bool>* stopFlag = nullptr;

    // Exactly one of the two destinations; the writer goes before either, and the header keeper with it.
    std::unique_ptr<FileReplacement> replacement;
    std::unique_ptr<DescriptorOutputStream> stream;
    DescriptorOutputStream* destination = nullptr;
    std::unique_ptr<StreamingHeader> streamingHeader;
    std::unique_ptr<juce::AudioFormatWriter> writer;

    juce::AudioBuffer<float> scratch;
    bool integerSamples = true;
    bool writeFailed = false;
    juce::int64 heldSilence = 0;
    juce::int64 samplesWritten = 0;
    juce::int64 clippedSamples = 0;
    float peak = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WavOutput)
};
