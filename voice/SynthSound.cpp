/*
 * Answers both of JUCE's note-on checks with true, so neither filters notes.
 */
#include "voice/SynthSound.h"

bool SynthSound::appliesToNote (int)
{
    return true;
}

bool SynthSound::appliesToChannel (int)
{
    return true;
}
