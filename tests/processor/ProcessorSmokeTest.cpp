/*
 * Checks that a processor can be constructed unprepared and reports its name.
 */
#include <gtest/gtest.h>

#include "processor/OskelSynthAudioProcessor.h"

TEST (ProcessorSmoke, ReportsItsName)
{
    OskelSynthAudioProcessor processor;
    EXPECT_EQ (processor.getName(), juce::String ("oskelsynth"));
}
