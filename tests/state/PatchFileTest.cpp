// Patch files: the name a save really writes, the write itself (all the bytes, or nothing touched), and the
// read, which never takes more than a patch can be.
#include <gtest/gtest.h>

#include "processor/OskelSynthAudioProcessor.h"
#include "engine/PatchFile.h"
#include "support/ScratchFolder.h"

#include <juce_core/juce_core.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    struct ScratchFolder : oskel_test::ScratchFolder
    {
        ScratchFolder()
            : oskel_test::ScratchFolder ("oskel-patch-test")
        {
        }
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

//==============================================================================
// What the disk really took, and where a name really leads.
namespace
{
    /** Runs work in a child process and returns its exit code, or -1 when it had to be killed at the deadline.
        A child that writes past fileSizeLimit (0 for none) gets a failed write, as from a full disk: the limit
        is the kernel's own, and SIGXFSZ is ignored so the write fails instead of killing it. A child that hangs
        or floods its memory is ended at the deadline and leaves nothing running.
    */
    template <typename Work> int runInChild (Work&& work, rlim_t fileSizeLimit, double deadlineSeconds)
    {
        const auto pid = fork();

        if (pid == 0)
        {
            if (fileSizeLimit > 0)
            {
                std::signal (SIGXFSZ, SIG_IGN);
                const rlimit limit { fileSizeLimit, fileSizeLimit };
                setrlimit (RLIMIT_FSIZE, &limit);
            }

            _exit (work());
        }

        const auto deadline = juce::Time::getMillisecondCounterHiRes() + deadlineSeconds * 1000.0;
        int status = 0;

        while (waitpid (pid, &status, WNOHANG) == 0)
        {
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
            {
                kill (pid, SIGKILL);
                waitpid (pid, &status, 0);
                return -1;
            }

            usleep (2000);
        }

        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    juce::MemoryBlock patternBytes (size_t size, int seed)
    {
        juce::MemoryBlock block (size);

        for (size_t i = 0; i < size; ++i)
            static_cast<char*> (block.getData())[i] = (char) ((i * 7 + (size_t) seed) % 251);

        return block;
    }
}

TEST (PatchFile, WriteCutShortByTheDiskReportsFalseAndKeepsTheOldPatch)
{
    // A 5000-byte patch over a good 3000-byte one, with the disk taking only so many bytes of a file.
    struct LimitCase
    {
        rlim_t fileSizeLimit;
        bool fits;
    };

    const LimitCase limits[] { { 1, false }, { 2048, false }, { 4096, false }, { 4999, false }, { 5000, true } };
    const auto oldPatch = patternBytes (3000, 1);
    const auto newPatch = patternBytes (5000, 2);

    for (const auto& limit : limits)
    {
        SCOPED_TRACE ("file size limit " + juce::String ((juce::int64) limit.fileSizeLimit));
        ScratchFolder scratch;
        const auto target = scratch.folder.getChildFile ("pad.oskelpatch");
        ASSERT_TRUE (target.replaceWithData (oldPatch.getData(), oldPatch.getSize()));

        const auto exitCode =
            runInChild ([&] { return PatchFile::write (target, newPatch) ? 0 : 1; }, limit.fileSizeLimit, 30.0);

        EXPECT_EQ (exitCode, limit.fits ? 0 : 1);
        EXPECT_EQ (contentOf (target), limit.fits ? newPatch : oldPatch);
        EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }
}

TEST (PatchFile, WriteThroughASymbolicLinkReplacesThePatchItNamesAndKeepsTheLink)
{
    struct LinkCase
    {
        const char* what;
        const char* link; // made in the patches folder, pointing at linkText
        const char* linkText;
        const char* patch; // from the patches folder: the file that must end up holding the new bytes
    };

    const LinkCase cases[] {
        { "link beside the patch", "pad.oskelpatch", "real.oskelpatch", "real.oskelpatch" },
        { "link into another folder", "pad.oskelpatch", "../elsewhere/real.oskelpatch",
          "../elsewhere/real.oskelpatch" },
        { "link to a link", "pad.oskelpatch", "middle.oskelpatch", "real.oskelpatch" },
        { "link to a patch not yet there", "pad.oskelpatch", "new.oskelpatch", "new.oskelpatch" },
    };

    const auto oldPatch = patternBytes (300, 3);
    const auto newPatch = patternBytes (200, 4);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScratchFolder scratch;
        const auto inside = scratch.folder.getChildFile ("patches");
        ASSERT_TRUE (inside.createDirectory().wasOk());
        ASSERT_TRUE (scratch.folder.getChildFile ("elsewhere").createDirectory().wasOk());
        ASSERT_TRUE (inside.getChildFile ("real.oskelpatch").replaceWithData (oldPatch.getData(), oldPatch.getSize()));
        ASSERT_TRUE (scratch.folder.getChildFile ("elsewhere/real.oskelpatch")
                         .replaceWithData (oldPatch.getData(), oldPatch.getSize()));
        ASSERT_EQ (symlink ("real.oskelpatch", inside.getChildFile ("middle.oskelpatch").getFullPathName().toRawUTF8()),
                   0);

        const auto link = inside.getChildFile (c.link);
        ASSERT_EQ (symlink (c.linkText, link.getFullPathName().toRawUTF8()), 0);

        ASSERT_TRUE (PatchFile::write (link, newPatch));

        EXPECT_TRUE (link.isSymbolicLink());
        EXPECT_EQ (link.getNativeLinkedTarget(), juce::String (c.linkText));
        EXPECT_EQ (contentOf (inside.getChildFile (c.patch)), newPatch);

        // No temporary is left in either folder.
        for (const auto& folder : { inside, scratch.folder.getChildFile ("elsewhere") })
            for (const auto& child : folder.findChildFiles (juce::File::findFiles, false, "*"))
                EXPECT_FALSE (child.getFileName().startsWith (".")) << child.getFullPathName();
    }
}

TEST (PatchFile, WriteLeavesAnythingButARegularFileAsItIs)
{
    ScratchFolder scratch;
    const auto fifo = scratch.folder.getChildFile ("pipe.oskelpatch");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    const auto folder = scratch.folder.getChildFile ("folder.oskelpatch");
    ASSERT_TRUE (folder.createDirectory().wasOk());

    for (const auto& target : { fifo, folder })
    {
        SCOPED_TRACE (target.getFileName());

        // A write that opened the FIFO would wait for a reader for ever: the child's deadline catches that.
        const auto exitCode =
            runInChild ([&] { return PatchFile::write (target, patternBytes (100, 5)) ? 0 : 1; }, 0, 30.0);
        EXPECT_EQ (exitCode, 1);

        struct stat info;
        ASSERT_EQ (lstat (target.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_TRUE (target == fifo ? S_ISFIFO (info.st_mode) : S_ISDIR (info.st_mode));
    }

    EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
}

TEST (PatchFile, LoadFromADeviceOrAPipeReadsNoFurtherThanAPatchCanBe)
{
    ScratchFolder scratch;
    const auto silentFifo = scratch.folder.getChildFile ("silent.oskelpatch");
    const auto unwrittenFifo = scratch.folder.getChildFile ("unwritten.oskelpatch");
    ASSERT_EQ (mkfifo (silentFifo.getFullPathName().toRawUTF8(), 0644), 0);
    ASSERT_EQ (mkfifo (unwrittenFifo.getFullPathName().toRawUTF8(), 0644), 0);

    // A writer that opens the FIFO and then says nothing for longer than any load may wait.
    const auto writer = fork();

    if (writer == 0)
    {
        const auto fd = open (silentFifo.getFullPathName().toRawUTF8(), O_WRONLY);
        sleep (20);
        _exit (fd >= 0 ? 0 : 1);
    }

    struct LoadCase
    {
        const char* what;
        juce::File file;
        PatchFile::LoadResult expected;
        double atMostSeconds;
    };

    // The last case's time is the read's own wait for a stream, and a little more.
    const LoadCase cases[] {
        { "/dev/zero, which never ends", juce::File ("/dev/zero"), PatchFile::LoadResult::tooLarge, 5.0 },
        { "a FIFO nobody writes to", unwrittenFifo, PatchFile::LoadResult::rejected, 5.0 },
        { "a FIFO whose writer stays silent", silentFifo, PatchFile::LoadResult::unreadable, 10.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OskelSynthAudioProcessor processor;

        // In a child: before the bound, /dev/zero filled the memory and an unwritten FIFO waited for ever.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto exitCode = runInChild ([&] { return (int) PatchFile::load (c.file, processor); }, 0, 20.0);
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

        EXPECT_EQ (exitCode, (int) c.expected);
        EXPECT_LT (seconds, c.atMostSeconds);
    }

    kill (writer, SIGKILL);
    waitpid (writer, nullptr, 0);
}

TEST (PatchFile, LoadFromAPipeThatEndsReadsThePatch)
{
    OskelSynthAudioProcessor source;
    source.applyFactoryPreset (3);
    juce::MemoryBlock bytes;
    source.getStateInformation (bytes);

    // A pipe by its /dev/fd name, as the shell hands one over for `--patch <(cat pad.oskelpatch)`: the patch is
    // in it and its writer has finished.
    int ends[2];
    ASSERT_EQ (pipe (ends), 0);
    ASSERT_EQ (::write (ends[1], bytes.getData(), bytes.getSize()), (ssize_t) bytes.getSize());
    close (ends[1]);

    OskelSynthAudioProcessor loaded;
    EXPECT_EQ (PatchFile::load (juce::File ("/dev/fd/" + juce::String (ends[0])), loaded),
               PatchFile::LoadResult::loaded);
    close (ends[0]);

    EXPECT_FLOAT_EQ (loaded.parameters.getRawParameterValue ("cutoff")->load(),
                     source.parameters.getRawParameterValue ("cutoff")->load());
}
