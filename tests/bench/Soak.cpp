// A long night at the synth, compressed: random playing rendered offline, as fast as the machine allows, for a
// given length of playing. Notes, pedal, pitch wheel, knobs, presets, random patches, and the orbit view grabbing,
// dragging and dropping voices. After every 30 s of playing everything lets go, and the voices must all fall
// silent within the release the envelope promises. Prints what it rendered, the peak level, stuck voices,
// non-finite and subnormal samples and the peak memory.
//
// Usage: Soak [seconds of playing] (default 600). scripts/soak builds a Release tree and runs it.
#include "processor/OskelSynthAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sys/resource.h>
#include <utility>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int maxBlockSize = 1024;
    constexpr int numVoices = 16;
    constexpr double phraseSeconds = 30.0;   // playing between two moments when everything lets go
    constexpr double slackSeconds = 1.0;     // beyond the promised release before a voice counts as stuck
    constexpr double longestWaitSeconds = 60.0; // a release slower than this (tiny sustain) is waited for this long
    constexpr float levelTolerance = 1.0e-3f;
    constexpr double notesPerSecond = 12.0;
    constexpr double knobMovesPerSecond = 4.0;

    long peakMemoryKilobytes()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    }

    bool happens (juce::Random& random, double perSecond, int numSamples)
    {
        return random.nextDouble() < perSecond * numSamples / sampleRate;
    }

    struct Totals
    {
        juce::int64 samplesRendered = 0;        // all of it, the waits after letting go included
        juce::int64 samplesPlayed = 0;          // the phrases alone
        float peakLevel = 0.0f;
        juce::int64 nonFiniteSamples = 0;
        juce::int64 subnormalSamples = 0;
        int stuckVoices = 0;
        int slowReleasesStillFalling = 0;
        int notesPlayed = 0;
        int grabs = 0;
        int phrases = 0;
    };

    class Player
    {
    public:
        explicit Player (juce::int64 seed) : random (seed)
        {
            processor.prepareToPlay (sampleRate, maxBlockSize);
            midi.ensureSize (4096);
        }

        void playPhrase (juce::int64 samples)
        {
            for (juce::int64 done = 0; done < samples;)
            {
                // Hosts change block sizes; from a single sample up to the largest the processor was promised.
                const auto blockSize = 1 + random.nextInt (random.nextInt (8) == 0 ? 16 : maxBlockSize);
                play (blockSize);
                render (blockSize);
                done += blockSize;
                totals.samplesPlayed += blockSize;
            }
        }

        /** Lets go of every key, the pedal and the held voice, then waits out the promised release (at most a
            minute, plus a second). A voice still sounding after that is stuck, unless its release is slower than the wait and
            its level is no higher than that release can have left by now.
        */
        void letGoAndCheck()
        {
            for (const auto& [channel, note] : notesDown)
                midi.addEvent (juce::MidiMessage::noteOff (channel, note), 0);

            notesDown.clear();
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 0);
            midi.addEvent (juce::MidiMessage::controllerEvent (2, 64, 0), 0);

            if (heldVoice >= 0)
                processor.dropVoice (heldVoice);

            heldVoice = -1;

            // The envelope never exceeds 1, so at its current rate a release takes at most release / sustain.
            const auto release = (double) processor.parameters.getRawParameterValue ("release")->load();
            const auto sustain = (double) processor.parameters.getRawParameterValue ("sustain")->load();
            const auto promised = sustain > 0.0 ? release / sustain : 0.0;
            const auto wait = juce::jmin (promised, longestWaitSeconds) + slackSeconds;

            for (juce::int64 done = 0; done < (juce::int64) (wait * sampleRate);)
            {
                render (maxBlockSize);
                done += maxBlockSize;
            }

            // The release falls at sustain / release per second from at most 1, so after waiting w seconds a
            // voice's level (envelope times velocity) is at most 1 - w / promised.
            const auto waited = wait - slackSeconds;
            const auto mostLevelLeft = promised > waited ? (float) (1.0 - waited / promised) : 0.0f;

            for (const auto& snapshot : processor.getVoiceSnapshots())
            {
                if (! snapshot.active)
                    continue;

                if (promised > waited && snapshot.level <= mostLevelLeft + levelTolerance)
                {
                    ++totals.slowReleasesStillFalling;
                }
                else
                {
                    ++totals.stuckVoices;
                    std::printf ("stuck: voice %d, note %d, level %g after %.1f s (release %.3f s, sustain %.3f, at most %g left)\n",
                                 snapshot.voiceIndex, snapshot.noteNumber, (double) snapshot.level, wait, release, sustain,
                                 (double) mostLevelLeft);
                }
            }

            // A glacial release left over simply goes on sounding into the next phrase.
            ++totals.phrases;
        }

        const Totals& getTotals() const { return totals; }

    private:
        void play (int blockSize)
        {
            // Each event lands at or after the one before it, so the events sound in the order they are written
            // here and the keys this player believes down are the ones the synthesiser has down.
            int lastPosition = 0;
            const auto position = [&]
            {
                lastPosition += random.nextInt (blockSize - lastPosition);
                return lastPosition;
            };

            if (happens (random, notesPerSecond, blockSize))
            {
                const auto channel = 1 + random.nextInt (2);
                const auto note = 24 + random.nextInt (84);
                midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) (1 + random.nextInt (127))), position());
                notesDown.insert ({ channel, note });
                ++totals.notesPlayed;
            }

            if (! notesDown.empty() && happens (random, notesPerSecond * 0.9, blockSize))
            {
                auto it = notesDown.begin();
                std::advance (it, random.nextInt ((int) notesDown.size()));
                midi.addEvent (juce::MidiMessage::noteOff (it->first, it->second), position());
                notesDown.erase (it);
            }

            if (happens (random, 20.0, blockSize))
                midi.addEvent (juce::MidiMessage::pitchWheel (1 + random.nextInt (2), random.nextInt (16384)), position());

            if (happens (random, 0.3, blockSize))
                midi.addEvent (juce::MidiMessage::controllerEvent (1 + random.nextInt (2), 64, random.nextBool() ? 127 : 0), position());

            if (happens (random, 0.02, blockSize))
            {
                midi.addEvent (juce::MidiMessage::allNotesOff (1), position());
                midi.addEvent (juce::MidiMessage::allNotesOff (2), position());
                notesDown.clear();
            }

            if (happens (random, knobMovesPerSecond, blockSize))
            {
                const auto& parameters = processor.getParameters();
                parameters[random.nextInt (parameters.size())]->setValueNotifyingHost (random.nextFloat());
            }

            if (happens (random, 0.05, blockSize))
                processor.applyFactoryPreset (random.nextInt (4));

            if (happens (random, 0.05, blockSize))
                processor.randomizePatch (random);

            // The orbit view: grab a voice now and then, drag it for a while, let it go.
            if (heldVoice < 0 && happens (random, 0.5, blockSize))
            {
                const auto voice = random.nextInt (numVoices);

                if (processor.grabVoice (voice))
                {
                    heldVoice = voice;
                    ++totals.grabs;
                }
            }
            else if (heldVoice >= 0)
            {
                processor.setVoiceOrbitPosition (heldVoice, random.nextFloat() * 2.0f - 1.0f, random.nextFloat() * 2.0f - 1.0f,
                                                 random.nextFloat() * 2.0f - 1.0f);

                if (happens (random, 1.0, blockSize))
                {
                    processor.dropVoice (heldVoice);
                    heldVoice = -1;
                }
            }
        }

        void render (int blockSize)
        {
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), blockSize);
            processor.processBlock (block, midi);
            midi.clear();

            for (int channel = 0; channel < block.getNumChannels(); ++channel)
            {
                const auto* samples = block.getReadPointer (channel);

                for (int i = 0; i < blockSize; ++i)
                {
                    if (! std::isfinite (samples[i]))
                        ++totals.nonFiniteSamples;
                    else
                        totals.peakLevel = juce::jmax (totals.peakLevel, std::abs (samples[i]));

                    if (std::fpclassify (samples[i]) == FP_SUBNORMAL)
                        ++totals.subnormalSamples;
                }
            }

            totals.samplesRendered += blockSize;
        }

        OskelSynthAudioProcessor processor;
        juce::AudioBuffer<float> buffer { 2, maxBlockSize };
        juce::MidiBuffer midi;
        juce::Random random;
        std::set<std::pair<int, int>> notesDown;
        int heldVoice = -1;
        Totals totals;
    };
}

int main (int argc, char** argv)
{
    const auto seconds = argc > 1 ? std::atof (argv[1]) : 600.0;

    juce::ScopedJuceInitialiser_GUI juce;
    const auto memoryAtStart = peakMemoryKilobytes();
    const auto started = std::chrono::steady_clock::now();

    Player player (20261215);
    const auto totalSamples = (juce::int64) (seconds * sampleRate);
    const auto phraseSamples = (juce::int64) (phraseSeconds * sampleRate);

    while (player.getTotals().samplesPlayed < totalSamples)
    {
        const auto left = totalSamples - player.getTotals().samplesPlayed;
        player.playPhrase (juce::jmin (left, phraseSamples));
        player.letGoAndCheck();
    }

    const auto wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    const auto& totals = player.getTotals();
    const auto audioSeconds = (double) totals.samplesRendered / sampleRate;

    std::printf ("soak: %.1f s of playing, %.1f s of audio in all with the waits after letting go (%lld samples per "
                 "channel at %.0f Hz), rendered in %.1f s, %.0fx real time\n",
                 (double) totals.samplesPlayed / sampleRate, audioSeconds, (long long) totals.samplesRendered, sampleRate,
                 wallSeconds, audioSeconds / wallSeconds);
    std::printf ("soak: %d notes, %d grabs, %d phrases\n", totals.notesPlayed, totals.grabs, totals.phrases);
    std::printf ("soak: peak level %.4f (%.2f dBFS), non-finite samples %lld, subnormal samples %lld\n",
                 (double) totals.peakLevel, (double) juce::Decibels::gainToDecibels (totals.peakLevel, -200.0f),
                 (long long) totals.nonFiniteSamples, (long long) totals.subnormalSamples);
    std::printf ("soak: stuck voices %d, voices still in a release slower than a minute (and falling on time) %d\n",
                 totals.stuckVoices, totals.slowReleasesStillFalling);
    std::printf ("soak: peak memory %ld KiB (%ld KiB once started)\n", peakMemoryKilobytes(), memoryAtStart);

    return totals.stuckVoices == 0 && totals.nonFiniteSamples == 0 && totals.subnormalSamples == 0 ? 0 : 1;
}
