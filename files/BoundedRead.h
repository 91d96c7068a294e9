#pragma once

#include <juce_core/juce_core.h>

/**
    Reads a whole file that may hold at most so many bytes, whatever the name turns out to be.

    A file's size says nothing about a device or a pipe: /dev/zero has size 0 and never ends, and a FIFO that
    nobody writes to would make a plain read wait for ever. Here no more than maxBytes + 1 bytes are ever
    read (and held in memory), whatever the file is; a regular file larger than maxBytes is refused without
    reading a byte; and a file that is not regular is opened without waiting for a writer and read for at
    most waitMilliseconds before it is given up on.
*/
namespace BoundedRead
{
    enum class Outcome
    {
        read,      // the destination holds the file's whole content, at most maxBytes
        tooLarge,  // the file holds more than maxBytes (the destination holds nothing)
        unreadable // missing, a folder, a read error, or a stream that did not end in time
    };

    /** How long a pipe, FIFO or terminal may take to deliver everything it has to say. */
    inline constexpr int defaultWaitMilliseconds = 5000;

    Outcome readFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& destination,
                      int waitMilliseconds = defaultWaitMilliseconds);
}
