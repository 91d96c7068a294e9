// Patch files: the name a save really writes, and the write itself (all the bytes, or nothing touched).
#include <gtest/gtest.h>

#include "processor/PatchFile.h"

#include <juce_core/juce_core.h>

namespace
{
    struct NamingCase
    {
        const char* chosen;
        const char* written;
    };

    const NamingCase namingCases[] {
        { "/tmp/patches/pad", "/tmp/patches/pad.oskelpatch" },
        { "/tmp/patches/pad.txt", "/tmp/patches/pad.oskelpatch" },
        { "/tmp/patches/pad.xml", "/tmp/patches/pad.oskelpatch" },
        { "/tmp/patches/pad.oskelpatch", "/tmp/patches/pad.oskelpatch" },
        { "/tmp/patches/pad.OskelPatch", "/tmp/patches/pad.OskelPatch" },
        { "/tmp/patches/pad.OSKELPATCH", "/tmp/patches/pad.OSKELPATCH" },
        { "/tmp/patches/my.patch.oskelpatch", "/tmp/patches/my.patch.oskelpatch" },
        { "/tmp/patches/my.patch", "/tmp/patches/my.oskelpatch" },
        { "/tmp/patches/pad.oskelpatch.txt", "/tmp/patches/pad.oskelpatch.oskelpatch" },
        { "/tmp/x.y/pad", "/tmp/x.y/pad.oskelpatch" },
        { "/tmp/patches/WIDE SWARM", "/tmp/patches/WIDE SWARM.oskelpatch" },
    };

    /** A folder of its own per test, gone afterwards. */
    class ScratchFolder
    {
    public:
        ScratchFolder()
            : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("oskel-patch-test", ""))
        {
            folder.createDirectory();
        }

        ~ScratchFolder()
        {
            folder.deleteRecursively();
        }

        juce::File folder;
    };

    juce::MemoryBlock bytesOf (std::initializer_list<int> values)
    {
        juce::MemoryBlock block;

        for (auto value : values)
        {
            const auto byte = (char) value;
            block.append (&byte, 1);
        }

        return block;
    }

    juce::MemoryBlock contentOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }
}

TEST (PatchFile, SaveNameGetsThePatchExtensionUnlessItAlreadyHasItInAnyCase)
{
    for (const auto& naming : namingCases)
    {
        SCOPED_TRACE (naming.chosen);
        EXPECT_EQ (PatchFile::withPatchExtension (juce::File (naming.chosen)).getFullPathName(),
                   juce::String (naming.written));
    }
}

TEST (PatchFile, WriteStoresExactlyTheBytesAndLeavesNoTemporaryFileBehind)
{
    ScratchFolder scratch;
    const auto target = scratch.folder.getChildFile ("pad.oskelpatch");

    // Zero bytes inside and at the end, as real state bytes have.
    const auto first = bytesOf ({ 0x56, 0x43, 0x32, 0x21, 0x03, 0x00, 0x00, 0x00, 'a', 0x00, 'b', 0x00 });
    ASSERT_TRUE (PatchFile::write (target, first));
    EXPECT_EQ (contentOf (target), first);

    // Overwriting with fewer bytes leaves nothing of the longer old content.
    const auto second = bytesOf ({ 0x01, 0x02, 0x03 });
    ASSERT_TRUE (PatchFile::write (target, second));
    EXPECT_EQ (contentOf (target), second);

    const auto files = scratch.folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*",
                                                      juce::File::FollowSymlinks::no);
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (files[0], target);
}

namespace
{
    /** The failures a save can meet, made so that they fail for root as well (the tests may run as root,
        whom a folder's permission bits do not stop).
    */
    enum class Failure
    {
        folderIsARegularFile, // the "folder" is a file: nothing can be created inside it
        noRoomForTheTemporary, // the target's name is as long as a name may be; the hidden temporary beside it is not allowed
        emptyBytes             // nothing to write: the target must not be deleted instead
    };

    struct FailureCase
    {
        const char* name;
        Failure failure;
    };

    const FailureCase failureCases[] {
        { "folder is a regular file", Failure::folderIsARegularFile },
        { "no room for the temporary file beside the target", Failure::noRoomForTheTemporary },
        { "empty bytes", Failure::emptyBytes },
    };
}

TEST (PatchFile, FailedWriteReportsFalseAndLeavesWhatWasThereIntact)
{
    const auto oldContent = bytesOf ({ 'o', 'l', 'd', 0x00, 'p', 'a', 't', 'c', 'h' });
    const auto newContent = bytesOf ({ 'n', 'e', 'w' });

    for (const auto& failureCase : failureCases)
    {
        SCOPED_TRACE (failureCase.name);
        ScratchFolder scratch;

        juce::File existing;
        juce::File target;

        switch (failureCase.failure)
        {
            case Failure::folderIsARegularFile:
                existing = scratch.folder.getChildFile ("not-a-folder");
                target = existing.getChildFile ("pad.oskelpatch");
                break;

            case Failure::noRoomForTheTemporary:
            {
                constexpr int longestFileName = 255;
                const auto extension = juce::String (".") + PatchFile::extension;
                existing = scratch.folder.getChildFile (juce::String::repeatedString ("p", longestFileName - extension.length())
                                                        + extension);
                target = existing;
                break;
            }

            case Failure::emptyBytes:
                existing = scratch.folder.getChildFile ("pad.oskelpatch");
                target = existing;
                break;
        }

        // Written directly, not through a temporary: one of these names leaves no room for one.
        ASSERT_TRUE (existing.appendData (oldContent.getData(), oldContent.getSize()));

        const auto bytes = failureCase.failure == Failure::emptyBytes ? juce::MemoryBlock() : newContent;
        EXPECT_FALSE (PatchFile::write (target, bytes));

        EXPECT_TRUE (existing.existsAsFile());
        EXPECT_EQ (contentOf (existing), oldContent);
        EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }
}
