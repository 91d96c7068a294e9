// Random playing at every sample rate and block size a host may choose: whatever the notes, pedals and knobs
// do, every output sample is a finite, normal, bounded number, and once every note has ended and the longest
// release has run out, no voice is left sounding but the one the orbit view holds.
#include <gtest/gtest.h>

#include "processor/OskelSynthAudioProcessor.h"
#include "reliability/OutputBound.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
    constexpr int numVoices = 16;
    constexpr int numChannelsPlayed = 2; // MIDI channels 1 and 2: the pedal is per channel
    constexpr int heldNote = 127;         // kept for the note the orbit view holds at the end
    constexpr double playSeconds = 0.3;
    // At one sample per block every block costs a whole render call: at the highest rates the playing is cut
    // to this many blocks (0.1 s at 192 kHz, still some 100 MIDI events and 10 parameter moves).
    constexpr int maxPlayBlocks = 20000;
    constexpr double midiEventsPerSecond = 1000.0;
    constexpr double parameterChangesPerSecond = 100.0;

    const float sampleBound = outputBound::forVoices (numVoices);

    // For the run-out, a release between these and a sustain level at least minimumSustain: every note
    // then ends within release / sustain seconds, since the envelope never exceeds 1.
    constexpr float shortestRelease = 0.01f;
    constexpr float longestRelease = 0.05f; // short, so the run-out at block size 1 stays quick
    constexpr float minimumSustain = 0.5f;

    struct BadSample
    {
        bool found = false;
        int block = 0, channel = 0, index = 0;
        float value = 0.0f;
    };

    void checkBlock (const juce::AudioBuffer<float>& buffer, int block, BadSample& bad)
    {
        if (bad.found)
            return;

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            const auto* samples = buffer.getReadPointer (channel);

            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto x = samples[i];

                if (! std::isfinite (x) || std::fpclassify (x) == FP_SUBNORMAL || std::abs (x) > sampleBound)
                {
                    bad = { true, block, channel, i, x };
                    return;
                }
            }
        }
    }

    bool blockIsSilent (const juce::AudioBuffer<float>& buffer)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (std::abs (buffer.getSample (channel, i)) > 0.0f)
                    return false;

        return true;
    }

    void setPlain (OskelSynthAudioProcessor& processor, const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    /** A number of events for one block, so that on average `perSecond` of them happen each second. */
    int eventsInBlock (juce::Random& random, double perSecond, int blockSize, double sampleRate)
    {
        const auto expected = perSecond * blockSize / sampleRate;
        const auto whole = (int) expected;
        return whole + (random.nextDouble() < expected - whole ? 1 : 0);
    }
}

//==============================================================================
class StressSweep : public ::testing::TestWithParam<std::tuple<double, int>>
{
};

TEST_P (StressSweep, RandomPlayingStaysFiniteNormalAndBoundedAndEveryNoteEnds)
{
    const auto [sampleRate, blockSize] = GetParam();

    OskelSynthAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random ((juce::int64) sampleRate * 7919 + blockSize);
    const auto& parameters = processor.getParameters();

    std::set<std::pair<int, int>> notesDown; // (channel, note)
    bool pedalsDown[numChannelsPlayed + 1] = {};
    BadSample bad;
    int block = 0;

    auto render = [&]
    {
        processor.processBlock (buffer, midi);
        checkBlock (buffer, block++, bad);
        midi.clear();
    };

    const auto playBlocks = juce::jmin (maxPlayBlocks, (int) std::ceil (playSeconds * sampleRate / blockSize));

    for (int b = 0; b < playBlocks && ! bad.found; ++b)
    {
        for (int n = eventsInBlock (random, parameterChangesPerSecond, blockSize, sampleRate); --n >= 0;)
        {
            // A quarter of the moves go to an end of the range, where filters and gains are at their limits.
            const auto roll = random.nextInt (8);
            const auto value = roll == 0 ? 0.0f : roll == 1 ? 1.0f : random.nextFloat();
            parameters[random.nextInt (parameters.size())]->setValueNotifyingHost (value);
        }

        // The events of a block are written in time order, so that the notes and pedals this test believes
        // are down are the ones the synthesiser has down once the block is through.
        std::vector<int> positions;

        for (int n = eventsInBlock (random, midiEventsPerSecond, blockSize, sampleRate); --n >= 0;)
            positions.push_back (random.nextInt (blockSize));

        std::sort (positions.begin(), positions.end());

        for (const auto position : positions)
        {
            const auto channel = 1 + random.nextInt (numChannelsPlayed);
            const auto kind = random.nextInt (100);

            if (kind < 40)
            {
                const auto note = random.nextInt (heldNote); // every note but the last one
                const auto velocity = random.nextInt (128); // 0 is a note-off in disguise

                midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity), position);

                if (velocity > 0)
                    notesDown.insert ({ channel, note });
                else
                    notesDown.erase ({ channel, note });
            }
            else if (kind < 75)
            {
                if (! notesDown.empty())
                {
                    auto it = notesDown.begin();
                    std::advance (it, random.nextInt ((int) notesDown.size()));
                    midi.addEvent (juce::MidiMessage::noteOff (it->first, it->second, (juce::uint8) random.nextInt (128)), position);
                    notesDown.erase (it);
                }
            }
            else if (kind < 87)
            {
                midi.addEvent (juce::MidiMessage::pitchWheel (channel, random.nextInt (16384)), position);
            }
            else if (kind < 98)
            {
                const auto down = random.nextBool();
                midi.addEvent (juce::MidiMessage::controllerEvent (channel, 64, down ? 127 : 0), position);
                pedalsDown[channel] = down;
            }
            else if (! pedalsDown[1] && ! pedalsDown[2])
            {
                // Only with the pedals up: JUCE's allNotesOff forgets every pedal without telling the voices,
                // and a later note-off then trips the synthesiser's own consistency assertion.
                midi.addEvent (juce::MidiMessage::allNotesOff (channel), position);

                for (auto it = notesDown.begin(); it != notesDown.end();)
                    it = it->first == channel ? notesDown.erase (it) : std::next (it);
            }
        }

        render();
    }

    // One last key goes down, on a note the random playing never uses, and the orbit view takes hold of the
    // voice that plays it and drags it somewhere: its note-off must wait until the view lets go.
    midi.addEvent (juce::MidiMessage::noteOn (1, heldNote, (juce::uint8) 100), 0);
    notesDown.insert ({ 1, heldNote });
    render();

    int heldVoice = -1;

    for (const auto& snapshot : processor.getVoiceSnapshots())
        if (snapshot.active && snapshot.noteNumber == heldNote)
            heldVoice = snapshot.voiceIndex;

    ASSERT_GE (heldVoice, 0) << "no voice took the last note";
    ASSERT_TRUE (processor.grabVoice (heldVoice));
    processor.setVoiceOrbitPosition (heldVoice, random.nextFloat() * 2.0f - 1.0f, 0.0f, random.nextFloat() * 2.0f - 1.0f);

    // Every key and pedal lets go; the envelope then has a known longest release.
    const auto release = shortestRelease + random.nextFloat() * (longestRelease - shortestRelease);
    const auto sustain = minimumSustain + random.nextFloat() * (1.0f - minimumSustain);
    setPlain (processor, "release", release);
    setPlain (processor, "sustain", sustain);

    for (int channel = 1; channel <= numChannelsPlayed; ++channel)
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, 64, 0), 0);

    for (const auto& [channel, note] : notesDown)
        midi.addEvent (juce::MidiMessage::noteOff (channel, note), 0);

    // One block to take the note-offs, the release itself (rounded to the parameter's step), then one more
    // block for the voice to notice it is idle and free itself, and a little slack.
    const auto releaseSeconds = processor.parameters.getRawParameterValue ("release")->load()
                              / processor.parameters.getRawParameterValue ("sustain")->load();
    const auto runOutBlocks = 3 + (int) std::ceil ((releaseSeconds + 0.01) * sampleRate / blockSize);

    for (int b = 0; b < runOutBlocks; ++b)
        render();

    for (const auto& snapshot : processor.getVoiceSnapshots())
    {
        SCOPED_TRACE (snapshot.voiceIndex);
        EXPECT_EQ (snapshot.active, snapshot.voiceIndex == heldVoice) << "note " << snapshot.noteNumber;
        EXPECT_EQ (snapshot.held, snapshot.voiceIndex == heldVoice);
    }

    // Let go of the held voice: its deferred note-off now runs out too, and the output falls to exact silence.
    processor.dropVoice (heldVoice);

    for (int b = 0; b < runOutBlocks; ++b)
        render();

    for (const auto& snapshot : processor.getVoiceSnapshots())
        EXPECT_FALSE (snapshot.active) << "voice " << snapshot.voiceIndex << " still sounding";

    render();
    EXPECT_TRUE (blockIsSilent (buffer));

    EXPECT_FALSE (bad.found) << "block " << bad.block << ", channel " << bad.channel << ", sample " << bad.index
                             << ": " << bad.value;
}

INSTANTIATE_TEST_SUITE_P (EveryRateAndBlockSize, StressSweep,
                          ::testing::Combine (::testing::Values (22050.0, 44100.0, 48000.0, 96000.0, 192000.0),
                                              ::testing::Values (1, 17, 64, 512, 4096)),
                          [] (const auto& testCase)
                          {
                              return std::to_string ((int) std::get<0> (testCase.param)) + "Hz_"
                                   + std::to_string (std::get<1> (testCase.param)) + "Samples";
                          });
