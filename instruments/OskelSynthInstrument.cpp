// oskelsynth: the stereo pan, as app, VST3 and LV2.
#include "editor/OskelSynthPlugin.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OskelSynthPlugin (Instrument::oskelsynth);
}
