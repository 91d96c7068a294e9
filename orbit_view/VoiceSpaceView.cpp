#include "orbit_view/VoiceSpaceView.h"

#include "processor/OskelSynthAudioProcessor.h"

VoiceSpaceView::VoiceSpaceView (OskelSynthAudioProcessor& p)
    : processor (p)
{
    setOpaque (false);
    startTimer (33);
}

VoiceSpaceView::~VoiceSpaceView() = default;

void VoiceSpaceView::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff121a27));
}

void VoiceSpaceView::timerCallback()
{
    repaint();
}
