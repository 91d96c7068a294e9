#include "files/DescriptorOutputStream.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace
{
    // Large enough that a block of samples goes out in one write(), small enough to be nothing beside them.
    constexpr size_t bufferSize = 64 * 1024;
}

DescriptorOutputStream::DescriptorOutputStream (int descriptorToUse, bool owns, const std::atomic<bool>* giveUpFlag)
    : descriptor (descriptorToUse),
      ownsDescriptor (owns),
      giveUp (giveUpFlag),
      buffer (bufferSize)
{
    if (descriptor < 0)
        status = juce::Result::fail ("no file to write to");
}

DescriptorOutputStream::~DescriptorOutputStream()
{
    // Whoever needs to know whether the last bytes went out calls close() first; this only tidies up.
    close();
}

bool DescriptorOutputStream::failWithErrno (const char* what)
{
    if (status.wasOk())
        status = juce::Result::fail (juce::String (what) + ": " + juce::String (std::strerror (errno)));

    return false;
}

bool DescriptorOutputStream::writeAll (const char* data, size_t numBytes)
{
    while (numBytes > 0)
    {
        const auto written = ::write (descriptor, data, numBytes);

        if (written < 0)
        {
            if (errno == EINTR && (giveUp == nullptr || ! giveUp->load()))
                continue;

            return failWithErrno ("write failed");
        }

        // Linux never answers 0 for a write of at least one byte; should it, waiting would not help.
        if (written == 0)
        {
            errno = EIO;
            return failWithErrno ("write failed");
        }

        data += written;
        numBytes -= (size_t) written;
    }

    return true;
}

bool DescriptorOutputStream::flushBuffer()
{
    const auto count = bytesInBuffer;
    bytesInBuffer = 0;
    return count == 0 || writeAll (buffer.data(), count);
}

bool DescriptorOutputStream::write (const void* data, size_t numBytes)
{
    if (status.failed() || descriptor < 0)
        return false;

    if (bytesInBuffer + numBytes > buffer.size() && ! flushBuffer())
        return false;

    if (numBytes <= buffer.size())
    {
        std::memcpy (buffer.data() + bytesInBuffer, data, numBytes);
        bytesInBuffer += numBytes;
    }
    else if (! writeAll (static_cast<const char*> (data), numBytes))
    {
        return false;
    }

    position += (juce::int64) numBytes;
    return true;
}

void DescriptorOutputStream::flush()
{
    if (status.wasOk())
        flushBuffer();
}

bool DescriptorOutputStream::setPosition (juce::int64 newPosition)
{
    if (newPosition == position)
        return true;

    // A pipe or a terminal cannot seek: that is an answer, not a failure of what was written. Once a write
    // has failed, nothing reaches the file any more and the seek is granted, as it cannot make things worse
    // (JUCE's WAV writer seeks back to its header after a failed write, and asserts when it cannot).
    if (flushBuffer() && ::lseek (descriptor, (off_t) newPosition, SEEK_SET) < 0)
        return false;

    position = newPosition;
    return true;
}

bool DescriptorOutputStream::close()
{
    if (descriptor < 0)
        return status.wasOk();

    flush();

    if (ownsDescriptor && ::close (descriptor) != 0 && errno != EINTR)
        failWithErrno ("closing failed");

    descriptor = -1;
    return status.wasOk();
}

void DescriptorOutputStream::abandon()
{
    bytesInBuffer = 0;

    if (ownsDescriptor && descriptor >= 0)
        ::close (descriptor);

    descriptor = -1;
}
