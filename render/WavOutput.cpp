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

juce::Result WavOutput::open (const juce::File& targetFile, double sampleRate, int numChannels, int bitsPerSample,
                              bool ambisonicChannels)
{
    target = targetFile;
    integerSamples = bitsPerSample != 32;
    ambisonic = ambisonicChannels;
    numFileChannels = numChannels;
    fileBitsPerSample = bitsPerSample;
    fileSampleRate = sampleRate;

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

    // JUCE would call 4 channels quadraphonic speakers; as discrete channels it names no speakers at all, and
    // finish() then marks the header as extensible.
    if (ambisonic)
        writer.reset (wav.createWriterFor (new StreamWithoutOwnership (*file), sampleRate,
                                           juce::AudioChannelSet::discreteChannels (numChannels), bitsPerSample, {},
                                           0));
    else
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

    if (ambisonic && ! writeFailed && file->getStatus().wasOk() && ! markAsExtensibleWithoutSpeakers())
    {
        file.reset();
        return failure ("its header could not be marked as ambisonic");
    }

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

//==============================================================================
/*  AmbiX in a WAV file: WAVE_FORMAT_EXTENSIBLE with a channel mask of 0 and the plain PCM (or float) sub-format.

    JUCE's writer only writes the extensible header when the mask names speakers (or the file outgrows 4 GB),
    so for discrete channels it writes the short PCM header. It pads that header to the size of the extensible
    one with a JUNK chunk, so that it can rewrite it in place:

        short:      RIFF(12) | JUNK, 52 bytes (60) | fmt , 16 bytes (24) | data
        extensible: RIFF(12) | JUNK, 28 bytes (36) | fmt , 40 bytes (48) | data

    Both put "data" at byte 96, so bytes 12 to 96 are rewritten here as the extensible form. The layout is
    checked first; a file already in the extensible form (RF64) is left as it is. If JUCE ever lays its header
    out differently this refuses, and the renderer's tests of the AmbiX header fail.
*/
bool WavOutput::markAsExtensibleWithoutSpeakers()
{
    constexpr int dataChunkAt = 96;
    juce::MemoryBlock header;

    {
        juce::FileInputStream in (temporary->getFile());

        if (! in.openedOk() || in.readIntoMemoryBlock (header, dataChunkAt + 4) != dataChunkAt + 4)
            return false;
    }

    const auto* bytes = static_cast<const char*> (header.getData());
    const auto tagAt = [bytes] (int at, const char* tag)
    {
        return memcmp (bytes + at, tag, 4) == 0;
    };
    const auto sizeAt = [bytes] (int at)
    {
        return (int) juce::ByteOrder::littleEndianInt (bytes + at);
    };

    if (tagAt (0, "RF64"))
        return true; // JUCE's large-file header is already extensible, with mask 0 for discrete channels

    if (! (tagAt (0, "RIFF") && tagAt (12, "JUNK") && sizeAt (16) == 52 && tagAt (72, "fmt ") && sizeAt (76) == 16
           && tagAt (dataChunkAt, "data")))
        return false;

    const auto bytesPerFrame = numFileChannels * fileBitsPerSample / 8;
    const auto floatingPoint = fileBitsPerSample == 32;

    juce::MemoryOutputStream extensible;
    extensible.write ("JUNK", 4);
    extensible.writeInt (28);
    extensible.writeRepeatedByte (0, 28);
    extensible.write ("fmt ", 4);
    extensible.writeInt (40);
    extensible.writeShort ((short) (juce::uint16) 0xfffe); // WAVE_FORMAT_EXTENSIBLE
    extensible.writeShort ((short) numFileChannels);
    extensible.writeInt ((int) fileSampleRate);
    extensible.writeInt ((int) (bytesPerFrame * fileSampleRate)); // bytes per second
    extensible.writeShort ((short) bytesPerFrame);
    extensible.writeShort ((short) fileBitsPerSample);
    extensible.writeShort (22);                        // size of the extension
    extensible.writeShort ((short) fileBitsPerSample); // valid bits per sample
    extensible.writeInt (0);                           // channel mask: no speaker positions
    // The sub-format GUID: KSDATAFORMAT_SUBTYPE_PCM or _IEEE_FLOAT, {0000000x-0000-0010-8000-00aa00389b71}.
    extensible.writeInt (floatingPoint ? 3 : 1);
    extensible.writeShort (0x0000);
    extensible.writeShort (0x0010);
    const juce::uint8 guidTail[] { 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
    extensible.write (guidTail, sizeof (guidTail));

    jassert (extensible.getDataSize() == (size_t) (dataChunkAt - 12));

    if (! file->setPosition (12) || ! file->write (extensible.getData(), extensible.getDataSize()))
        return false;

    file->flush();
    return file->getStatus().wasOk();
}
