// Oskel Synth AmbiX: the voices' sound field as AmbiX (order 3 unless the host asks for less), as app, VST3
// and LV2.
#include "editor/OskelSynthPlugin.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OskelSynthPlugin (Instrument::ambix);
}
