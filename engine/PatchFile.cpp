#include "engine/PatchFile.h"

#include "files/BoundedRead.h"
#include "files/FileReplacement.h"

namespace PatchFile
{
    juce::File withPatchExtension (const juce::File& chosen)
    {
        if (chosen.getFileExtension().substring (1).equalsIgnoreCase (extension))
            return chosen;

        return chosen.withFileExtension (extension);
    }

    bool write (const juce::File& target, const juce::MemoryBlock& stateBytes)
    {
        if (stateBytes.isEmpty())
            return false;

        // Not File::replaceWithData: it never learns whether the bytes reached the disk (a write cut short by
        // a full disk or a size limit still moves the cut patch over the old one), and it replaces a
        // symbolic link instead of the patch it names.
        FileReplacement replacement (target);

        if (replacement.open ((juce::int64) stateBytes.getSize()).failed())
            return false;

        if (! replacement.getStream().write (stateBytes.getData(), stateBytes.getSize()))
            return false;

        return replacement.commit ((juce::int64) stateBytes.getSize()).wasOk();
    }

    LoadResult load (const juce::File& file, Receiver& receiver)
    {
        // A patch is a few kilobytes; anything larger is not one, and is never read past the bound.
        juce::MemoryBlock stateBytes;

        switch (BoundedRead::readFile (file, maxSizeInBytes, stateBytes))
        {
            case BoundedRead::Outcome::read: break;
            case BoundedRead::Outcome::tooLarge: return LoadResult::tooLarge;
            case BoundedRead::Outcome::unreadable: return LoadResult::unreadable;
        }

        if (! receiver.applyStateBytes (stateBytes.getData(), (int) stateBytes.getSize()))
            return LoadResult::rejected;

        return LoadResult::loaded;
    }
}
