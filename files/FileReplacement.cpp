#include "files/FileReplacement.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace
{
    juce::Result failWithErrno (const juce::String& what)
    {
        return juce::Result::fail (what + ": " + juce::String (std::strerror (errno)));
    }

    /** The folder with every link in it resolved, or nothing when it does not exist. */
    std::optional<juce::File> realFolderOf (const juce::File& file)
    {
        char resolved[PATH_MAX];

        if (::realpath (file.getParentDirectory().getFullPathName().toRawUTF8(), resolved) == nullptr)
            return std::nullopt;

        return juce::File (juce::String::fromUTF8 (resolved));
    }
}

juce::File FileReplacement::followLinks (const juce::File& named)
{
    // The kernel's own limit on links in one lookup.
    constexpr int maxLinks = 40;
    auto current = named;

    for (int hop = 0; hop <= maxLinks; ++hop)
    {
        // From a folder without links in it, a link's "../" means what it means to the kernel.
        const auto folder = realFolderOf (current);

        if (! folder)
            return current;

        current = folder->getChildFile (current.getFileName());

        struct stat info;

        if (::lstat (current.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISLNK (info.st_mode))
            return current;

        char text[PATH_MAX];
        const auto length = ::readlink (current.getFullPathName().toRawUTF8(), text, sizeof (text));

        if (length <= 0 || (size_t) length >= sizeof (text))
            return named;

        current = folder->getChildFile (juce::String::fromUTF8 (text, (int) length));
    }

    return named;
}

juce::int64 FileReplacement::freeSpaceAt (const juce::File& folder)
{
    struct statvfs info;

    if (::statvfs (folder.getFullPathName().toRawUTF8(), &info) != 0)
        return -1;

    return (juce::int64) info.f_bavail * (juce::int64) info.f_frsize;
}

FileReplacement::FileReplacement (const juce::File& targetFile)
    : target (targetFile)
{
}

FileReplacement::~FileReplacement()
{
    // The descriptor closes before the temporary file's name is removed.
    stream.reset();
    temporary.reset();
}

juce::Result FileReplacement::open (juce::int64 bytesNeeded)
{
    replaced = followLinks (target);
    struct stat info;

    if (::stat (replaced.getFullPathName().toRawUTF8(), &info) == 0)
    {
        if (S_ISDIR (info.st_mode))
            return juce::Result::fail ("it is a folder");

        // A device, a FIFO or a socket is no file to be replaced by a new one.
        if (! S_ISREG (info.st_mode))
            return juce::Result::fail ("it is not a regular file");

        oldPermissions = (int) (info.st_mode & 07777);
    }
    else if (errno != ENOENT)
    {
        return failWithErrno ("cannot look at it");
    }

    // The old file stays until the new one is whole, so the new one needs all of its room besides.
    if (const auto freeBytes = freeSpaceAt (replaced.getParentDirectory()); freeBytes >= 0 && freeBytes < bytesNeeded)
        return juce::Result::fail ("it needs " + juce::File::descriptionOfSizeInBytes (bytesNeeded) + " but only "
                                   + juce::File::descriptionOfSizeInBytes (freeBytes) + " are free on its file system");

    temporary = std::make_unique<juce::TemporaryFile> (replaced, juce::TemporaryFile::useHiddenFile);
    const auto descriptor =
        ::open (temporary->getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

    if (descriptor < 0)
    {
        const auto result = failWithErrno ("cannot create a file beside it");
        temporary.reset();
        return result;
    }

    stream = std::make_unique<DescriptorOutputStream> (descriptor, true);
    return juce::Result::ok();
}

juce::Result FileReplacement::commit (juce::int64 expectedSize)
{
    if (stream == nullptr || committed)
        return juce::Result::fail ("it was never opened");

    stream->flush();

    if (stream->getStatus().failed())
        return stream->getStatus();

    const auto descriptor = stream->getDescriptor();
    struct stat info;

    if (::fstat (descriptor, &info) != 0)
        return failWithErrno ("cannot look at what was written");

    if ((juce::int64) info.st_size != expectedSize)
        return juce::Result::fail ("only " + juce::String ((juce::int64) info.st_size) + " of its "
                                   + juce::String (expectedSize) + " bytes reached the disk");

    // The old file's permissions carry over; the new one is a replacement, not a stranger. Best effort: a file
    // system without permissions does not stop the save.
    if (oldPermissions >= 0)
        ::fchmod (descriptor, (mode_t) oldPermissions);

    if (::fsync (descriptor) != 0)
        return failWithErrno ("cannot sync it to the disk");

    if (! stream->close())
        return stream->getStatus();

    if (::rename (temporary->getFile().getFullPathName().toRawUTF8(), replaced.getFullPathName().toRawUTF8()) != 0)
        return failWithErrno ("cannot move the finished file into place");

    committed = true;

    // The rename itself lasts only once the folder is on the disk too. It has happened by now, so a failure
    // here cannot be undone and is not reported.
    if (const auto folder =
            ::open (replaced.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        folder >= 0)
    {
        ::fsync (folder);
        ::close (folder);
    }

    return juce::Result::ok();
}
