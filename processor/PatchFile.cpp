#include "processor/PatchFile.h"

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

        return target.replaceWithData (stateBytes.getData(), stateBytes.getSize());
    }
}
