// The three instruments from the one engine: which outputs each takes, and that the headphones and AmbiX
// instruments play exactly what oskelsynth plays on the same path (the renderer's --space binaural and an
// ambisonic bus), whatever the host calls the channels. The headphones instrument's HRTF is the listener's:
// a file that cannot be read leaves the plain pan, and says why.
#include "engine/ListenerSettings.h"
#include "processor/OskelSynthAudioProcessor.h"
#include "spatial/BinauralDecoder.h"
#include "support/OwnListenerSettings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    // In play, twelve blocks of this size are 6144 samples, 128 ms at 48 kHz, so the chord is
    // recorded through its attack, its release in the fifth block and some of its tail.
    constexpr int blockSize = 512;

    // Asks for one output bus and no input, and gives back the processor's own answer. It has to
    // come before play, which takes its channel count from the layout then in force.
    bool offer (OskelSynthAudioProcessor& processor, const juce::AudioChannelSet& output)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (output);
        return processor.setBusesLayout (layout);
    }

    /** Every channel of `numBlocks` blocks, with a chord struck in the first and released in the fifth. */
    std::vector<std::vector<float>> play (OskelSynthAudioProcessor& processor, int numBlocks)
    {
        // JUCE's prepareToPlay does not itself record the rate and block size on the processor, so
        // they are set first, as a host wrapper does.
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        // The same seed in each recording: the tests compare samples for exact equality, which
        // voices with differing noise could not meet.
        processor.seedVoiceNoise (3);

        std::vector<std::vector<float>> recording ((size_t) processor.getTotalNumOutputChannels());
        // One buffer serves all the blocks and is not cleared between them, so what is recorded is
        // what processBlock leaves there, channel by channel.
        juce::AudioBuffer<float> block (processor.getTotalNumOutputChannels(), blockSize);

        for (int b = 0; b < numBlocks; ++b)
        {
            juce::MidiBuffer midi;

            for (auto note : { 48, 55, 64, 71 })
            {
                // The offset differs by note, so the chord is slightly spread: 48 starts at sample
                // 65, 55 at 72, 64 at 81 and 71 at 88, all well inside the 512 of the block.
                if (b == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 17 + note);
                // The release comes at sample 4 * 512 + 3 = 2051 of the recording, so it too falls
                // inside a block and not on its edge.
                if (b == 4)
                    midi.addEvent (juce::MidiMessage::noteOff (1, note), 3);
            }

            processor.processBlock (block, midi);

            // Channels are kept apart, so comparing two recordings with == checks the channel
            // count, the length and each sample at once.
            for (size_t c = 0; c < recording.size(); ++c)
                recording[c].insert (recording[c].end(), block.getReadPointer ((int) c),
                                     block.getReadPointer ((int) c) + blockSize);
        }

        return recording;
    }

    // The peak over all channels, 0 for a recording without samples. The tests use it to show that
    // a reference is not silent, since two silent recordings would be equal and prove nothing.
    float loudest (const std::vector<std::vector<float>>& recording)
    {
        float peak = 0.0f;

        for (const auto& channel : recording)
            for (auto sample : channel)
                peak = std::max (peak, std::abs (sample));

        return peak;
    }
}

//==============================================================================
struct LayoutCase
{
    const char* what;
    Instrument instrument;
    juce::AudioChannelSet output;
    // Also decides what the bus must hold after the offer: the offered layout if true, the one it
    // had before if false.
    bool accepted;
};

// What counts for the AmbiX instrument is the number of channels, (order + 1) squared for orders 1
// to 3: 4, 9 and 16 pass under any names, while 5 fits no order and 25 would be order 4.
// Oskelsynth goes by the kind of layout instead, and refuses 16 channels that are not marked as
// ambisonic.
TEST (Instruments, EachTakesTheOutputsItCanFillAndNoOthers)
{
    using Set = juce::AudioChannelSet;
    const LayoutCase cases[] {
        { "oskelsynth mono", Instrument::oskelsynth, Set::mono(), true },
        { "oskelsynth stereo", Instrument::oskelsynth, Set::stereo(), true },
        { "oskelsynth AmbiX 3", Instrument::oskelsynth, Set::ambisonic (3), true },
        { "oskelsynth 16 plain channels", Instrument::oskelsynth, Set::discreteChannels (16), false },
        { "headphones stereo", Instrument::headphones, Set::stereo(), true },
        { "headphones mono", Instrument::headphones, Set::mono(), false },
        { "headphones AmbiX 1", Instrument::headphones, Set::ambisonic (1), false },
        { "AmbiX order 1", Instrument::ambix, Set::ambisonic (1), true },
        { "AmbiX order 2", Instrument::ambix, Set::ambisonic (2), true },
        { "AmbiX order 3", Instrument::ambix, Set::ambisonic (3), true },
        { "AmbiX 4 plain channels", Instrument::ambix, Set::discreteChannels (4), true },
        { "AmbiX 9 plain channels", Instrument::ambix, Set::discreteChannels (9), true },
        { "AmbiX 16 plain channels", Instrument::ambix, Set::discreteChannels (16), true },
        { "AmbiX in 4 named speakers", Instrument::ambix, Set::quadraphonic(), true },
        { "AmbiX 5 plain channels", Instrument::ambix, Set::discreteChannels (5), false },
        { "AmbiX 25 plain channels", Instrument::ambix, Set::discreteChannels (25), false },
        { "AmbiX order 4", Instrument::ambix, Set::ambisonic (4), false },
        { "AmbiX stereo", Instrument::ambix, Set::stereo(), false },
        { "AmbiX mono", Instrument::ambix, Set::mono(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OskelSynthAudioProcessor processor (c.instrument);
        // Read before the offer, on a processor made for this row alone, so a refusal is measured
        // against the instrument's starting layout and not against what an earlier row left.
        const auto before = processor.getChannelLayoutOfBus (false, 0);

        EXPECT_EQ (offer (processor, c.output), c.accepted);
        // A refused offer must change nothing: a host that gets false goes on using the old
        // layout.
        EXPECT_EQ (processor.getChannelLayoutOfBus (false, 0), c.accepted ? c.output : before);
    }
}

// No layout is offered here, so these are the values a host meets first. The AmbiX instrument
// starts at order 3, (3 + 1) squared = 16 channels, and the headphones' count is the patch's 17
// and the three angles of the head.
TEST (Instruments, EachStartsWithItsOwnOutputAndName)
{
    const struct
    {
        Instrument instrument;
        const char* name;
        int channels;
        int parameters; // the patch's 17; the headphones instrument adds where the listener's head faces
    } cases[] {
        { Instrument::oskelsynth, "oskelsynth", 2, 17 },
        { Instrument::headphones, "Oskel Synth Headphones", 2, 20 },
        { Instrument::ambix, "Oskel Synth AmbiX", 16, 17 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        OskelSynthAudioProcessor processor (c.instrument);

        EXPECT_EQ (processor.getName(), c.name);
        EXPECT_EQ (processor.getTotalNumOutputChannels(), c.channels);
        EXPECT_EQ (processor.getParameters().size(), c.parameters);
    }
}

TEST (Instruments, TheAmbixInstrumentIsOskelsynthOnAnAmbisonicBusWhateverTheHostCallsTheChannels)
{
    for (int order = 1; order <= 3; ++order)
    {
        SCOPED_TRACE ("order " + juce::String (order));
        // 4, 9 and 16 channels for orders 1, 2 and 3.
        const auto channels = (order + 1) * (order + 1);

        OskelSynthAudioProcessor reference;
        ASSERT_TRUE (offer (reference, juce::AudioChannelSet::ambisonic (order)));
        const auto expected = play (reference, 12);
        ASSERT_GT (loudest (expected), 0.01f);

        // "The first N speakers", as a host that knows no ambisonic bus asks for them: named speakers (7.1.6 has
        // 14), then plain channels for the rest.
        const auto named = juce::AudioChannelSet::create7point1point6();
        // A channel set holds each channel type once, so the types must all differ for the count
        // to come out right. Orders 1 and 2 are filled from the named speakers alone; order 3
        // takes all 14 and then the plain channels 14 and 15, numbered by i.
        juce::AudioChannelSet speakers;
        for (int i = 0; i < channels; ++i)
            speakers.addChannel (i < named.size() ? named.getTypeOfChannel (i)
                                                  : (juce::AudioChannelSet::ChannelType) (juce::AudioChannelSet::discreteChannel0 + i));

        // The three ways of naming the same count must give the same samples, each on a new
        // processor so that no voice or noise state carries over from the last.
        for (const auto& output : { juce::AudioChannelSet::ambisonic (order), juce::AudioChannelSet::discreteChannels (channels), speakers })
        {
            SCOPED_TRACE (output.getDescription());
            OskelSynthAudioProcessor ambix (Instrument::ambix);
            ASSERT_TRUE (offer (ambix, output));

            EXPECT_EQ (play (ambix, 12), expected);
            EXPECT_EQ (ambix.getLatencySamples(), 0);
        }
    }
}

TEST (Instruments, TheHeadphonesInstrumentIsTheBinauralRenderThroughTheListenersHrtf)
{
    // Declared first, so that ListenerSettings works on the test's own settings and not on those
    // of the user running it. No file is chosen here, which leaves the default HRTF.
    oskel_test::OwnListenerSettings listener;

    OskelSynthAudioProcessor reference;
    juce::String error;
    // The reference gets its decoder by hand, made for the same rate and block size that play then
    // prepares with. The headphones instrument below has to arrive at the same decoder unaided, or
    // the samples would differ.
    reference.setBinauralDecoder (BinauralDecoder::create (BinauralDecoder::defaultSofaFile(),
                                                           { sampleRate, (juce::uint32) blockSize, 2 }, error));
    ASSERT_TRUE (error.isEmpty()) << error;
    const auto expected = play (reference, 12);
    ASSERT_EQ (reference.getSpatialMode(), SpatialMode::binaural);
    ASSERT_GT (loudest (expected), 0.01f);

    OskelSynthAudioProcessor headphones (Instrument::headphones);
    EXPECT_EQ (play (headphones, 12), expected);
    EXPECT_EQ (headphones.getSpatialMode(), SpatialMode::binaural);
    // The delay reported to the host is the decoder's own block, not the host's block of 512. A
    // host uses it to line the instrument up with other tracks.
    EXPECT_EQ (headphones.getLatencySamples(), BinauralDecoder::blockSize);
    EXPECT_EQ (headphones.getHrtfFile(), BinauralDecoder::defaultSofaFile());
    EXPECT_TRUE (headphones.getHrtfProblem().isEmpty());
}

TEST (Instruments, AnHrtfThatCannotBeReadLeavesTheHeadphonesOnThePlainPanAndSaysWhy)
{
    // Each case below replaces the chosen file in these settings, so the cases can share them.
    oskel_test::OwnListenerSettings listener;

    OskelSynthAudioProcessor plain;
    const auto expected = play (plain, 8);

    const struct
    {
        const char* what;
        // The missing case only names a path, and nothing is written there.
        const char* bytes; // nullptr: no file at all
    } cases[] {
        { "missing", nullptr },
        { "empty", "" },
        { "not SOFA", "CDF\x01 this is not an HRTF at all" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto sofa = listener.file (juce::String (c.what) + ".sofa");

        if (c.bytes != nullptr)
        {
            ASSERT_TRUE (sofa.replaceWithText (c.bytes));
        }

        // The choice is stored before the processor is made, so the instrument meets the bad file
        // from its start. Storing must succeed even for a path with no file behind it: the file is
        // judged when it is loaded, not when it is chosen.
        ASSERT_TRUE (ListenerSettings::setHrtfFile (sofa));
        ASSERT_EQ (ListenerSettings::hrtfFile(), sofa);

        // Wall time over both construction and playing, so a reader that hangs on a bad file fails
        // here. The 20 s are a bound on hanging, not a measure of speed.
        const auto started = std::chrono::steady_clock::now();
        OskelSynthAudioProcessor headphones (Instrument::headphones);
        const auto heard = play (headphones, 8);
        EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (20));

        EXPECT_EQ (heard, expected);
        EXPECT_EQ (headphones.getSpatialMode(), SpatialMode::stereo);
        // With no decoder at work there is no delay to report; the decoder's latency here would
        // make a host shift the sound for nothing.
        EXPECT_EQ (headphones.getLatencySamples(), 0);
        // The listener's choice is still reported although it is not in use, so the problem text
        // can be read against the file it is about.
        EXPECT_EQ (headphones.getHrtfFile(), sofa);
        EXPECT_TRUE (headphones.getHrtfProblem().isNotEmpty());
    }
}

TEST (Instruments, TheListenersHrtfIsKeptPerUserAndPatchesNeverCarryIt)
{
    oskel_test::OwnListenerSettings listener;
    // Just a path: no file is written, since this test is about the choice and not the HRTF
    // itself.
    const auto chosen = listener.file ("my-ears.sofa");

    EXPECT_EQ (ListenerSettings::hrtfFile(), BinauralDecoder::defaultSofaFile());
    EXPECT_EQ (ListenerSettings::displayNameOf (ListenerSettings::hrtfFile()), "MIT KEMAR");

    ASSERT_TRUE (ListenerSettings::setHrtfFile (chosen));
    EXPECT_EQ (ListenerSettings::hrtfFile(), chosen);
    // The shown name is the file's name without its extension, in capitals.
    EXPECT_EQ (ListenerSettings::displayNameOf (chosen), "MY-EARS");
    EXPECT_TRUE (ListenerSettings::settingsFile().isAChildOf (listener.file ("config")));

    // Made after the choice is stored, so a state that did carry the HRTF would have the name to
    // show.
    OskelSynthAudioProcessor headphones (Instrument::headphones);
    juce::MemoryBlock state;
    headphones.getStateInformation (state);
    EXPECT_FALSE (state.toString().contains ("my-ears"));

    // The default set is the choice of no choice: choosing it again forgets the file.
    ASSERT_TRUE (ListenerSettings::setHrtfFile (BinauralDecoder::defaultSofaFile()));
    EXPECT_EQ (ListenerSettings::hrtfFile(), BinauralDecoder::defaultSofaFile());
    EXPECT_FALSE (ListenerSettings::settingsFile().loadFileAsString().contains ("my-ears"));
}

TEST (Instruments, APatchSavedInOneInstrumentLoadsInTheOthers)
{
    OskelSynthAudioProcessor source (Instrument::ambix);
    // A preset rather than a fresh patch: a target that ignored the bytes would still hold the
    // defaults, and could pass for having loaded them.
    source.applyFactoryPreset (2);
    juce::MemoryBlock bytes;
    source.getStateInformation (bytes);

    for (auto kind : { Instrument::oskelsynth, Instrument::headphones })
    {
        OskelSynthAudioProcessor target (kind);
        ASSERT_TRUE (target.applyStateBytes (bytes.getData(), (int) bytes.getSize()));

        juce::MemoryBlock again;
        target.getStateInformation (again);
        // Byte for byte, so the state cannot tell which instrument wrote it, and the headphones'
        // three extra parameters leave no trace in it.
        EXPECT_EQ (again, bytes);
    }
}

TEST (Instruments, TheHeadphonesPlayBinauralAtEveryRateAHostMaySetAndRefitWhenItChanges)
{
    oskel_test::OwnListenerSettings listener;
    OskelSynthAudioProcessor headphones (Instrument::headphones);
    const auto started = std::chrono::steady_clock::now();

    // One instance through every rate in turn, as a host changing its rate would take it.
    for (const auto rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        headphones.setRateAndBufferSizeDetails (rate, 256);
        // Each pass prepares the same instance again, so the decoder has to be fitted to the new
        // rate. The second 44100 shows that it also finds its way back from a higher one.
        headphones.prepareToPlay (rate, 256);

        EXPECT_EQ (headphones.getSpatialMode(), SpatialMode::binaural) << headphones.getHrtfProblem();
        EXPECT_EQ (headphones.getLatencySamples(), BinauralDecoder::blockSize);

        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
        float peak = 0.0f;

        for (int b = 0; b < 40; ++b)
        {
            headphones.processBlock (block, midi);
            // Without this the same buffer could strike the note again in each of the 40 blocks.
            midi.clear();

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                {
                    // Checked before the peak, because std::max keeps the old peak when the new
                    // value is NaN and would let it pass unseen. ASSERT ends the test at the first
                    // bad sample.
                    ASSERT_TRUE (std::isfinite (block.getSample (ch, i)));
                    peak = std::max (peak, std::abs (block.getSample (ch, i)));
                }
        }

        // The 40 blocks are 10240 samples, about 464 ms at 22050 Hz but only 53 ms at 192000 Hz,
        // so the note has to be heard within the shorter time too.
        EXPECT_GT (peak, 0.001f);
        headphones.releaseResources();
    }

    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (120));
}
