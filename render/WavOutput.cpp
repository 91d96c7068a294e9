#include "render/WavOutput.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    /** The writer owns the stream it is given and deletes it when done, before anyone could ask the stream
        whether its last bytes reached the disk. It gets this stand-in, so the real stream outlives it.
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

    /** JUCE's WAV header for us, in every form it takes (RIFF or RF64, short or extensible format): the
        "data" chunk's tag at 96, its size at 100, the samples from 104 (see the AmbiX note at the end).
    */
    constexpr int dataChunkAt = 96;
    constexpr int headerSize = dataChunkAt + 8;

    /** The RIFF and data sizes of a WAV stream whose length is not known when its header goes out. */
    constexpr juce::uint32 unknownSize = 0xffffffff;

    int bytesPerFrameOf (const WavOutput::Format& format)
    {
        return format.numChannels * format.bitsPerSample / 8;
    }

    bool tagAt (const juce::MemoryBlock& header, int at, const char* tag)
    {
        return memcmp (static_cast<const char*> (header.getData()) + at, tag, 4) == 0;
    }

    juce::uint32 sizeAt (const juce::MemoryBlock& header, int at)
    {
        return juce::ByteOrder::littleEndianInt (static_cast<const char*> (header.getData()) + at);
    }

    void setSizeAt (juce::MemoryBlock& header, int at, juce::uint32 size)
    {
        const juce::uint8 bytes[] { (juce::uint8) size, (juce::uint8) (size >> 8), (juce::uint8) (size >> 16),
                                    (juce::uint8) (size >> 24) };
        header.copyFrom (bytes, at, sizeof (bytes));
    }

    bool makeExtensibleWithoutSpeakers (juce::MemoryBlock& header, const WavOutput::Format& format);
}

//==============================================================================
/** Stands between JUCE's WAV writer and a stream, which cannot seek.

    The writer writes its header first, with sizes of 0, then the samples, then seeks back to rewrite the
    header with the final sizes. Here the first header is held back until the caller has put the sizes it
    knows up front into it (releaseHeader); the samples then go straight through; and the seek back, and
    everything after it, is accepted and dropped, since the header that went out is already the final one.
*/
class WavOutput::StreamingHeader : public juce::OutputStream
{
public:
    explicit StreamingHeader (juce::OutputStream& destinationStream)
        : destination (destinationStream)
    {
    }

    /** The header as the writer wrote it, still held back. */
    juce::MemoryBlock& getHeldHeader() noexcept { return held; }

    /** Sends the (amended) header and lets everything after it through. */
    bool releaseHeader()
    {
        holding = false;
        return destination.write (held.getData(), held.getSize());
    }

    /** From now on nothing reaches the destination. */
    void dropEverything() noexcept { dropping = true; }

    bool write (const void* data, size_t numBytes) override
    {
        position += (juce::int64) numBytes;

        if (dropping)
            return true;

        if (holding)
        {
            held.append (data, numBytes);
            return true;
        }

        return destination.write (data, numBytes);
    }

    bool setPosition (juce::int64 newPosition) override
    {
        // Only the header's rewrite at the end (or after a failed write) seeks: nothing after it belongs in a
        // stream.
        if (newPosition != position)
            dropping = true;

        position = newPosition;
        return true;
    }

    juce::int64 getPosition() override { return position; }
    void flush() override {}

private:
    juce::OutputStream& destination;
    juce::MemoryBlock held;
    juce::int64 position = 0;
    bool holding = true;
    bool dropping = false;
};

//==============================================================================
WavOutput::WavOutput() = default;

WavOutput::~WavOutput()
{
    // A stream that was not finished gets not one more byte: its reader may have stopped reading, and a stop
    // must not wait for it. A file's temporary is deleted with the replacement unless finish() moved it into
    // place; the writer goes first, so its last header lands in the temporary, not in a freed stream.
    if (streamingHeader != nullptr)
        streamingHeader->dropEverything();

    writer.reset();
    streamingHeader.reset();

    if (stream != nullptr)
        stream->abandon();
}

juce::Result WavOutput::failure (const juce::String& reason) const
{
    return juce::Result::fail ("cannot write '" + targetName + "': " + reason);
}

juce::int64 WavOutput::fileSizeFor (const Format& fileFormat, juce::int64 numSamples) noexcept
{
    const auto dataBytes = numSamples * bytesPerFrameOf (fileFormat);
    return headerSize + dataBytes + (dataBytes & 1);
}

juce::Result WavOutput::open (const juce::File& target, const Format& fileFormat, const Length& fileLength,
                              const std::atomic<bool>* stop)
{
    targetName = target.getFullPathName();
    format = fileFormat;
    length = fileLength;
    stopFlag = stop;

    // What the name leads to decides how it is written; a link is never replaced, only followed.
    const auto named = FileReplacement::followLinks (target);
    struct stat info;

    if (::stat (named.getFullPathName().toRawUTF8(), &info) == 0)
    {
        if (S_ISDIR (info.st_mode))
            return failure ("it is a folder");

        if (S_ISFIFO (info.st_mode) || S_ISCHR (info.st_mode))
            return openStream (named);

        if (! S_ISREG (info.st_mode))
            return failure ("it is not a regular file, a FIFO or a character device");
    }

    return openFile (named);
}

juce::Result WavOutput::openStandardOutput (const Format& fileFormat, const Length& fileLength,
                                            const std::atomic<bool>* stop)
{
    targetName = "standard output";
    format = fileFormat;
    length = fileLength;
    stopFlag = stop;
    stream = std::make_unique<DescriptorOutputStream> (STDOUT_FILENO, false, stopFlag);
    return startStream();
}

juce::Result WavOutput::openFile (const juce::File& file)
{
    const auto folder = file.getParentDirectory();

    if (folder.existsAsFile())
        return failure ("'" + folder.getFullPathName() + "' is a file, not a folder");

    if (! folder.isDirectory())
        return failure ("the folder '" + folder.getFullPathName() + "' does not exist");

    replacement = std::make_unique<FileReplacement> (file);

    if (const auto opened = replacement->open (fileSizeFor (format, length.leastSamples)); opened.failed())
        return failure (opened.getErrorMessage());

    destination = &replacement->getStream();
    return createWriter (*destination);
}

juce::Result WavOutput::openStream (const juce::File& file)
{
    // No O_CREAT and no O_TRUNC: the name is there, and it is no file to cut. Opening a FIFO waits for its
    // reader; a signal (the handlers do not restart calls) ends the wait when the stop flag says so.
    int descriptor = -1;

    do
        descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
    while (descriptor < 0 && errno == EINTR && (stopFlag == nullptr || ! stopFlag->load()));

    if (descriptor < 0)
        return failure (juce::String (std::strerror (errno)));

    stream = std::make_unique<DescriptorOutputStream> (descriptor, true, stopFlag);
    return startStream();
}

juce::Result WavOutput::startStream()
{
    destination = stream.get();
    streamingHeader = std::make_unique<StreamingHeader> (*stream);

    if (const auto created = createWriter (*streamingHeader); created.failed())
        return created;

    auto& header = streamingHeader->getHeldHeader();

    if (header.getSize() != (size_t) headerSize || ! tagAt (header, 0, "RIFF") || ! tagAt (header, dataChunkAt, "data"))
        return failure ("the WAV header is not laid out as expected");

    // The sizes the writer would put there at the end, when they are known now and RIFF can hold them.
    const auto dataBytes = length.leastSamples * bytesPerFrameOf (format);
    const auto riffSize = fileSizeFor (format, length.leastSamples) - 8;
    const auto known = length.exact && riffSize < (juce::int64) unknownSize;
    setSizeAt (header, 4, known ? (juce::uint32) riffSize : unknownSize);
    setSizeAt (header, dataChunkAt + 4, known ? (juce::uint32) dataBytes : unknownSize);

    if (format.ambisonic && ! makeExtensibleWithoutSpeakers (header, format))
        return failure ("its header could not be marked as ambisonic");

    if (! streamingHeader->releaseHeader())
        return failure (stream->getStatus().getErrorMessage());

    return juce::Result::ok();
}

juce::Result WavOutput::createWriter (juce::OutputStream& output)
{
    integerSamples = format.bitsPerSample != 32;
    juce::WavAudioFormat wav;

    // JUCE would call 4 channels quadraphonic speakers; as discrete channels it names no speakers at all, and
    // the header is then marked as extensible.
    if (format.ambisonic)
        writer.reset (wav.createWriterFor (new StreamWithoutOwnership (output), format.sampleRate,
                                           juce::AudioChannelSet::discreteChannels (format.numChannels),
                                           format.bitsPerSample, {}, 0));
    else
        writer.reset (wav.createWriterFor (new StreamWithoutOwnership (output), format.sampleRate,
                                           (unsigned int) format.numChannels, format.bitsPerSample, {}, 0));

    if (writer == nullptr)
        return failure ("no WAV writer for " + juce::String (format.numChannels) + " channels of "
                        + juce::String (format.bitsPerSample) + "-bit samples");

    scratch.setSize (format.numChannels, scratchSamples);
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

    // The file's channels are the engine's; should they ever differ, missing channels stay silent.
    const auto numChannels = juce::jmin (scratch.getNumChannels(), block.getNumChannels());

    if (numChannels < scratch.getNumChannels())
        scratch.clear();

    for (int start = 0; start < numSamples; start += scratchSamples)
    {
        const auto count = juce::jmin (scratchSamples, numSamples - start);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto* source = block.getReadPointer (channel, start);
            auto* converted = scratch.getWritePointer (channel);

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

                converted[i] = sample;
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
    if (writer == nullptr || destination == nullptr)
        return failure ("the file was never opened");

    // The writer puts the final lengths into a file's header when it goes (a stream's went out first).
    writer.reset();
    destination->flush();

    if (writeFailed || destination->getStatus().failed())
    {
        const auto status = destination->getStatus();
        return failure (status.failed() ? status.getErrorMessage()
                                        : juce::String ("the samples could not all be written (is the disk full?)"));
    }

    if (isStream())
    {
        // A header that went out with sizes must not have promised what the render did not deliver.
        if (length.exact && samplesWritten != length.leastSamples)
            return failure ("its header promised " + juce::String (length.leastSamples) + " samples, but "
                            + juce::String (samplesWritten) + " were rendered");

        if (! stream->close())
            return failure (stream->getStatus().getErrorMessage());

        return juce::Result::ok();
    }

    if (format.ambisonic && ! markFileAsExtensibleWithoutSpeakers())
        return failure ("its header could not be marked as ambisonic");

    if (const auto committed = replacement->commit (fileSizeFor (format, samplesWritten)); committed.failed())
        return failure (committed.getErrorMessage());

    return juce::Result::ok();
}

//==============================================================================
/*  AmbiX in a WAV file: WAVE_FORMAT_EXTENSIBLE with a channel mask of 0 and the plain PCM (or float) sub-format.

    JUCE's writer only writes the extensible header when the mask names speakers (or the file outgrows 4 GB),
    so for discrete channels it writes the short PCM header. It pads that header to the size of the extensible
    one with a JUNK chunk, so that it can rewrite it in place:

        short:      RIFF(12) | JUNK, 52 bytes (60) | fmt , 16 bytes (24) | data
        extensible: RIFF(12) | JUNK, 28 bytes (36) | fmt , 40 bytes (48) | data

    Both put "data" at byte 96, so bytes 12 to 96 are rewritten here as the extensible form: in a file once the
    writer has finished, in a stream before its header goes out. The layout is checked first; a file already in the extensible form (RF64) is left as it is. If JUCE ever lays its header
    out differently this refuses, and the renderer's tests of the AmbiX header fail.
*/
bool WavOutput::markFileAsExtensibleWithoutSpeakers()
{
    juce::MemoryBlock header;

    {
        juce::FileInputStream in (replacement->getTemporaryFile());

        if (! in.openedOk() || in.readIntoMemoryBlock (header, headerSize) != headerSize)
            return false;
    }

    if (! makeExtensibleWithoutSpeakers (header, format))
        return false;

    if (! destination->setPosition (12)
        || ! destination->write (static_cast<const char*> (header.getData()) + 12, (size_t) (dataChunkAt - 12)))
        return false;

    destination->flush();
    return destination->getStatus().wasOk();
}

namespace
{
    bool makeExtensibleWithoutSpeakers (juce::MemoryBlock& header, const WavOutput::Format& format)
    {
        if (header.getSize() < (size_t) headerSize)
            return false;

        if (tagAt (header, 0, "RF64"))
            return true; // JUCE's large-file header is already extensible, with mask 0 for discrete channels

        if (! (tagAt (header, 0, "RIFF") && tagAt (header, 12, "JUNK") && sizeAt (header, 16) == 52
               && tagAt (header, 72, "fmt ") && sizeAt (header, 76) == 16 && tagAt (header, dataChunkAt, "data")))
            return false;

        const auto bytesPerFrame = bytesPerFrameOf (format);
        const auto floatingPoint = format.bitsPerSample == 32;

        juce::MemoryOutputStream extensible;
        extensible.write ("JUNK", 4);
        extensible.writeInt (28);
        extensible.writeRepeatedByte (0, 28);
        extensible.write ("fmt ", 4);
        extensible.writeInt (40);
        extensible.writeShort ((short) (juce::uint16) 0xfffe); // WAVE_FORMAT_EXTENSIBLE
        extensible.writeShort ((short) format.numChannels);
        extensible.writeInt ((int) format.sampleRate);
        extensible.writeInt ((int) (bytesPerFrame * format.sampleRate)); // bytes per second
        extensible.writeShort ((short) bytesPerFrame);
        extensible.writeShort ((short) format.bitsPerSample);
        extensible.writeShort (22);                           // size of the extension
        extensible.writeShort ((short) format.bitsPerSample); // valid bits per sample
        extensible.writeInt (0);                              // channel mask: no speaker positions
        // The sub-format GUID: KSDATAFORMAT_SUBTYPE_PCM or _IEEE_FLOAT, {0000000x-0000-0010-8000-00aa00389b71}.
        extensible.writeInt (floatingPoint ? 3 : 1);
        extensible.writeShort (0x0000);
        extensible.writeShort (0x0010);
        const juce::uint8 guidTail[] { 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        extensible.write (guidTail, sizeof (guidTail));

        jassert (extensible.getDataSize() == (size_t) (dataChunkAt - 12));
        header.copyFrom (extensible.getData(), 12, extensible.getDataSize());
        return true;
    }
}
