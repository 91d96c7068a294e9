#pragma once

#include <juce_core/juce_core.h>

/**
    How long a render goes on after its score's last event: the tail.

    A fixed tail runs exactly its length after the score's end, whatever still sounds. An auto tail ends at the
    first block boundary after the score's end where no voice sounds and every event has been played (a note
    struck on the score's last sample under the sustain pedal sounds on in the tail), and at the latest at its
    cap, where whatever still sounds is cut.

    A binaural decoder hears everything `latency` samples late and then rings out through its head-related
    filters, which end in exact zeros. With one, an auto tail ends once the voices have fallen silent, the
    decoder has had its latency to hear the last of them and the block it gave back was all zeros; or, should
    its output never fall to zeros, a ring's length after that.

    Positions count the samples the engine has played. What it plays at t it gives back at t + latency,
    and the file drops the first `latency` samples it gives back, so the sound of t lands at t in the file.

    The render drives it on its own thread, block by block:
      1. decide (position, ...) before each block; anything but renderBlock ends the render there.
      2. getBlockEnd (position, blockSize): where that block must end. A block never straddles the score's end,
         the moment the engine gives the score's end back, nor the tail's end, so the rule can always stop
         the render where it means to, between two blocks.
      3. blockRendered (silent) once the block is played, when listensForSilence(); the rule asks for no block
         levels otherwise.
    It holds no buffers and allocates nothing.
*/
class TailRule
{
public:
    struct Settings
    {
        juce::int64 scoreEnd = 0;       // the sample of the score's last event
        bool automatic = true;          // an auto tail; otherwise a fixed one
        juce::int64 tailSamples = 0;    // a fixed tail's length, or an auto tail's cap
        juce::int64 latency = 0;        // how late the engine's output comes; 0 without a decoder
        bool decoderRings = false;      // a binaural decoder rings on after the voices
        juce::int64 maxDecoderRing = 0; // how long it may, once it has heard the last of them
    };

    enum class Decision
    {
        renderBlock,
        stop,    // the tail is complete: a fixed tail's length, or an auto tail's sound has died away
        cutAtCap // an auto tail reached its cap; the voices still sounding are cut there
    };

    explicit TailRule (const Settings& settingsToUse) noexcept
        : settings (settingsToUse),
          tailEnd (settingsToUse.scoreEnd + settingsToUse.tailSamples)
    {
    }

    /** Before the block that starts at position: whether to play it. soundingVoices matters only to an auto
        tail; allEventsPlayed says whether every event of the score has gone to the engine.
    */
    Decision decide (juce::int64 position, int soundingVoices, bool allEventsPlayed) noexcept
    {
        if (position < settings.scoreEnd)
            return Decision::renderBlock;

        if (settings.automatic && soundingVoices == 0)
        {
            if (! settings.decoderRings)
            {
                if (allEventsPlayed)
                    return Decision::stop;
            }
            else
            {
                // Counted from the first boundary after the score's end without a voice, and never again.
                // (The latency is more than a sample, so by then the last sample's events have been played.)
                if (silentSince < 0)
                    silentSince = position;

                const auto heardItAll = allEventsPlayed && position >= silentSince + settings.latency;

                if ((heardItAll && lastBlockSilent)
                    || position >= silentSince + settings.latency + settings.maxDecoderRing)
                    return Decision::stop;
            }
        }

        if (position >= tailEnd + settings.latency)
            return settings.automatic ? Decision::cutAtCap : Decision::stop;

        return Decision::renderBlock;
    }

    /** Where the block that starts at position ends: at most blockSize samples on, and never past the score's
        end, the moment the engine gives the score's end back (latency samples later), nor the tail's end.
    */
    juce::int64 getBlockEnd (juce::int64 position, int blockSize) const noexcept
    {
        const auto scoreEndHeard = settings.scoreEnd + settings.latency;
        auto end = position < settings.scoreEnd ? juce::jmin (settings.scoreEnd, position + blockSize)
                                                : juce::jmin (tailEnd + settings.latency, position + blockSize);

        if (position < scoreEndHeard)
            end = juce::jmin (end, scoreEndHeard);

        return end;
    }

    /** Whether the block that starts at position lands wholly after the score's end in the file, where an auto
        tail may drop the silence it ends on.
    */
    bool isTrimmable (juce::int64 position) const noexcept
    {
        return settings.automatic && position - settings.latency >= settings.scoreEnd;
    }

    /** Whether the rule needs blockRendered after each block: only to hear a decoder ring out. */
    bool listensForSilence() const noexcept { return settings.automatic && settings.decoderRings; }

    /** After each block, when listensForSilence(): whether all it gave back, every channel, was exact zeros. */
    void blockRendered (bool silent) noexcept { lastBlockSilent = silent; }

private:
    const Settings settings;
    const juce::int64 tailEnd; // where the file ends at the latest; the engine plays latency samples more
    juce::int64 silentSince = -1;
    bool lastBlockSilent = false;
};
