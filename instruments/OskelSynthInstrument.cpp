// oskelsynth: the stereo pan, as app, VST3 and LV2.
#include "processor/OskelSynthAudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OskelSynthAudioProcessor (Instrument::oskelsynth);
}
