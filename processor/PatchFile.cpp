#include "processor/PatchFile.h"

#include "processor/OskelSynthAudioProcessor.h"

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

        // File::replaceWithData's own steps (a hidden temporary beside the target, then moved over it), but
        // it never learns that the temporary could not be written: in a folder that refuses new files it
        // trips JUCE's assertion, and a disk that fills up mid-write would still move a cut patch over the
        // old one. Here the move happens only once every byte has reached the temporary.
        juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

        {
            juce::FileOutputStream out (temporary.getFile());

            if (! out.openedOk() || ! out.write (stateBytes.getData(), stateBytes.getSize()))
                return false;

            out.flush();

            if (out.getStatus().failed())
                return false;
        }

        return temporary.overwriteTargetFileWithTemporary();
    }

    LoadResult load (const juce::File& file, OskelSynthAudioProcessor& processor)
    {
        // A patch is a few kilobytes; a huge file is something else and is not read into memory at all.
        if (file.getSize() > maxSizeInBytes)
            return LoadResult::tooLarge;

        juce::MemoryBlock stateBytes;

        if (! file.loadFileAsData (stateBytes))
            return LoadResult::unreadable;

        if (! processor.applyStateBytes (stateBytes.getData(), (int) stateBytes.getSize()))
            return LoadResult::rejected;

        return LoadResult::loaded;
    }
}
