#include "render/WavOutput.h"

#include <cmath>

namespace
{
    /** The writer owns the stream it is given and deletes it when done, before anyone could ask the stream
        whether its last bytes reached the disk. It gets this stand-in, so the file stream outlives it.
    */
    class StreamWithoutOwnership : public juce::OutputStream
    {
    public:
        explicit StreamWithoutOwnership (juce::OutputStream& destination)
            : stream (destination)
        {
        }

        void flush() override { stream.flush(); }
        bool setPosition (juce::int64 newPosition) override { return stream.setPosition (newPosition); }
        juce::int64 getPosition() override { return stream.getPosition(); }
        bool write (const void* data, size_t numBytes) override { return stream.write (data, numBytes); }

    private:
        juce::OutputStream& stream;
    };

    constexpr int scratchSamples = 4096;
}

WavOutput::~WavOutput()
{
    // The writer goes first (its header lands in the temporary), then the stream; the temporary file is
    // deleted unless finish() moved it into place.
    writer.reset();
    file.reset();
}

juce::Result WavOutput::failure (const juce::String& reason) const
{
    return juce::Result::fail ("cannot write '" + target.getFullPathName() + "': " + reason);
}

juce::Result WavOutput::open (const juce::File& targetFile, double sampleRate, int numChannels, int bitsPerSample)
{
    target = targetFile;
    integerSamples = bitsPerSample != 32;

    if (target.isDirectory())
        return failure ("it is a folder");

    const auto folder = target.getParentDirectory();

    if (folder.existsAsFile())
        return failure ("'" + folder.getFullPathName() + "' is a file, not a folder");

    if (! folder.isDirectory())
        return failure ("the folder '" + folder.getFullPathName() + "' does not exist");

    temporary = std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);
    file = std::make_unique<juce::FileOutputStream> (temporary->getFile());

    if (! file->openedOk())
        return failure (file->getStatus().getErrorMessage());

    juce::WavAudioFormat wav;
    writer.reset (wav.createWriterFor (new StreamWithoutOwnership (*file), sampleRate, (unsigned int) numChannels,
                                       bitsPerSample, {}, 0));

    if (writer == nullptr)
        return failure ("no WAV writer for " + juce::String (numChannels) + " channels of "
                        + juce::String (bitsPerSample) + "-bit samples");

    scratch.setSize (numChannels, scratchSamples);
    return juce::Result::ok();
}

bool WavOutput::write (const juce::AudioBuffer<float>& block, int numSamples, bool trimmable)
{
    if (! trimmable)
        return writeHeldSilence() && writeNow (block, numSamples);

    // The last frame in which any channel is not exactly zero; after it the voices have all fallen silent.
    int lastSounding = -1;

    for (int channel = 0; channel < block.getNumChannels(); ++channel)
    {
        const auto* samples = block.getReadPointer (channel);

        for (int i = numSamples; --i > lastSounding;)
        {
            if (! juce::exactlyEqual (samples[i], 0.0f))
            {
                lastSounding = i;
                break;
            }
        }
    }

    if (lastSounding < 0)
    {
        heldSilence += numSamples;
        return ! writeFailed;
    }

    const auto ok = writeHeldSilence() && writeNow (block, lastSounding + 1);
    heldSilence = numSamples - (lastSounding + 1);
    return ok;
}

bool WavOutput::writeHeldSilence()
{
    scratch.clear();

    while (heldSilence > 0 && ! writeFailed)
    {
        const auto count = (int) juce::jmin ((juce::int64) scratch.getNumSamples(), heldSilence);

        if (! writer->writeFromAudioSampleBuffer (scratch, 0, count))
            writeFailed = true;

        samplesWritten += count;
        heldSilence -= count;
    }

    return ! writeFailed;
}

bool WavOutput::writeNow (const juce::AudioBuffer<float>& block, int numSamples)
{
    if (writeFailed)
        return false;

    // The file's channels are the processor's; should they ever differ, missing channels stay silent.
    const auto numChannels = juce::jmin (scratch.getNumChannels(), block.getNumChannels());

    if (numChannels < scratch.getNumChannels())
        scratch.clear();

    for (int start = 0; start < numSamples; start += scratchSamples)
    {
        const auto count = juce::jmin (scratchSamples, numSamples - start);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto* source = block.getReadPointer (channel, start);
            auto* destination = scratch.getWritePointer (channel);

            for (int i = 0; i < count; ++i)
            {
                auto sample = source[i];
                const auto magnitude = std::abs (sample);

                if (magnitude > peak)
                    peak = magnitude;

                // Integer samples cannot hold more than full scale: the writer would clip anyway, but it
                // would not say how often, and NaN has no integer at all.
                if (integerSamples)
                {
                    if (std::isnan (sample))
                        sample = 0.0f;

                    if (magnitude > 1.0f)
                    {
                        ++clippedSamples;
                        sample = sample > 0.0f ? 1.0f : -1.0f;
                    }
                }

                destination[i] = sample;
            }
        }

        if (! writer->writeFromAudioSampleBuffer (scratch, 0, count))
        {
            writeFailed = true;
            return false;
        }

        samplesWritten += count;
    }

    return true;
}

juce::Result WavOutput::finish()
{
    if (writer == nullptr || file == nullptr)
        return failure ("the file was never opened");

    // The writer puts the final lengths into the header when it goes.
    writer.reset();
    file->flush();

    if (writeFailed || file->getStatus().failed())
    {
        const auto reason = file->getStatus().failed()
                                ? file->getStatus().getErrorMessage()
                                : juce::String ("the samples could not all be written (is the disk full?)");
        file.reset();
        return failure (reason);
    }

    file.reset();

    if (! temporary->overwriteTargetFileWithTemporary())
        return failure ("the finished file could not be moved into place");

    return juce::Result::ok();
}
