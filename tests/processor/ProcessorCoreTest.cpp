// The processor as its host sees it: fixed answers, bus layout, silence, tail, notes from the on-screen
// keyboard, polyphony with stealing, and a change of sample rate under a held voice.
#include <gtest/gtest.h>

#include "ProcessorTestHelpers.h"

#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <set>

using namespace processor_test;

namespace
{
    // The snapshot count asserted in the stealing test below. Changing the processor's polyphony
    // means changing this too, since that test derives its number of notes from it.
    constexpr int numVoices = 16;

    // GoogleTest builds a new fixture for each test, so parameters, voices and keyboard state left
    // by one test cannot reach the next. Within a test the same buffer is reused from block to
    // block.
    class ProcessorCoreTest : public ::testing::Test
    {
    protected:
        // Runs before the test body, so a test that calls prepareToPlay itself exercises a change
        // of rate on a processor that is already prepared.
        void SetUp() override
        {
            processor.prepareToPlay (defaultSampleRate, defaultBlockSize);
        }

        OskelSynthAudioProcessor processor;
        juce::AudioBuffer<float> buffer { 2, defaultBlockSize };
    };

    // Loads the buffer with values that would betray a processor that adds to, scales or skips the
    // host's old samples: a NaN or infinity survives mixing. The pattern is shifted by one per
    // channel, so sample 0 is 1000 on the left and -1 on the right.
    void fillWithGarbage (juce::AudioBuffer<float>& buffer)
    {
        const float garbage[] = { 1000.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(), 0.25f, -1.0e-39f };

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (channel, i, garbage[(i + channel) % 6]);
    }

    // Accepts positive and negative zero but rejects everything else, including NaN and denormals
    // such as the -1.0e-39 in the garbage pattern, which a peak threshold would let through. A
    // buffer without samples counts as silent.
    bool isExactSilence (const juce::AudioBuffer<float>& buffer)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (std::fpclassify (buffer.getSample (channel, i)) != FP_ZERO)
                    return false;

        return true;
    }
}

//==============================================================================
TEST_F (ProcessorCoreTest, GivesTheFixedAnswersOfAnInstrument)
{
    EXPECT_EQ (processor.getName(), juce::String ("oskelsynth"));
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_FALSE (processor.hasEditor()); // the instruments add the window (editor/OskelSynthPlugin.h)
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), juce::String());

    // Index 3 lies outside the single program, and the rename targets the one that exists. Both
    // calls must leave the answers above unchanged.
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "Renamed");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), juce::String());
}

TEST_F (ProcessorCoreTest, HasOneStereoOutputBusNamedOutputAndNoInput)
{
    // The argument is JUCE's isInput flag: true asks about inputs, false about outputs.
    EXPECT_EQ (processor.getBusCount (true), 0);
    EXPECT_EQ (processor.getTotalNumInputChannels(), 0);
    // Fatal on failure, because the checks below take bus 0 from this side.
    ASSERT_EQ (processor.getBusCount (false), 1);

    auto* output = processor.getBus (false, 0);
    ASSERT_NE (output, nullptr);
    EXPECT_EQ (output->getName(), juce::String ("Output"));
    EXPECT_EQ (output->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (output->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (output->isEnabled());
    EXPECT_TRUE (output->isEnabledByDefault());
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

//==============================================================================
namespace
{
    struct LayoutCase
    {
        // Also becomes the suffix of the generated test name, so it must be unique within the list
        // and hold just letters, digits or underscores.
        const char* description;
        juce::AudioChannelSet (*makeOutput)(); // a factory: channel sets must not outlive JUCE's leak checks
        bool supported;
    };

    // Names the case in test listings instead of dumping its bytes.
    void PrintTo (const LayoutCase& layoutCase, std::ostream* os)
    {
        *os << layoutCase.description;
    }

    // Has no prepared processor: the test builds its own and asks about layouts without calling
    // prepareToPlay first.
    class BusLayoutSupport : public ::testing::TestWithParam<LayoutCase>
    {
    };

    // Two channels that are not left and right, so a check that merely counts channels would
    // wrongly accept it.
    juce::AudioChannelSet leftAndCentre()
    {
        return juce::AudioChannelSet::channelSetWithChannels ({ juce::AudioChannelSet::left,
                                                                juce::AudioChannelSet::centre });
    }

    // Again two channels, but without speaker positions, which must not pass for stereo.
    juce::AudioChannelSet twoDiscreteChannels()
    {
        return juce::AudioChannelSet::discreteChannels (2);
    }
}

// Runs once per output case, and each run tries the five input choices, so the eight cases below
// make 40 checks. The answer must be the same across the five.
TEST_P (BusLayoutSupport, DependsOnlyOnTheMainOutput)
{
    OskelSynthAudioProcessor processor;
    const auto& layoutCase = GetParam();

    // Whatever a host offers as input, only the main output decides.
    const juce::Array<juce::AudioChannelSet> inputChoices[] = {
        {},
        { juce::AudioChannelSet::mono() },
        { juce::AudioChannelSet::stereo() },
        { juce::AudioChannelSet::disabled() },
        { juce::AudioChannelSet::create5point1() },
    };

    for (size_t i = 0; i < std::size (inputChoices); ++i)
    {
        // The test name identifies the output layout but not the input, so the index is attached
        // to a failure message here.
        SCOPED_TRACE ("input choice " + juce::String ((int) i));

        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = inputChoices[i];
        layout.outputBuses.add (layoutCase.makeOutput());

        EXPECT_EQ (processor.isBusesLayoutSupported (layout), layoutCase.supported);
    }
}

INSTANTIATE_TEST_SUITE_P (
    MainOutputs, BusLayoutSupport,
    ::testing::Values (LayoutCase { "mono", &juce::AudioChannelSet::mono, true },
                       LayoutCase { "stereo", &juce::AudioChannelSet::stereo, true },
                       LayoutCase { "disabled", &juce::AudioChannelSet::disabled, false },
                       LayoutCase { "fivePointOne", &juce::AudioChannelSet::create5point1, false },
                       LayoutCase { "twoDiscreteChannels", &twoDiscreteChannels, false },
                       LayoutCase { "leftAndCentre", &leftAndCentre, false },
                       LayoutCase { "leftCentreRight", &juce::AudioChannelSet::createLCR, false },
                       LayoutCase { "quadraphonic", &juce::AudioChannelSet::quadraphonic, false }),
    [] (const ::testing::TestParamInfo<LayoutCase>& paramInfo) { return std::string (paramInfo.param.description); });

//==============================================================================
TEST_F (ProcessorCoreTest, BlockWithNoNotesIsExactSilenceWhateverTheBufferHeld)
{
    // With no voice sounding, silence can come only from the processor overwriting or clearing
    // what the buffer held.
    fillWithGarbage (buffer);
    renderBlock (processor, buffer);
    EXPECT_TRUE (isExactSilence (buffer));

    // The same after a note has come and gone completely (release 0.4 s at the default).
    renderBlock (processor, buffer, midiWith ({ fullVelocityNoteOn (60) }));
    // Without this the second half could pass on a note that had not sounded at all.
    ASSERT_GT (peakOf (buffer), 0.0f);
    renderBlock (processor, buffer, midiWith ({ noteOff (60) }));

    // 44100 / 512 is about 86.1, rounded up to 87 blocks, or roughly 1.01 s. That outlasts the 0.4
    // s release with room to spare.
    const auto blocksForOneSecond = (int) std::ceil (defaultSampleRate / defaultBlockSize);
    renderBlocks (processor, buffer, blocksForOneSecond);
    // Makes sure the voice has really finished, so that a failure below points at the buffer
    // handling and not at a release tail.
    ASSERT_EQ (countActive (processor.getVoiceSnapshots()), 0);

    fillWithGarbage (buffer);
    renderBlock (processor, buffer);
    EXPECT_TRUE (isExactSilence (buffer));
}

TEST_F (ProcessorCoreTest, MonoBlockWithNoNotesIsExactSilence)
{
    // The processor keeps its stereo layout here and is handed a one-channel buffer, so it must go
    // by the buffer's channels and not write to a second one.
    juce::AudioBuffer<float> mono (1, defaultBlockSize);
    fillWithGarbage (mono);
    renderBlock (processor, mono);
    EXPECT_TRUE (isExactSilence (mono));
}

TEST_F (ProcessorCoreTest, TailLengthFollowsTheReleaseTime)
{
    // The parameter is a float, and 0.4f widened to double is not the double 0.4, so an exact
    // comparison needs the same cast.
    EXPECT_EQ (processor.getTailLengthSeconds(), (double) 0.4f);

    setPlainValue (processor, "release", 2.5f);
    // A tolerance is needed because the value goes through the normalised range and back, which
    // may round it.
    EXPECT_NEAR (processor.getTailLengthSeconds(), 2.5, 1.0e-6);

    // Normalised 1 and 0 are the ends of the range, so these steps pin the longest and shortest
    // tails. 8.0 is exact in a float and needs no cast.
    processor.parameters.getParameter ("release")->setValueNotifyingHost (1.0f);
    EXPECT_EQ (processor.getTailLengthSeconds(), 8.0);

    processor.parameters.getParameter ("release")->setValueNotifyingHost (0.0f);
    EXPECT_EQ (processor.getTailLengthSeconds(), (double) 0.01f);
}

TEST_F (ProcessorCoreTest, KeyPressedOnTheKeyboardSoundsWithinTheNextBlock)
{
    // Shows that no voice is active beforehand, so the one found later comes from the keyboard.
    renderBlock (processor, buffer);
    ASSERT_EQ (countActive (processor.getVoiceSnapshots()), 0);

    // The on-screen keyboard writes into keyboardState on the message thread, between two blocks.
    processor.keyboardState.noteOn (midiChannel, 57, 1.0f);

    // Calls processBlock directly because renderBlock takes its MIDI by value: the merged note
    // would end up in that copy and be lost to the check below.
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    // findVoicePlaying returns -1 when no voice plays the note, so 0 or above means it was found.
    EXPECT_GE (findVoicePlaying (processor.getVoiceSnapshots(), 57), 0);
    EXPECT_GT (peakOf (buffer), 0.0f);

    // The merged note stays in the block's MIDI on return.
    bool foundNoteOn = false;

    for (const auto metadata : midi)
        foundNoteOn = foundNoteOn || (metadata.getMessage().isNoteOn() && metadata.getMessage().getNoteNumber() == 57);

    EXPECT_TRUE (foundNoteOn);
}

TEST_F (ProcessorCoreTest, IncomingMidiNotesAreShownOnTheKeyboardState)
{
    // The opposite direction to the test above: host MIDI must show up in keyboardState, and the
    // note-off must clear it again.
    renderBlock (processor, buffer, midiWith ({ fullVelocityNoteOn (64) }));
    EXPECT_TRUE (processor.keyboardState.isNoteOn (midiChannel, 64));

    renderBlock (processor, buffer, midiWith ({ noteOff (64) }));
    EXPECT_FALSE (processor.keyboardState.isNoteOn (midiChannel, 64));
}

TEST_F (ProcessorCoreTest, SeventeenHeldNotesKeepAllSixteenVoicesSoundingAndTheLastStealsOne)
{
    // Notes 40 to 56, one more than there are voices.
    constexpr int firstNote = 40;
    constexpr int numNotes = numVoices + 1;

    juce::MidiBuffer midi;

    // Each note gets its own sample position, 0 to 16, so their order is definite and the last to
    // arrive is note 56. They fit inside one block.
    for (int i = 0; i < numNotes; ++i)
        midi.addEvent (fullVelocityNoteOn (firstNote + i), i);

    renderBlock (processor, buffer, midi);

    // All keys stay down for a while longer: nothing is released, every voice keeps sounding.
    renderBlocks (processor, buffer, 8);

    const auto snapshots = processor.getVoiceSnapshots();
    ASSERT_EQ (snapshots.size(), (size_t) numVoices);
    EXPECT_EQ (countActive (snapshots), numVoices);

    // A set drops duplicates, so a size of 16 proves that no two voices play the same note.
    std::set<int> sounding;

    for (const auto& snapshot : snapshots)
        if (snapshot.active)
            sounding.insert (snapshot.noteNumber);

    EXPECT_EQ (sounding.size(), (size_t) numVoices);
    // 40 + 17 - 1 = 56. Together with the size and the two bounds, this means exactly one of notes
    // 40 to 55 was displaced; which one is left open.
    EXPECT_EQ (sounding.count (firstNote + numNotes - 1), 1u) << "the seventeenth note did not get a voice";
    EXPECT_GE (*sounding.begin(), firstNote);
    EXPECT_LE (*sounding.rbegin(), firstNote + numNotes - 1);

    EXPECT_TRUE (allFinite (buffer));
    EXPECT_GT (peakOf (buffer), 0.0f);
}

//==============================================================================
TEST_F (ProcessorCoreTest, SampleRateChangeStopsFreeVoicesButKeepsHeldOnesSounding)
{
    renderBlock (processor, buffer, midiWith ({ fullVelocityNoteOn (60), fullVelocityNoteOn (67) }));
    renderBlocks (processor, buffer, 4);

    const auto heldVoice = findVoicePlaying (processor.getVoiceSnapshots(), 60);
    const auto freeVoice = findVoicePlaying (processor.getVoiceSnapshots(), 67);
    ASSERT_GE (heldVoice, 0);
    ASSERT_GE (freeVoice, 0);
    // Holds the voice of note 60 alone. Note 67 keeps its key down too, so the grab is what sets
    // the two voices apart.
    ASSERT_TRUE (processor.grabVoice (heldVoice));

    constexpr double newRate = 48000.0;
    processor.prepareToPlay (newRate, defaultBlockSize);

    EXPECT_TRUE (snapshotOf (processor, heldVoice).active);
    EXPECT_TRUE (snapshotOf (processor, heldVoice).held);
    EXPECT_FALSE (snapshotOf (processor, freeVoice).active);

    // Removes the samples rendered before the change, so the peak below cannot come from them.
    buffer.clear();
    renderBlocks (processor, buffer, 4);
    EXPECT_TRUE (allFinite (buffer));
    EXPECT_GT (peakOf (buffer), 0.0f);
    EXPECT_TRUE (snapshotOf (processor, heldVoice).active);
    EXPECT_FALSE (snapshotOf (processor, freeVoice).active);

    // The rate change was recorded as a stop: letting go releases the held voice although its key is down.
    processor.dropVoice (heldVoice);
    // 48000 / 512 is 93.75, rounded up to 94 blocks. No note-off for 60 is sent before or during
    // them.
    const auto blocksForOneSecond = (int) std::ceil (newRate / defaultBlockSize);
    renderBlocks (processor, buffer, blocksForOneSecond);
    EXPECT_FALSE (snapshotOf (processor, heldVoice).active);
}

TEST_F (ProcessorCoreTest, RateChangeReachesEveryVoiceAndItsFilter)
{
    // A pure tone: sine oscillators, no noise, no envelope sweep, the cutoff at the top of its range.
    setPlainValue (processor, "waveform", 2.0f);
    setPlainValue (processor, "waveform2", 2.0f);
    setPlainValue (processor, "oscMix", 0.0f);
    setPlainValue (processor, "noise", 0.0f);
    setPlainValue (processor, "filterEnv", 0.0f);
    setPlainValue (processor, "cutoff", 20000.0f);

    // Start low, with a held voice sounding across the change to a high rate. A filter left at the old rate
    // would be asked for 20 kHz above its Nyquist frequency, which JUCE's filter asserts on.
    constexpr double lowRate = 22050.0;
    // Half of 22050 is 11025 Hz, below the 20 kHz cutoff, whereas half of 96000 is 48000 Hz, well
    // above it.
    constexpr double highRate = 96000.0;
    processor.prepareToPlay (lowRate, defaultBlockSize);
    renderBlock (processor, buffer, midiWith ({ fullVelocityNoteOn (60) }));

    const auto heldVoice = findVoicePlaying (processor.getVoiceSnapshots(), 60);
    ASSERT_GE (heldVoice, 0);
    ASSERT_TRUE (processor.grabVoice (heldVoice));

    processor.prepareToPlay (highRate, defaultBlockSize);
    renderBlocks (processor, buffer, 4);
    EXPECT_TRUE (allFinite (buffer));
    EXPECT_TRUE (snapshotOf (processor, heldVoice).active);

    // The old note must be gone before the measurement, or its tone would add crossings of its
    // own. Both the hold and the key are let go, then 188 blocks pass.
    processor.dropVoice (heldVoice);
    renderBlock (processor, buffer, midiWith ({ noteOff (60) }));
    renderBlocks (processor, buffer, (int) std::ceil (highRate / defaultBlockSize));
    ASSERT_EQ (countActive (processor.getVoiceSnapshots()), 0);

    // A new A4 at the new rate: 440 rising zero crossings per second of the summed output.
    constexpr int note = 69;
    constexpr double expectedHz = 440.0;
    const auto numBlocks = (int) (highRate / defaultBlockSize); // just under one second
    const auto skipBlocks = 10;                                  // past the attack

    renderBlock (processor, buffer, midiWith ({ fullVelocityNoteOn (note) }));

    // These live outside the block loop so that a crossing between the last sample of one block
    // and the first of the next is counted.
    int risingCrossings = 0;
    float previous = 0.0f;
    bool havePrevious = false;

    for (int block = 0; block < numBlocks; ++block)
    {
        // Rendered before the skip test, because the skipped blocks must still advance the note
        // through its attack.
        renderBlock (processor, buffer);

        if (block < skipBlocks)
            continue;

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto sample = buffer.getSample (0, i) + buffer.getSample (1, i);

            // Strictly below zero, then at or above it, so a sample landing exactly on zero counts
            // once: -0.1, 0, 0.1 gives one crossing.
            if (havePrevious && previous < 0.0f && sample >= 0.0f)
                ++risingCrossings;

            previous = sample;
            havePrevious = true;
        }
    }

    // 187 - 10 = 177 blocks of 512 samples last 0.944 s, which gives about 415.4 crossings at 440
    // Hz. An oscillator still stepping for 22050 Hz would sound near 1916 Hz and give about 1808,
    // far outside the tolerance of 2.
    const auto measuredSeconds = (double) (numBlocks - skipBlocks) * defaultBlockSize / highRate;
    EXPECT_NEAR (risingCrossings, expectedHz * measuredSeconds, 2.0);
    EXPECT_TRUE (allFinite (buffer));
}

//==============================================================================
TEST (AmbisonicField, OnlyTheAmbisonicLayoutsOfOrderOneToThreeAreOffered)
{
    OskelSynthAudioProcessor processor;

    // Leaves the input buses empty and offers a single output, so the answer rests on that output.
    const auto supports = [&processor] (const juce::AudioChannelSet& output)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (output);
        return processor.isBusesLayoutSupported (layout);
    };

    // Orders 1, 2 and 3 have 4, 9 and 16 channels, the same counts refused further down as speaker
    // layouts. The decision must therefore look at the channel types, not their number.
    for (int order = 1; order <= 3; ++order)
        EXPECT_TRUE (supports (juce::AudioChannelSet::ambisonic (order))) << "order " << order;

    EXPECT_FALSE (supports (juce::AudioChannelSet::ambisonic (4)));

    // The standalone app's player offers the device's channel count as speakers (4 is quadraphonic, 9 and 16
    // discrete): none of them is taken, so the app stays stereo whatever the device has.
    for (const auto channels : { 4, 9, 16 })
        EXPECT_FALSE (supports (juce::AudioChannelSet::canonicalChannelSet (channels))) << channels << " channels";

    EXPECT_TRUE (supports (juce::AudioChannelSet::stereo()));
    EXPECT_TRUE (supports (juce::AudioChannelSet::mono()));
}
