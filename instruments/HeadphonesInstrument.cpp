// Oskel Synth Headphones: the voices binaural, through the listener's HRTF, as app, VST3 and LV2.
#include "editor/OskelSynthPlugin.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OskelSynthPlugin (Instrument::headphones);
}
