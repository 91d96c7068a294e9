#pragma once

/** A plain copy of what one voice publishes for the orbit view. Each field was current when it was read,
    but the set may span a few samples of one block: the audio thread keeps writing while we copy.
*/
struct VoiceSnapshot
{
    int voiceIndex = -1;
    bool active = false;
    bool held = false;
    int noteNumber = -1;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float level = 0.0f;
};
