#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

/**
    An output stream on an open POSIX file descriptor that never loses a byte without saying so.

    juce::FileOutputStream drops the result of its final flush, takes a short write() for a complete one, and
    cannot write to a pipe at all (it opens with O_RDWR and seeks to the end). Here every write goes on until
    all of its bytes are out: a short write (a pipe whose reader is slow, a file that has reached the size
    limit) is followed by the rest, and the first real error makes this and every later write fail and stays
    in getStatus(). A write interrupted by a signal is retried, unless the caller's give-up flag is set by
    then, so a stopped program never waits on a reader that has stopped reading.

    Bytes are gathered into a buffer and written in large pieces; flush() writes what is gathered and reports
    whether it all went out. Seeking works where the descriptor can seek (a regular file) and fails elsewhere; after a
    failure it is granted, since nothing reaches the file any more.
    Not thread-safe; one writer at a time.
*/
class DescriptorOutputStream : public juce::OutputStream
{
public:
    /** With ownsDescriptor the descriptor is closed on destruction (use close() to learn whether that worked).
        giveUp, when given, is read after each interrupted write: once it is set, the write fails instead.
    */
    DescriptorOutputStream (int descriptor, bool ownsDescriptor, const std::atomic<bool>* giveUp = nullptr);
    ~DescriptorOutputStream() override;

    bool write (const void* data, size_t numBytes) override;
    void flush() override;
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override { return position; }

    /** Ok until a write, flush, seek or close fails; then the first failure's reason, for good. */
    juce::Result getStatus() const { return status; }

    /** Writes what is buffered and closes the descriptor (when owned): false if any of it, or anything
        before, failed. Later writes fail.
    */
    bool close();

    /** Drops what is buffered and closes the descriptor (when owned) without writing another byte: for a
        stream whose reader may have stopped reading, which nobody should wait for now. Later writes fail.
    */
    void abandon();

    int getDescriptor() const noexcept { return descriptor; }

private:
    bool writeAll (const char* data, size_t numBytes);
    bool flushBuffer();
    bool failWithErrno (const char* what);

    int descriptor;
    bool ownsDescriptor;
    const std::atomic<bool>* giveUp;
    std::vector<char> buffer;
    size_t bytesInBuffer = 0;
    juce::int64 position = 0;
    juce::Result status = juce::Result::ok();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DescriptorOutputStream)
};
