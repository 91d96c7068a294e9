// How fast the synth renders at full polyphony, against the per-sample way of computing the same voice: 16 keys
// held down so all 16 voices sound, 48 kHz, stereo. For the default patch and for a heavy one (noise on, the
// cutoff sweeping all the time, high resonance), at blocks of 512 and of 64 samples, it times
//   - the per-sample path: the tests' reference model of a voice (tests/voice/ReferenceVoice.h), which makes
//     the maths-library calls per sample that a straightforward voice makes and here also publishes its
//     position and level every sample with atomic stores, as that voice did, rendering the same 16 notes;
//   - the synth itself, through processBlock, with its vector kernels on the best instruction set this
//     processor has, then forced to AVX2 and to SSE4 where the processor has those;
// and prints each as seconds of audio rendered per second of CPU time (the CPU time of the rendering thread
// alone; 1.0 would be one core fully busy in real time) and the synth's speed as a multiple of the per-sample
// path's.
//
// Each figure is the fastest of five rounds from fresh notes.
//
// Then the spatial outputs against the stereo output, in the same run and on the best kernels: the same 16
// notes through processBlock into an AmbiX order-3 bus (16 channels), binaural (order 3 decoded to two ears
// through the default HRTF set), and binaural with the listener's head turning once a second (the field turned
// against it every block), each as a ratio of its CPU time to the stereo path's; and what the turning adds, as a
// part of the stereo path's time.
//
// Last, touch: the same 16 notes, each on a channel of its own, once still, once with as many MIDI events of
// controllers the synth ignores (what splitting the render at the events costs by itself), and once with every
// note's channel pressure and slide (CC 74) moving every 5 ms, for the stereo and the AmbiX output, each as a
// ratio of its CPU time to the still notes'.
//
// Usage: RenderBenchmark [seconds of audio per round] [default|heavy|all] [kernels|outputs|touch|all] (default
// 3 s, every patch and every table). Build it in a Release tree.
#include "processor/OskelSynthAudioProcessor.h"
#include "spatial/BinauralDecoder.h"
#include "voice/ReferenceVoice.h"
#include "voice/VoiceKernels.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int numVoices = 16;

    // Sixteen keys three semitones apart (C1 to A5): every voice has its own pitch, so none is stolen.
    constexpr int lowestNote = 36;
    constexpr int noteSpacing = 3;
    constexpr juce::uint8 midiVelocity = 100;

    /** CPU time of the calling thread, in seconds: what the rendering costs, whatever other threads do. */
    double threadCpuSeconds()
    {
        timespec now {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
    }

    int blocksFor (double seconds, int blockSize)
    {
        return (int) std::ceil (seconds * sampleRate / blockSize);
    }

    struct BenchPatch
    {
        const char* name;
        std::function<void (OskelSynthAudioProcessor&)> apply;

        /** Audio rendered before the timing starts. The heavy patch starts timing at once, while its slow
            envelope (and with it the cutoff) is still moving.
        */
        double settleSeconds;
    };

    void setParameter (OskelSynthAudioProcessor& processor, const char* id, float plainValue)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    /** The processor's current parameter values, as the reference model takes them. */
    reference::Patch patchOf (OskelSynthAudioProcessor& processor)
    {
        const auto value = [&processor] (const char* id)
        {
            return processor.parameters.getRawParameterValue (id)->load();
        };

        reference::Patch patch;
        patch.waveform = juce::roundToInt (value ("waveform"));
        patch.waveform2 = juce::roundToInt (value ("waveform2"));
        patch.oscMix = value ("oscMix");
        patch.detune = value ("detune");
        patch.noise = value ("noise");
        patch.attack = value ("attack");
        patch.decay = value ("decay");
        patch.sustain = value ("sustain");
        patch.release = value ("release");
        patch.cutoff = value ("cutoff");
        patch.resonance = value ("resonance");
        patch.filterEnv = value ("filterEnv");
        patch.drive = value ("drive");
        patch.spread = value ("spread");
        patch.depth = value ("depth");
        patch.motion = value ("motion");
        patch.gain = value ("gain");
        return patch;
    }

    struct Measurement
    {
        double audioPerCpuSecond = 0.0;
        bool soundOk = false;
    };

    Measurement finish (double cpu, int numBlocks, int blockSize, float peak, bool allSounding)
    {
        const auto rendered = (double) numBlocks * blockSize / sampleRate;
        return { rendered / cpu, allSounding && std::isfinite (peak) && peak > 0.0f };
    }

    /** The 16 notes through the reference model, block by block into a cleared stereo buffer. */
    Measurement measurePerSample (const BenchPatch& benchPatch, int blockSize, double seconds)
    {
        const juce::ScopedNoDenormals noDenormals; // as processBlock renders
        auto processor = std::make_unique<OskelSynthAudioProcessor>();
        benchPatch.apply (*processor);
        const auto patch = patchOf (*processor);

        const auto ceiling = juce::jmin (20000.0f, (float) (0.49 * sampleRate));
        std::vector<reference::Voice> voices;
        std::vector<reference::Published> published ((size_t) numVoices);

        for (int i = 0; i < numVoices; ++i)
        {
            voices.emplace_back (i, sampleRate, ceiling);
            voices.back().setNoiseSeed (1234 + i);
            voices.back().startNote (lowestNote + noteSpacing * i, (float) midiVelocity / 127.0f, 8192);
        }

        juce::AudioBuffer<float> buffer (2, blockSize);
        const auto renderBlock = [&]
        {
            buffer.clear();

            for (size_t v = 0; v < voices.size(); ++v)
                voices[v].render (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize, patch, nullptr,
                                  nullptr, &published[v]);
        };

        for (int b = 0; b < blocksFor (benchPatch.settleSeconds, blockSize); ++b)
            renderBlock();

        const auto numBlocks = blocksFor (seconds, blockSize);
        const auto start = threadCpuSeconds();

        for (int b = 0; b < numBlocks; ++b)
            renderBlock();

        const auto cpu = threadCpuSeconds() - start;
        const auto allSounding =
            std::all_of (voices.begin(), voices.end(), [] (const auto& v) { return v.isSounding(); });
        return finish (cpu, numBlocks, blockSize, buffer.getMagnitude (0, blockSize), allSounding);
    }

    /** Keeps the fastest of a few rounds, each from fresh notes: on a shared machine a round that other work
        slowed down says nothing about the code.
    */
    void keepFastest (Measurement& best, const Measurement& round, int roundIndex)
    {
        if (roundIndex == 0)
        {
            best = round;
            return;
        }

        best.soundOk = best.soundOk && round.soundOk;
        best.audioPerCpuSecond = std::max (best.audioPerCpuSecond, round.audioPerCpuSecond);
    }

    int countSounding (const OskelSynthAudioProcessor& processor)
    {
        const auto voices = processor.getVoiceSnapshots();
        return (int) std::count_if (voices.begin(), voices.end(), [] (const VoiceSnapshot& v) { return v.active; });
    }

    /** How the processor's output is set up before it is prepared: the default stereo bus, or a spatial one. */
    using OutputSetup = std::function<bool (OskelSynthAudioProcessor&, int blockSize)>;

    /** How the notes are played: all on channel 1, or each on its own channel, with or without their
        channel's pressure and slide moving every 5 ms (all 16 channels at once, each its own value).
    */
    struct Touch
    {
        bool ownChannels = false;
        bool moving = false;
        bool ignoredInstead = false; // as many events, but controllers the synth ignores (CC 1 and CC 2)
    };

    constexpr int touchInterval = 240; // 5 ms at 48 kHz

    /** The pressure and slide messages of the samples [start, start + blockSize), as a triangle wave per channel. */
    void addTouch (juce::MidiBuffer& midi, juce::int64 start, int blockSize, bool ignoredInstead)
    {
        for (auto tick = (start + touchInterval - 1) / touchInterval * touchInterval; tick < start + blockSize;
             tick += touchInterval)
        {
            for (int channel = 1; channel <= numVoices; ++channel)
            {
                const auto phase = (int) ((tick / touchInterval + channel * 8) % 254);
                const auto value = phase < 127 ? phase : 253 - phase;
                const auto at = (int) (tick - start);
                midi.addEvent (ignoredInstead ? juce::MidiMessage::controllerEvent (channel, 1, value)
                                              : juce::MidiMessage::channelPressureChange (channel, value),
                               at);
                midi.addEvent (juce::MidiMessage::controllerEvent (channel, ignoredInstead ? 2 : 74, 127 - value), at);
            }
        }
    }

    /** The same 16 notes through the synth's processBlock, with whichever kernels are chosen now. */
    Measurement measureSynth (const BenchPatch& benchPatch, int blockSize, double seconds,
                              const OutputSetup& setUpOutput = {}, Touch touch = {}, double headTurnsPerSecond = 0.0)
    {
        auto processor = std::make_unique<OskelSynthAudioProcessor>();
        benchPatch.apply (*processor);

        if (setUpOutput != nullptr && ! setUpOutput (*processor, blockSize))
            return {};

        processor->prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), blockSize);
        juce::MidiBuffer midi;

        for (int i = 0; i < numVoices; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (touch.ownChannels ? i + 1 : 1, lowestNote + noteSpacing * i,
                                                      midiVelocity),
                           0);

        processor->processBlock (buffer, midi); // the note-ons
        midi.clear();

        for (int b = 1; b < blocksFor (benchPatch.settleSeconds, blockSize); ++b)
            processor->processBlock (buffer, midi);

        const auto numBlocks = blocksFor (seconds, blockSize);

        // Each block's MIDI is written before the clock starts, as a host's arrives: its cost is the host's.
        std::vector<juce::MidiBuffer> blockMidi (touch.moving ? (size_t) numBlocks : 0);

        for (size_t b = 0; b < blockMidi.size(); ++b)
            addTouch (blockMidi[b], (juce::int64) b * blockSize, blockSize, touch.ignoredInstead);

        const auto start = threadCpuSeconds();

        for (int b = 0; b < numBlocks; ++b)
        {
            // A listener turning the head round (yaw) with it tilted a little, a new orientation every block.
            if (headTurnsPerSecond > 0.0)
                processor->engine.setListenerOrientation (
                    (float) std::fmod ((double) b * blockSize / sampleRate * headTurnsPerSecond * 360.0, 360.0) - 180.0f,
                    10.0f, 5.0f);

            processor->processBlock (buffer, touch.moving ? blockMidi[(size_t) b] : midi);
        }

        const auto cpu = threadCpuSeconds() - start;
        return finish (cpu, numBlocks, blockSize, buffer.getMagnitude (0, blockSize),
                       countSounding (*processor) == numVoices);
    }
}

int main (int argc, char** argv)
{
    const auto seconds = argc > 1 ? std::max (1.0, std::atof (argv[1])) : 3.0;
    constexpr int rounds = 5;

    juce::ScopedJuceInitialiser_GUI runtime; // the parameter state's timer needs a message manager

    const std::vector<BenchPatch> patches {
        { "default", [] (OskelSynthAudioProcessor&) {}, 1.0 },
        { "heavy",
          [] (OskelSynthAudioProcessor& p)
          {
              // Noise on, and an envelope slow enough that the cutoff sweeps through every timed sample.
              setParameter (p, "noise", 0.5f);
              setParameter (p, "attack", 5.0f);
              setParameter (p, "decay", 5.0f);
              setParameter (p, "sustain", 0.2f);
              setParameter (p, "filterEnv", 1.0f);
              setParameter (p, "cutoff", 300.0f);
              setParameter (p, "resonance", 1.0f);
              setParameter (p, "drive", 12.0f);
              setParameter (p, "motion", 1.0f);
          },
          0.0 },
    };

    struct KernelChoice
    {
        voicekernels::InstructionSet set;
        const char* label;
    };

    const KernelChoice choices[] = { { voicekernels::InstructionSet::best, "native" },
                                     { voicekernels::InstructionSet::avx2, "forced" },
                                     { voicekernels::InstructionSet::sse4, "forced" } };

    std::printf (
        "render: %d voices, %.0f Hz, stereo, in s of audio per CPU s (fastest of %d rounds of %.1f s of audio)\n",
        numVoices, sampleRate, rounds, seconds);
    std::printf ("kernels: the instruction set the synth's vector kernels ran on (AVX3 is AVX-512), native or forced\n");
    std::printf ("%-8s %6s  %-16s %12s %12s %8s\n", "patch", "block", "kernels", "per-sample", "synth", "ratio");

    // Which patch and which table: "all" or nothing for every one.
    const juce::String onlyPatch = argc > 2 ? argv[2] : "all";
    const juce::String onlyTable = argc > 3 ? argv[3] : "all";

    const auto skipped = [&] (const char* table, const BenchPatch& patch)
    {
        return (onlyPatch != "all" && onlyPatch != patch.name) || (onlyTable != "all" && onlyTable != table);
    };

    auto allOk = true;

    for (const auto& patch : patches)
    {
        if (skipped ("kernels", patch))
            continue;

        for (const auto blockSize : { 512, 64 })
        {
            // Rounds take turns, so that the per-sample path and each set of kernels meet the same load.
            Measurement perSample;
            Measurement synth[std::size (choices)];
            bool available[std::size (choices)] {};
            juce::String kernels[std::size (choices)];

            for (int round = 0; round < rounds; ++round)
            {
                keepFastest (perSample, measurePerSample (patch, blockSize, seconds), round);

                for (size_t c = 0; c < std::size (choices); ++c)
                {
                    available[c] = voicekernels::useInstructionSet (choices[c].set);

                    if (! available[c])
                        continue;

                    kernels[c] = juce::String (voicekernels::instructionSetName()) + " " + choices[c].label;
                    keepFastest (synth[c], measureSynth (patch, blockSize, seconds), round);
                }
            }

            allOk = allOk && perSample.soundOk;

            for (size_t c = 0; c < std::size (choices); ++c)
            {
                if (! available[c])
                {
                    std::printf ("%-8s %6d  %-16s (not on this processor)\n", patch.name, blockSize, "");
                    continue;
                }

                allOk = allOk && synth[c].soundOk;
                std::printf ("%-8s %6d  %-16s %12.1f %12.1f %7.2fx%s\n", patch.name, blockSize, kernels[c].toRawUTF8(),
                             perSample.audioPerCpuSecond, synth[c].audioPerCpuSecond,
                             synth[c].audioPerCpuSecond / perSample.audioPerCpuSecond,
                             synth[c].soundOk ? "" : "  (NOT all voices sounding)");
            }
        }
    }

    voicekernels::useInstructionSet (voicekernels::InstructionSet::best);

    // The spatial outputs, as ratios to the stereo path measured in the same rounds.
    struct Output
    {
        const char* name;
        OutputSetup setUp;
    };

    const auto ambisonicBus = [] (OskelSynthAudioProcessor& p, int)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (juce::AudioChannelSet::ambisonic (3));
        return p.setBusesLayout (layout);
    };

    const auto binauralDecoder = [] (OskelSynthAudioProcessor& p, int blockSize)
    {
        juce::String error;
        auto decoder = BinauralDecoder::create (BinauralDecoder::defaultSofaFile(),
                                                { sampleRate, (juce::uint32) blockSize, 2 }, error);

        if (decoder == nullptr)
        {
            std::printf ("binaural: %s\n", error.toRawUTF8());
            return false;
        }

        p.setBinauralDecoder (std::move (decoder));
        return true;
    };

    const Output outputs[] { { "stereo", {} }, { "ambix3", ambisonicBus }, { "binaural", binauralDecoder },
                             { "turning", binauralDecoder } }; // binaural with the head turning once a second

    std::printf ("\nspatial outputs on %s kernels: s of audio per CPU s, and CPU time as a multiple of stereo's\n",
                 voicekernels::instructionSetName());
    std::printf ("%-8s %6s  %-10s %12s %8s\n", "patch", "block", "output", "synth", "cost");

    for (const auto& patch : patches)
    {
        if (skipped ("outputs", patch))
            continue;

        for (const auto blockSize : { 512, 64 })
        {
            Measurement measured[std::size (outputs)];

            for (int round = 0; round < rounds; ++round)
                for (size_t o = 0; o < std::size (outputs); ++o)
                    keepFastest (measured[o], measureSynth (patch, blockSize, seconds, outputs[o].setUp, {},
                                                            std::string (outputs[o].name) == "turning" ? 1.0 : 0.0),
                                 round);

            for (size_t o = 0; o < std::size (outputs); ++o)
            {
                if (measured[o].audioPerCpuSecond <= 0.0)
                {
                    std::printf ("%-8s %6d  %-10s (not available)\n", patch.name, blockSize, outputs[o].name);
                    continue;
                }

                allOk = allOk && measured[o].soundOk;
                std::printf ("%-8s %6d  %-10s %12.1f %7.2fx%s\n", patch.name, blockSize, outputs[o].name,
                             measured[o].audioPerCpuSecond,
                             measured[0].audioPerCpuSecond / measured[o].audioPerCpuSecond,
                             measured[o].soundOk ? "" : "  (NOT all voices sounding)");
            }

            // What turning the field against the head adds, as a part of the stereo path's time.
            if (measured[3].audioPerCpuSecond > 0.0 && measured[2].audioPerCpuSecond > 0.0)
                std::printf ("%-8s %6d  %-10s %+20.2fx of stereo\n", patch.name, blockSize, "rotation",
                             measured[0].audioPerCpuSecond / measured[3].audioPerCpuSecond
                                 - measured[0].audioPerCpuSecond / measured[2].audioPerCpuSecond);
        }
    }

    // Touch: the cost of pressure and slide moving on every note, against the same notes played still.
    std::printf ("\ntouch on %s kernels: 16 notes on 16 channels, pressure and slide moving every 5 ms, against "
                 "the same notes still\n", voicekernels::instructionSetName());
    std::printf ("(events: as many MIDI events, of controllers the synth ignores: what splitting the blocks at them "
                 "costs)\n");
    std::printf ("%-8s %6s  %-10s %12s %12s %12s %8s %8s\n", "patch", "block", "output", "still", "events", "moving",
                 "events", "moving");

    for (const auto& patch : patches)
    {
        if (skipped ("touch", patch))
            continue;

        for (const auto blockSize : { 512, 64 })
        {
            for (size_t o = 0; o < 2; ++o) // stereo, ambix3
            {
                Measurement still, events, moving;

                for (int round = 0; round < rounds; ++round)
                {
                    keepFastest (still, measureSynth (patch, blockSize, seconds, outputs[o].setUp, { true, false }), round);
                    keepFastest (events, measureSynth (patch, blockSize, seconds, outputs[o].setUp, { true, true, true }),
                                 round);
                    keepFastest (moving, measureSynth (patch, blockSize, seconds, outputs[o].setUp, { true, true }), round);
                }

                allOk = allOk && still.soundOk && events.soundOk && moving.soundOk;
                std::printf ("%-8s %6d  %-10s %12.1f %12.1f %12.1f %7.2fx %7.2fx%s\n", patch.name, blockSize,
                             outputs[o].name, still.audioPerCpuSecond, events.audioPerCpuSecond,
                             moving.audioPerCpuSecond, still.audioPerCpuSecond / events.audioPerCpuSecond,
                             still.audioPerCpuSecond / moving.audioPerCpuSecond,
                             still.soundOk && events.soundOk && moving.soundOk ? "" : "  (NOT all voices sounding)");
            }
        }
    }

    return allOk ? 0 : 1;
}
