// What the app and the plug-ins are made of: oskelsynth's entry point makes the processor with its window.
#include <gtest/gtest.h>

#include "editor/OskelSynthPlugin.h"

#include <memory>

TEST (ProcessorEntry, CreatePluginFilterMakesAnOskelSynthProcessorWithItsEditor)
{
    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());

    ASSERT_NE (created, nullptr);
    const auto* processor = dynamic_cast<OskelSynthAudioProcessor*> (created.get());
    ASSERT_NE (processor, nullptr);
    EXPECT_EQ (processor->getInstrument(), Instrument::oskelsynth);
    EXPECT_EQ (created->getParameters().size(), 17);

    ASSERT_TRUE (created->hasEditor());
    const std::unique_ptr<juce::AudioProcessorEditor> editor (created->createEditor());
    EXPECT_NE (dynamic_cast<OskelSynthAudioProcessorEditor*> (editor.get()), nullptr);
}
