#pragma once

#include <juce_core/juce_core.h>

/** Patch files: a patch's state bytes (engine/PatchState.h), and nothing else, in a file ending in ".oskelpatch". */
namespace PatchFile
{
    /** The extension, without the dot, compared without regard to case. */
    inline constexpr const char* extension = "oskelpatch";

    /** The chooser's wildcard pattern. */
    inline constexpr const char* wildcard = "*.oskelpatch";

    /** Loading reads the whole file; 17 values never need more than a few kilobytes, so anything past this
        bound is not a patch: a larger regular file is refused before it is read, and from a device or a pipe
        no more than one byte past the bound is read. PatchState refuses state bytes past the same bound,
        from a host's session or the app's settings alike.
    */
    inline constexpr juce::int64 maxSizeInBytes = 1024 * 1024;

    /** The file a save really writes: the chosen one when it already ends in .oskelpatch (any case),
        otherwise its last extension replaced by .oskelpatch, or .oskelpatch added when it has none.
    */
    juce::File withPatchExtension (const juce::File& chosen);

    /** Writes the bytes through a temporary file beside the target, so an existing patch is replaced only
        once every byte of the new one is on the disk. A symbolic link is written through to the patch it
        names. False, with whatever was there untouched, when any write fails (a full disk, a size limit),
        when the target is something other than a regular file, or when the bytes are empty (which would
        delete the target instead).
    */
    bool write (const juce::File& target, const juce::MemoryBlock& stateBytes);

    /** Whatever a patch loads into: the plug-in's processor, or the renderer's ParameterStore. */
    class Receiver
    {
    public:
        virtual ~Receiver() = default;

        /** Applies a patch's bytes; false, with the patch untouched, when they are refused. */
        virtual bool applyStateBytes (const void* data, int sizeInBytes) = 0;
    };

    /** What became of a load. */
    enum class LoadResult
    {
        loaded,     // the receiver now holds the file's patch
        tooLarge,   // larger than maxSizeInBytes: refused unread, or read no further than one byte past it
        unreadable, // missing, a folder, the read failed, or a pipe that did not end in time
        rejected    // read, but the receiver refused the bytes
    };

    /** Reads a patch file into a receiver: LOAD's one way in, shared by everything that loads a patch. On
        anything but `loaded` the receiver's patch is untouched. Message thread.
    */
    LoadResult load (const juce::File& file, Receiver& receiver);
}
