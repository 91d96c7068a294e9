// The binaural decoder on the audio thread: every call of process() and reset(), at every host block size we meet,
// touches neither the heap nor any mutex (FFTW's transforms run from plans made in create()).

#include <gtest/gtest.h>

#include "rt/AudioThreadWatch.h"
#include "spatial/BinauralDecoder.h"

#include <vector>

TEST (BinauralDecoderRealtime, ProcessAndResetNeverTouchTheHeapOrAMutex)
{
    juce::String error;
    auto decoder = BinauralDecoder::create (BinauralDecoder::defaultSofaFile(), { 48000.0, 1024, 2 }, error);
    ASSERT_NE (decoder, nullptr) << error;

    std::vector<std::vector<float>> ambix (16, std::vector<float> (1024));
    juce::Random random (3);
    for (auto& channel : ambix)
        for (auto& s : channel)
            s = random.nextFloat() - 0.5f;

    const float* in[16];
    for (size_t ch = 0; ch < 16; ++ch)
        in[ch] = ambix[ch].data();
    std::vector<float> left (1024), right (1024);

    audioThreadWatch::reset();
    audioThreadWatch::begin();
    for (const auto block : { 1, 17, 64, 255, 256, 257, 512, 1024, 0, 999 })
        for (int i = 0; i < 20; ++i)
            decoder->process (in, left.data(), right.data(), block);
    decoder->reset();
    decoder->process (in, left.data(), right.data(), 1024);
    audioThreadWatch::end();

    const auto counts = audioThreadWatch::counts();
    EXPECT_EQ (counts.allocationsAndFrees(), 0);
    EXPECT_EQ (counts.mutexLocks + counts.mutexTryLocks, 0);

    // And it did play: the loop above went through many convolution blocks.
    double energy = 0.0;
    for (auto s : left)
        energy += (double) s * s;
    EXPECT_GT (energy, 0.0);
}
