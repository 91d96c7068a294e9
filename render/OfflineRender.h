#pragma once

#include "render/CommandLine.h"
#include "render/Score.h"
#include "render/WavOutput.h"

#include <atomic>
#include <functional>

class ParameterStore;
class SynthEngine;

/**
    Plays a score through the synth engine, block by block as a host would, into a WAV output.

    The engine is the app's and the plug-ins' own: its render call gets each block's MIDI at the events'
    exact samples. Rendering runs on the calling thread; nothing else touches the engine meanwhile.
*/
class OfflineRender
{
public:
    /** The longest auto tail after the last event: a sound still going by then (a pedal never lifted, a
        sustain with no note-off) is cut there, with a warning.
    */
    static constexpr double maxAutoTailSeconds = 60.0;

    /** With an auto tail, how long a binaural decoder may go on ringing (after its latency) once every voice
        is silent: its head-related filters last some milliseconds, and they end in exact zeros.
    */
    static constexpr double maxDecoderRingSeconds = 1.0;

    enum class Outcome
    {
        rendered,
        writeFailed, // the output refused samples; its finish() says why
        interrupted  // stopRequested was set
    };

    /** Progress: samples rendered so far, and the expected total (a guess while an auto tail decays). */
    using ProgressCallback = std::function<void (juce::int64 samplesDone, juce::int64 samplesExpected)>;

    OfflineRender (SynthEngine& engineToUse, const ParameterStore& patch, const CommandLine& options);

    /** Prepares the engine at the render's rate, block and channels, seeds the voices' noise, turns the
        listener's head as --listener says, and renders the whole score and its tail into the output; the
        TailRule says where the tail ends.
    */
    Outcome run (const Score& score, WavOutput& output, const ProgressCallback& progress,
                 const std::atomic<bool>& stopRequested);

    /** The most samples a render of the score with these options can write: the score, then the fixed tail
        or the auto tail's cap. The score's own limit bounds it; no render goes on past it.
    */
    static juce::int64 getLongestLength (const Score& score, const CommandLine& commandLine);

    /** Voices still sounding when the auto tail's cap cut the render (0 when nothing was cut). */
    int getNumVoicesCut() const noexcept { return voicesCut; }

private:
    int countSoundingVoices() const;

    SynthEngine& engine;
    const ParameterStore& patch;
    const CommandLine& options;
    int voicesCut = 0;
};
