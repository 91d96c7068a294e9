// The whole editor rendered at its first size while a chord sounds, kept as a PNG for a person to look at.
// Only a few regions are checked here; fonts differ between machines, so the picture is never compared whole.
#include "EditorTestSupport.h"

using namespace editor_test;

namespace
{
    juce::File testOutputFolder()
    {
        const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("OSKEL_TEST_OUTPUT", {});

        return fromEnvironment.isNotEmpty() ? juce::File (fromEnvironment)
                                            : juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("oskel-test-output");
    }

    int pixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::uint32 colour, int tolerance)
    {
        const juce::Colour target (colour);
        int count = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto pixel = image.getPixelAt (x, y);

                if (std::abs (pixel.getRed() - target.getRed()) <= tolerance
                    && std::abs (pixel.getGreen() - target.getGreen()) <= tolerance
                    && std::abs (pixel.getBlue() - target.getBlue()) <= tolerance)
                    ++count;
            }

        return count;
    }
}

TEST_F (EditorTest, RendersTheWholeWindowWithAChordSoundingIntoAPicture)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int blocksToRender = 40; // under half a second: the orbs have moved apart, the notes still sound

    processor.prepareToPlay (sampleRate, blockSize);

    for (auto note : { 48, 55, 60, 64, 67 })
        processor.keyboardState.noteOn (1, note, 0.8f);

    juce::AudioBuffer<float> buffer (2, blockSize);

    for (int i = 0; i < blocksToRender; ++i)
    {
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    const auto voices = processor.getVoiceSnapshots();
    EXPECT_EQ (std::count_if (voices.begin(), voices.end(), [] (const VoiceSnapshot& voice) { return voice.active; }), 5);

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    ASSERT_EQ (image.getWidth(), 1180);
    ASSERT_EQ (image.getHeight(), 790);

    auto folder = testOutputFolder();
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto file = folder.getChildFile ("editor-1180x790-chord.png");
    file.deleteFile();

    {
        juce::FileOutputStream stream (file);
        ASSERT_TRUE (stream.openedOk());
        juce::PNGImageFormat png;
        ASSERT_TRUE (png.writeImageToStream (image, stream));
    }

    const auto readBack = juce::ImageFileFormat::loadFrom (file);
    EXPECT_EQ (readBack.getWidth(), 1180);
    EXPECT_EQ (readBack.getHeight(), 790);

    // Regions of the worked layout: the title, a knob's mint arc and its bright value text, the orbit view.
    EXPECT_GT (pixelsNear (image, { 26, 13, 190, 33 }, 0xffedf4ff, 40), 300);
    EXPECT_GT (pixelsNear (image, { 261, 331, 110, 141 }, 0xff45d6b5, 30), 50);   // RESONANCE knob
    EXPECT_GT (pixelsNear (image, { 261, 451, 110, 21 }, 0xffedf4ff, 60), 10);    // its value text
    EXPECT_LT (pixelsNear (image, { 612, 86, 546, 552 }, backgroundColour, 2), 546 * 552 / 2); // the orbit panel

    RecordProperty ("picture", file.getFullPathName().toStdString());
    processor.releaseResources();
}
