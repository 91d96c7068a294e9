// A render is a function of its inputs: the same file, patch, options and seed give the same bytes; the seed
// moves the noise and nothing else.
#include <gtest/gtest.h>

#include "RenderToolSupport.h"

using namespace RenderToolSupport;

namespace
{
    juce::MemoryBlock render (const ScratchFolder& scratch, const juce::File& midi, const juce::String& noise,
                              const juce::String& seed, const juce::String& space = "stereo")
    {
        const auto wav = scratch.file ("noise " + noise + " seed " + seed + " " + space + ".wav");
        const auto run = runTool ({ midi.getFullPathName(), "-o", wav.getFullPathName(), "--set", "noise=" + noise,
                                    "--seed", seed, "--tail", "0.2", "--quiet", "--space", space });
        EXPECT_EQ (run.exitCode, 0) << run.err;

        juce::MemoryBlock bytes;
        wav.loadFileAsData (bytes);
        EXPECT_GT (bytes.getSize(), 44u);
        return bytes;
    }
}

TEST (RenderDeterminism, SameSeedGivesTheSameBytesAndAnotherSeedChangesOnlyTheNoise)
{
    ScratchFolder scratch;
    const auto midi = scratch.file ("chord.mid");

    // A chord with a stolen voice and a pedal-free release: several voices, each with its own noise.
    writeMidiFile (midi, 480, { { 0, 500000 } },
                   { { 48, 0, 480 }, { 55, 0, 480 }, { 64, 120, 600 }, { 67, 240, 720 }, { 48, 600, 960 } });

    const auto first = render (scratch, midi, "0.5", "7");
    const auto again = render (scratch, midi, "0.5", "7");
    const auto otherSeed = render (scratch, midi, "0.5", "8");

    EXPECT_TRUE (first == again);
    EXPECT_EQ (first.getSize(), otherSeed.getSize());
    EXPECT_FALSE (first == otherSeed);

    // Without noise the seed has nothing to move.
    EXPECT_TRUE (render (scratch, midi, "0", "7") == render (scratch, midi, "0", "8"));
}

// Each run is a process of its own: nothing the binaural decoder chooses at run time (such as an FFT algorithm
// picked by timing it) may change the bytes.
TEST (RenderDeterminism, BinauralRendersRepeatToTheByte)
{
    ScratchFolder scratch;
    const auto midi = scratch.file ("chord.mid");
    writeMidiFile (midi, 480, { { 0, 500000 } }, { { 48, 0, 480 }, { 55, 0, 480 }, { 64, 120, 600 } });

    const auto first = render (scratch, midi, "0.5", "7", "binaural");
    scratch.file ("noise 0.5 seed 7 binaural.wav").deleteFile();
    EXPECT_TRUE (first == render (scratch, midi, "0.5", "7", "binaural"));
}
