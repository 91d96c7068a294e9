// When a render stops after its score, asked of the tail rule alone: no engine and no audio, only the
// positions, voice counts and block silences a render would feed it, and where it says stop.
#include <gtest/gtest.h>

#include "render/TailRule.h"

#include <algorithm>
#include <limits>
#include <string>

namespace
{
    using Decision = TailRule::Decision;

    /** What a render would report at each block boundary. Voices sound until voicesSilentAt (as played); the
        engine's output is exact zeros in every block that starts at or after outputSilentFrom; the score's
        last played event is at lastEvent, and has gone to the engine once a block has passed it.
    */
    struct Sound
    {
        juce::int64 voicesSilentAt;
        juce::int64 outputSilentFrom;
        juce::int64 lastEvent;
    };

    struct Ending
    {
        juce::int64 position = -1;
        Decision decision = Decision::renderBlock;
    };

    /** Drives the rule block by block as the render does, and says where and how it stopped. */
    Ending drive (const TailRule::Settings& settings, int blockSize, const Sound& sound)
    {
        // Far more blocks than any case here needs: a rule that never stops fails instead of hanging.
        constexpr int maxBlocks = 1000000;
        TailRule rule (settings);
        juce::int64 position = 0;

        for (int block = 0; block < maxBlocks; ++block)
        {
            const auto voices = position < sound.voicesSilentAt ? 3 : 0;
            const auto decision = rule.decide (position, voices, sound.lastEvent < position);

            if (decision != Decision::renderBlock)
                return { position, decision };

            const auto end = rule.getBlockEnd (position, blockSize);

            if (end <= position || end > position + blockSize)
            {
                ADD_FAILURE() << "block from " << position << " ends at " << end;
                return {};
            }

            if (rule.listensForSilence())
                rule.blockRendered (position >= sound.outputSilentFrom);

            position = end;
        }

        ADD_FAILURE() << "no stop after " << maxBlocks << " blocks";
        return {};
    }

    const char* nameOf (Decision decision)
    {
        switch (decision)
        {
            case Decision::renderBlock: return "renderBlock";
            case Decision::stop: return "stop";
            case Decision::cutAtCap: return "cutAtCap";
        }

        return "?";
    }

    TailRule::Settings fixedTail (juce::int64 scoreEnd, juce::int64 tailSamples, juce::int64 latency)
    {
        TailRule::Settings settings;
        settings.scoreEnd = scoreEnd;
        settings.automatic = false;
        settings.tailSamples = tailSamples;
        settings.latency = latency;
        settings.decoderRings = latency > 0;
        settings.maxDecoderRing = 48000;
        return settings;
    }

    TailRule::Settings autoTail (juce::int64 scoreEnd, juce::int64 capSamples)
    {
        TailRule::Settings settings;
        settings.scoreEnd = scoreEnd;
        settings.automatic = true;
        settings.tailSamples = capSamples;
        return settings;
    }

    /** An auto tail through a binaural decoder that hears latency samples late and may ring maxRing more. */
    TailRule::Settings autoTailThroughDecoder (juce::int64 scoreEnd, juce::int64 capSamples, juce::int64 latency,
                                               juce::int64 maxRing)
    {
        auto settings = autoTail (scoreEnd, capSamples);
        settings.latency = latency;
        settings.decoderRings = true;
        settings.maxDecoderRing = maxRing;
        return settings;
    }
}

TEST (TailRule, FixedTailEndsItsLengthAfterTheScoreWhateverStillSounds)
{
    struct Case
    {
        const char* what;
        juce::int64 scoreEnd, tailSamples, latency;
        int blockSize;
        Sound sound;
    };

    constexpr auto never = std::numeric_limits<juce::int64>::max();

    // clang-format off
    const Case cases[] {
        { "2 s at 48 kHz, voices ringing on", 48000, 96000,   0, 512, { never, never, 48000 } },
        { "voices silent long before the end", 48000, 96000,  0, 512, { 1000, 1000, 40000 } },
        { "no tail at all",                   1000,      0,   0,  64, { never, never, 1000 } },
        { "empty score, 0.5 s",                  0,  24000,   0, 512, { 0, 0, -1 } },
        { "odd block of 37",                  4999,   4801,   0,  37, { never, never, 4999 } },
        { "through a 256-sample decoder",    48000,  96000, 256, 512, { 50000, 50300, 48000 } },
        { "block of 1",                        100,     50,   7,   1, { never, never, 100 } },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto ending = drive (fixedTail (c.scoreEnd, c.tailSamples, c.latency), c.blockSize, c.sound);

        // The engine plays the latency on top, which the file drops from its start.
        EXPECT_EQ (ending.position, c.scoreEnd + c.tailSamples + c.latency);
        EXPECT_STREQ (nameOf (ending.decision), nameOf (Decision::stop));
    }
}

TEST (TailRule, AutoTailEndsAtTheFirstBlockBoundaryWithNoVoiceOrAtItsCap)
{
    struct Case
    {
        const char* what;
        juce::int64 scoreEnd, cap;
        int blockSize;
        Sound sound;
    };

    constexpr auto never = std::numeric_limits<juce::int64>::max();

    // clang-format off
    const Case cases[] {
        { "voices die 500 samples in",           1000, 48000, 512, { 1500, 1500, 999 } },
        { "voices die on a block boundary",      1000, 48000, 512, { 1512, 1512, 999 } },
        { "silent before the score ends",        1000, 48000, 512, { 200, 200, 900 } },
        { "an event on the score's last sample", 1000, 48000, 512, { 0, 0, 1000 } },
        { "block of 1 ends on the sample",       1000, 48000,   1, { 1733, 1733, 999 } },
        { "block of 37",                         4999, 48000,  37, { 9000, 9000, 4999 } },
        { "a pedal never lifted",                1000, 48000, 512, { never, never, 999 } },
        { "voices die just past the cap",        1000,  2000, 512, { 3001, 3001, 999 } },
        { "voices die on the cap",               1000,  2000, 512, { 3000, 3000, 999 } },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto ending = drive (autoTail (c.scoreEnd, c.cap), c.blockSize, c.sound);

        // Blocks run from the score's end in whole block sizes; the rule may stop at the first boundary where
        // no voice sounds and the last event has been played (past its sample), but never before the score's
        // end nor after the cap, where what still sounds is cut.
        const auto mayStopFrom = std::max ({ c.scoreEnd, c.sound.voicesSilentAt, c.sound.lastEvent + 1 });
        const auto capEnd = c.scoreEnd + c.cap;

        if (mayStopFrom > capEnd)
        {
            EXPECT_EQ (ending.position, capEnd);
            EXPECT_STREQ (nameOf (ending.decision), nameOf (Decision::cutAtCap));
        }
        else
        {
            const auto blocksAfterScore = (mayStopFrom - c.scoreEnd + c.blockSize - 1) / c.blockSize;
            EXPECT_EQ (ending.position, std::min (capEnd, c.scoreEnd + blocksAfterScore * c.blockSize));
            EXPECT_STREQ (nameOf (ending.decision), nameOf (Decision::stop));
        }
    }
}

TEST (TailRule, ThroughADecoderAutoTailWaitsOutItsLatencyAndItsRing)
{
    // Score ends at 1000; the decoder hears 250 samples late and may ring 1000 more; blocks of 100. From the
    // score's end the blocks end at 1100 and 1200, at 1250 (where the score's end comes back from the
    // decoder), then every 100 samples: 1350, 1450, ... The tail's cap is 10000, plus the latency.
    const auto settings = autoTailThroughDecoder (1000, 10000, 250, 1000);
    constexpr int blockSize = 100;
    constexpr auto never = std::numeric_limits<juce::int64>::max();

    struct Case
    {
        const char* what;
        Sound sound;
        juce::int64 expectedEnd;
        Decision expectedDecision;
    };

    // clang-format off
    const Case cases[] {
        // Voices silent from the score's end (1000): the latency runs to 1250, but the block 1250-1350 still
        // rings; 1350-1450 is zeros.
        { "decoder rings out after its latency", { 1000, 1300, 900 }, 1450, Decision::stop },

        // Silent from the start: nothing to hear, but the latency is waited out all the same.
        { "nothing ever sounded",                { 0, 0, 900 },       1250, Decision::stop },

        // Voices fall silent at 1420, first seen at the boundary 1450; the decoder has heard it all by 1700.
        // The first boundary from then on that follows a block of zeros (1650-1750) is 1750.
        { "voices die in the tail",              { 1420, 1600, 900 }, 1750, Decision::stop },

        // Output that never falls to exact zeros: silent voices at 1000, latency to 1250, ring to 2250.
        { "a ring that never ends in zeros",     { 1000, never, 900 }, 2250, Decision::stop },

        // Voices that never stop: the cap at 11000, plus the latency.
        { "a pedal never lifted",                { never, never, 900 }, 11250, Decision::cutAtCap },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto ending = drive (settings, blockSize, c.sound);
        EXPECT_EQ (ending.position, c.expectedEnd);
        EXPECT_STREQ (nameOf (ending.decision), nameOf (c.expectedDecision));
    }
}

TEST (TailRule, NothingStopsBeforeTheScoresLastEvent)
{
    // A score that falls silent between notes: no voice, every event so far played, and still no stop.
    for (const auto& settings :
         { autoTail (48000, 48000), fixedTail (48000, 0, 0), autoTailThroughDecoder (48000, 48000, 256, 48000) })
    {
        TailRule rule (settings);

        for (const juce::int64 position : { 0, 1, 512, 24000, 47999 })
        {
            SCOPED_TRACE (position);
            EXPECT_STREQ (nameOf (rule.decide (position, 0, true)), nameOf (Decision::renderBlock));
        }
    }
}

TEST (TailRule, BlocksNeverStraddleTheScoresEndItsReturnFromTheDecoderOrTheTailsEnd)
{
    struct Case
    {
        juce::int64 position;
        int blockSize;
        juce::int64 expectedEnd;
    };

    // Score end 1000, latency 250 (the score's end comes back at 1250), tail 500: the last block ends at 1750.
    // clang-format off
    const Case cases[] {
        { 0,    512, 512 },
        { 512,  512, 1000 },  // cut at the score's end
        { 999,    1, 1000 },
        { 1000, 512, 1250 },  // cut where the score's end comes back
        { 1100, 100, 1200 },
        { 1200, 100, 1250 },
        { 1250, 512, 1750 },  // cut at the tail's end
        { 1700, 100, 1750 },
        { 1300, 100, 1400 },
    };
    // clang-format on

    const TailRule rule (autoTailThroughDecoder (1000, 500, 250, 48000));

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("block of " + std::to_string (c.blockSize) + " from " + std::to_string (c.position));
        EXPECT_EQ (rule.getBlockEnd (c.position, c.blockSize), c.expectedEnd);
    }

    // Without a latency the tail's blocks run straight on from the score's end.
    const TailRule plain (autoTail (1000, 500));
    EXPECT_EQ (plain.getBlockEnd (1000, 256), 1256);
    EXPECT_EQ (plain.getBlockEnd (1488, 512), 1500);
}

TEST (TailRule, OnlyAnAutoTailsSoundAfterTheScoreMayBeTrimmed)
{
    // A block lands in the file latency samples before it is played; only what lands after the score's end
    // (1000) is trimmable, and only by an auto tail.
    const TailRule decoded (autoTailThroughDecoder (1000, 48000, 250, 48000));
    EXPECT_FALSE (decoded.isTrimmable (0));
    EXPECT_FALSE (decoded.isTrimmable (1000));
    EXPECT_FALSE (decoded.isTrimmable (1249));
    EXPECT_TRUE (decoded.isTrimmable (1250));

    const TailRule plain (autoTail (1000, 48000));
    EXPECT_FALSE (plain.isTrimmable (999));
    EXPECT_TRUE (plain.isTrimmable (1000));

    const TailRule fixed (fixedTail (1000, 48000, 0));
    EXPECT_FALSE (fixed.isTrimmable (1000));
    EXPECT_FALSE (fixed.isTrimmable (40000));
}

TEST (TailRule, OnlyAnAutoTailThroughADecoderListensForSilentBlocks)
{
    EXPECT_TRUE (TailRule (autoTailThroughDecoder (1000, 48000, 250, 48000)).listensForSilence());
    EXPECT_FALSE (TailRule (autoTail (1000, 48000)).listensForSilence());
    EXPECT_FALSE (TailRule (fixedTail (1000, 48000, 250)).listensForSilence());
}
