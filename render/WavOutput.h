#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/**
    The rendered WAV file, written to a hidden temporary file beside the target and moved over the target only
    once every sample and the header are on disk: a failed or interrupted render leaves the target as it was.

    Integer formats clip at full scale (and count what they clip); 32-bit float keeps every value as it is.
    Silence offered as trimmable is held back and written only if sound follows, so a file can end on the
    last sample that sounds.
*/
class WavOutput
{
public:
    WavOutput() = default;
    ~WavOutput();

    /** Creates the temporary file and the writer. bitsPerSample 32 means float. With ambisonicChannels the
        channels are an AmbiX sound field, not speakers: the file says WAVE_FORMAT_EXTENSIBLE with a channel
        mask of 0 (no speaker positions), which is what ambisonic tools read AmbiX from. Without it a file of
        one or two channels is a plain mono or stereo WAV, as it always was.
    */
    juce::Result open (const juce::File& target, double sampleRate, int numChannels, int bitsPerSample,
                       bool ambisonicChannels = false);

    /** Appends the block's first numSamples. With trimmable set, trailing silence waits to see whether sound
        follows. False once the disk refused a write.
    */
    bool write (const juce::AudioBuffer<float>& block, int numSamples, bool trimmable);

    /** Writes the header, flushes, and moves the file into place. Held-back silence is dropped. */
    juce::Result finish();

    juce::int64 getNumSamplesWritten() const noexcept { return samplesWritten; }
    float getPeak() const noexcept { return peak; }
    juce::int64 getNumClippedSamples() const noexcept { return clippedSamples; }

private:
    bool writeNow (const juce::AudioBuffer<float>& block, int numSamples);
    bool writeHeldSilence();
    bool markAsExtensibleWithoutSpeakers();
    juce::Result failure (const juce::String& reason) const;

    juce::File target;
    std::unique_ptr<juce::TemporaryFile> temporary;
    std::unique_ptr<juce::FileOutputStream> file;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::AudioBuffer<float> scratch;
    bool integerSamples = true;
    bool ambisonic = false;
    int numFileChannels = 0;
    int fileBitsPerSample = 0;
    double fileSampleRate = 0.0;
    bool writeFailed = false;
    juce::int64 heldSilence = 0;
    juce::int64 samplesWritten = 0;
    juce::int64 clippedSamples = 0;
    float peak = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WavOutput)
};
