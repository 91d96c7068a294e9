#include "files/BoundedRead.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    /** Closes the descriptor on every way out. */
    struct Descriptor
    {
        explicit Descriptor (int fd)
            : value (fd)
        {
        }
        ~Descriptor()
        {
            if (value >= 0)
                ::close (value);
        }

        const int value;
    };

    constexpr size_t chunkSize = 64 * 1024;
}

namespace BoundedRead
{
    Outcome readFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& destination,
                      int waitMilliseconds)
    {
        destination.reset();

        // Not blocking: opening a FIFO for reading would otherwise wait until something opens it for writing.
        const Descriptor in (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));

        if (in.value < 0)
            return Outcome::unreadable;

        struct stat info;

        if (::fstat (in.value, &info) != 0 || S_ISDIR (info.st_mode))
            return Outcome::unreadable;

        const auto regular = S_ISREG (info.st_mode);

        if (regular && (juce::int64) info.st_size > maxBytes)
            return Outcome::tooLarge;

        const auto deadline = juce::Time::getMillisecondCounterHiRes() + waitMilliseconds;
        const auto limit = (size_t) maxBytes + 1;
        juce::MemoryBlock content;
        size_t size = 0;

        // One byte past the bound is all it takes to know the file is too large.
        while (size < limit)
        {
            const auto wanted = juce::jmin (chunkSize, limit - size);
            content.ensureSize (size + wanted);
            const auto got = ::read (in.value, static_cast<char*> (content.getData()) + size, wanted);

            if (got > 0)
            {
                size += (size_t) got;
                continue;
            }

            if (got == 0)
                break; // the end (for a FIFO: no writer, or the writer has closed it)

            if (errno == EINTR)
                continue;

            if (errno != EAGAIN || regular)
                return Outcome::unreadable;

            // A stream with nothing to say yet: wait for it, but not beyond the deadline.
            const auto remaining = (int) (deadline - juce::Time::getMillisecondCounterHiRes());

            if (remaining <= 0)
                return Outcome::unreadable;

            pollfd ready { in.value, POLLIN, 0 };
            ::poll (&ready, 1, remaining);
        }

        if (size > (size_t) maxBytes)
            return Outcome::tooLarge;

        content.setSize (size);
        destination.swapWith (content);
        return Outcome::read;
    }
}
