#pragma once

#include "files/DescriptorOutputStream.h"

#include <juce_core/juce_core.h>

#include <memory>

/**
    Writes a regular file so that its name only ever holds the old content or the whole of the new: the new
    bytes go to a hidden temporary file beside it, which replaces it only once they are all on the disk.

    The protocol, in this order:
    1. open (bytesNeeded): the target is found (a symbolic link is followed, link after link, to the file it
       names, and that file is the one replaced; the link stays). Anything there other than a regular file is
       refused, as is a file system with less free space than bytesNeeded. The temporary is created.
    2. Write everything to getStream().
    3. commit (expectedSize): the stream is flushed and closed, and every write must have succeeded; the
       temporary must hold exactly expectedSize bytes; it is synced to the disk, takes the old file's
       permissions, and is renamed over the target; then the folder is synced so the rename lasts.
    Anything that fails on the way, or a FileReplacement destroyed before commit, deletes the temporary and
    leaves the target exactly as it was.
*/
class FileReplacement
{
public:
    explicit FileReplacement (const juce::File& target);
    ~FileReplacement();

    /** What a name leads to once every symbolic link on its last step has been followed; the file named may
        not exist yet. A loop of links, or a chain of more than 40, gives the name as it was.
    */
    static juce::File followLinks (const juce::File& named);

    /** Free bytes for an unprivileged writer on the file system that holds the folder, or -1 when the
        system cannot say.
    */
    static juce::int64 freeSpaceAt (const juce::File& folder);

    juce::Result open (juce::int64 bytesNeeded);

    /** Valid between a successful open() and commit(). */
    DescriptorOutputStream& getStream() { return *stream; }

    juce::Result commit (juce::int64 expectedSize);

    /** The temporary file, to read back what was written (valid between open() and commit()). */
    juce::File getTemporaryFile() const { return temporary != nullptr ? temporary->getFile() : juce::File(); }

    /** The file that will be replaced: the target with its links followed (known after open()). */
    const juce::File& getFileReplaced() const noexcept { return replaced; }

private:
    juce::File target;
    juce::File replaced;
    std::unique_ptr<juce::TemporaryFile> temporary;
    std::unique_ptr<DescriptorOutputStream> stream;
    int oldPermissions = -1;
    bool committed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileReplacement)
};
