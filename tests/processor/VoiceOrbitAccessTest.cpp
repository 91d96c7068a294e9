// What the orbit view can do to the voices through the processor: read every voice, hold a sounding one,
// move it, and let it go, with a note-off that came meanwhile turned into a release.
#include <gtest/gtest.h>

#include "ProcessorTestHelpers.h"

#include <cmath>
#include <iterator>
#include <limits>

using namespace processor_test;

namespace
{
    constexpr int numVoices = 16;

    class VoiceOrbitAccessTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            processor.prepareToPlay (defaultSampleRate, defaultBlockSize);
        }

        /** Plays a note for a few blocks and returns the voice that took it. */
        int startNote (int note)
        {
            renderBlock (processor, buffer, midiWith ({ fullVelocityNoteOn (note) }));
            renderBlocks (processor, buffer, 2);
            return findVoicePlaying (processor.getVoiceSnapshots(), note);
        }

        void expectPosition (int voiceIndex, float x, float y, float z)
        {
            const auto snapshot = snapshotOf (processor, voiceIndex);
            EXPECT_EQ (snapshot.x, x);
            EXPECT_EQ (snapshot.y, y);
            EXPECT_EQ (snapshot.z, z);
        }

        OskelSynthAudioProcessor processor;
        juce::AudioBuffer<float> buffer { 2, defaultBlockSize };
    };

    int blocksFor (double seconds)
    {
        return (int) std::ceil (seconds * defaultSampleRate / defaultBlockSize);
    }
}

//==============================================================================
TEST_F (VoiceOrbitAccessTest, SnapshotsListAllSixteenVoicesInOrderWhetherSoundingOrNot)
{
    auto expectSixteenInOrder = [this]
    {
        const auto snapshots = processor.getVoiceSnapshots();
        EXPECT_EQ (snapshots.size(), (size_t) numVoices);

        for (size_t i = 0; i < snapshots.size(); ++i)
            EXPECT_EQ (snapshots[i].voiceIndex, (int) i);

        return snapshots;
    };

    const auto silent = expectSixteenInOrder();
    EXPECT_EQ (countActive (silent), 0);

    for (const auto& snapshot : silent)
    {
        EXPECT_FALSE (snapshot.held);
        EXPECT_EQ (snapshot.noteNumber, -1);
        EXPECT_EQ (snapshot.level, 0.0f);
    }

    renderBlock (processor, buffer, midiWith ({ fullVelocityNoteOn (48), fullVelocityNoteOn (55), fullVelocityNoteOn (62) }));

    const auto someSounding = expectSixteenInOrder();
    EXPECT_EQ (countActive (someSounding), 3);

    for (const auto note : { 48, 55, 62 })
    {
        const auto voice = findVoicePlaying (someSounding, note);
        ASSERT_GE (voice, 0) << note;
        EXPECT_GT (someSounding[(size_t) voice].level, 0.0f);
    }
}

TEST_F (VoiceOrbitAccessTest, GrabbingASilentVoiceFailsAndLeavesItUnheld)
{
    for (int i = 0; i < numVoices; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_FALSE (processor.grabVoice (i));
        EXPECT_FALSE (snapshotOf (processor, i).held);
    }

    // Also once another voice sounds: only the sounding one can be held.
    const auto sounding = startNote (60);
    ASSERT_GE (sounding, 0);
    const auto silent = (sounding + 1) % numVoices;

    EXPECT_FALSE (processor.grabVoice (silent));
    EXPECT_FALSE (snapshotOf (processor, silent).held);
    EXPECT_TRUE (processor.grabVoice (sounding));
    EXPECT_TRUE (snapshotOf (processor, sounding).held);
}

TEST_F (VoiceOrbitAccessTest, IndicesWithoutAVoiceDoNothing)
{
    const auto sounding = startNote (60);
    ASSERT_GE (sounding, 0);
    processor.setVoiceOrbitPosition (sounding, 0.1f, 0.2f, 0.3f);
    ASSERT_TRUE (processor.grabVoice (sounding));
    processor.setVoiceOrbitPosition (sounding, 0.1f, 0.2f, 0.3f);

    for (const auto index : { -1, numVoices, -1000, 1000, std::numeric_limits<int>::min(), std::numeric_limits<int>::max() })
    {
        SCOPED_TRACE (index);
        EXPECT_FALSE (processor.grabVoice (index));
        processor.dropVoice (index);
        processor.setVoiceOrbitPosition (index, 0.9f, -0.9f, 0.9f);
    }

    // The one held voice is untouched by all of that.
    const auto snapshots = processor.getVoiceSnapshots();
    ASSERT_EQ (snapshots.size(), (size_t) numVoices);

    for (const auto& snapshot : snapshots)
        EXPECT_EQ (snapshot.held, snapshot.voiceIndex == sounding) << snapshot.voiceIndex;

    expectPosition (sounding, 0.1f, 0.2f, 0.3f);
}

TEST_F (VoiceOrbitAccessTest, OrbitPositionIsLimitedToTheUnitCube)
{
    struct PositionCase
    {
        float x, y, z;
        float expectedX, expectedY, expectedZ;
    };

    const PositionCase cases[] = {
        { 2.0f, -3.0f, 0.5f, 1.0f, -1.0f, 0.5f },
        { -7.0f, 0.25f, 9.0f, -1.0f, 0.25f, 1.0f },
        { 0.1f, 1.0001f, -1.5f, 0.1f, 1.0f, -1.0f },
        { 1.0f, -1.0f, 0.0f, 1.0f, -1.0f, 0.0f },
        { -0.75f, 0.5f, -0.25f, -0.75f, 0.5f, -0.25f },
    };

    // Silent voices keep whatever position they are given: no orbit step overwrites it.
    for (int voice = 0; voice < numVoices; ++voice)
    {
        const auto& positionCase = cases[voice % (int) std::size (cases)];
        SCOPED_TRACE ("voice " + juce::String (voice));

        processor.setVoiceOrbitPosition (voice, positionCase.x, positionCase.y, positionCase.z);
        expectPosition (voice, positionCase.expectedX, positionCase.expectedY, positionCase.expectedZ);
    }
}

TEST_F (VoiceOrbitAccessTest, NonFinitePositionLeavesTheLastFiniteOne)
{
    const auto sounding = startNote (60);
    ASSERT_GE (sounding, 0);
    ASSERT_TRUE (processor.grabVoice (sounding));
    processor.setVoiceOrbitPosition (sounding, 0.2f, -0.3f, 0.4f);

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    struct BadPosition
    {
        float x, y, z;
    };

    const BadPosition badPositions[] = {
        { nan, 0.0f, 0.0f }, { 0.0f, nan, 0.0f }, { 0.0f, 0.0f, nan }, { inf, 0.5f, 0.5f },
        { 0.5f, -inf, 0.5f }, { 0.5f, 0.5f, -inf }, { nan, inf, -inf }
    };

    for (const auto& bad : badPositions)
    {
        SCOPED_TRACE (juce::String (bad.x) + " " + juce::String (bad.y) + " " + juce::String (bad.z));
        processor.setVoiceOrbitPosition (sounding, bad.x, bad.y, bad.z);
        expectPosition (sounding, 0.2f, -0.3f, 0.4f);
    }

    // The held voice goes on sounding at that place, with finite output.
    renderBlocks (processor, buffer, 2);
    EXPECT_TRUE (allFinite (buffer));
    EXPECT_GT (peakOf (buffer), 0.0f);
    expectPosition (sounding, 0.2f, -0.3f, 0.4f);
}

TEST_F (VoiceOrbitAccessTest, HeldVoiceStaysWhereItWasDraggedAndRejoinsItsOrbitWhenDropped)
{
    const auto sounding = startNote (60);
    ASSERT_GE (sounding, 0);
    ASSERT_TRUE (processor.grabVoice (sounding));

    processor.setVoiceOrbitPosition (sounding, -0.6f, 0.3f, 0.9f);
    renderBlocks (processor, buffer, 4);
    expectPosition (sounding, -0.6f, 0.3f, 0.9f);

    // Dragged to the far left: the left channel carries the voice, the right one much less.
    // Equal-power pan at x = -0.6: left sqrt(0.8), right sqrt(0.2).
    const auto leftToRight = std::sqrt ((1.0 - -0.6) * 0.5) / std::sqrt ((-0.6 + 1.0) * 0.5);
    const auto measuredRatio = buffer.getRMSLevel (0, 0, buffer.getNumSamples())
                               / buffer.getRMSLevel (1, 0, buffer.getNumSamples());
    EXPECT_NEAR (measuredRatio, leftToRight, 1.0e-3);

    processor.dropVoice (sounding);
    EXPECT_FALSE (snapshotOf (processor, sounding).held);
    renderBlock (processor, buffer);

    // Back on its orbit, where |x|, |y| never exceed "spread" (0.75) and |z| never exceeds spread * depth.
    const auto snapshot = snapshotOf (processor, sounding);
    EXPECT_LE (std::abs (snapshot.x), 0.75f);
    EXPECT_LE (std::abs (snapshot.y), 0.75f);
    EXPECT_LE (std::abs (snapshot.z), 0.75f * 0.7f + 1.0e-6f);
    EXPECT_TRUE (snapshot.active);
}

TEST_F (VoiceOrbitAccessTest, NoteOffWhileHeldWaitsForTheDropAndReleasesAtTheNextBlock)
{
    constexpr int note = 60;
    constexpr float velocity = 1.0f;
    constexpr double sustain = 0.7;
    constexpr double release = 0.4;

    const auto voice = startNote (note);
    ASSERT_GE (voice, 0);
    ASSERT_TRUE (processor.grabVoice (voice));

    // The key goes up; the voice is held for a second, longer than its release time.
    renderBlock (processor, buffer, midiWith ({ noteOff (note) }));
    renderBlocks (processor, buffer, blocksFor (1.0));

    const auto beforeDrop = snapshotOf (processor, voice);
    EXPECT_TRUE (beforeDrop.active);
    EXPECT_EQ (beforeDrop.noteNumber, note);
    EXPECT_NEAR (beforeDrop.level, sustain * velocity, 1.0e-5);
    EXPECT_GT (peakOf (buffer), 0.0f);

    processor.dropVoice (voice);

    // Nothing moves until the audio thread renders again.
    const auto afterDrop = snapshotOf (processor, voice);
    EXPECT_FALSE (afterDrop.held);
    EXPECT_TRUE (afterDrop.active);
    EXPECT_EQ (afterDrop.level, beforeDrop.level);

    // The release starts at the first sample of the next block and falls at sustain / release per second.
    renderBlock (processor, buffer);
    const auto perSample = sustain / (release * defaultSampleRate);
    const auto expectedLevel = (sustain - defaultBlockSize * perSample) * velocity;
    EXPECT_NEAR (snapshotOf (processor, voice).level, expectedLevel, 1.0e-4);
    EXPECT_TRUE (snapshotOf (processor, voice).active);

    // And it ends once the release time has passed.
    renderBlocks (processor, buffer, blocksFor (release) + 1);
    const auto ended = snapshotOf (processor, voice);
    EXPECT_FALSE (ended.active);
    EXPECT_EQ (ended.level, 0.0f);
    EXPECT_EQ (ended.noteNumber, note);
}

TEST_F (VoiceOrbitAccessTest, DroppingAVoiceWhoseKeyIsStillDownKeepsItSounding)
{
    constexpr int note = 64;
    const auto voice = startNote (note);
    ASSERT_GE (voice, 0);
    ASSERT_TRUE (processor.grabVoice (voice));
    renderBlocks (processor, buffer, 4);

    processor.dropVoice (voice);
    renderBlocks (processor, buffer, blocksFor (1.0));

    const auto snapshot = snapshotOf (processor, voice);
    EXPECT_TRUE (snapshot.active);
    EXPECT_FALSE (snapshot.held);
    EXPECT_NEAR (snapshot.level, 0.7, 1.0e-5);
}

TEST_F (VoiceOrbitAccessTest, SeveralNoteOffsWhileHeldGiveOneRelease)
{
    constexpr int note = 62;
    const auto voice = startNote (note);
    ASSERT_GE (voice, 0);
    ASSERT_TRUE (processor.grabVoice (voice));

    renderBlock (processor, buffer, midiWith ({ noteOff (note) }));
    renderBlock (processor, buffer, midiWith ({ noteOff (note), noteOff (note) }));
    renderBlocks (processor, buffer, 4);
    ASSERT_TRUE (snapshotOf (processor, voice).active);

    processor.dropVoice (voice);
    // Released above the sustain level v takes release * v / sustain: under 0.4 / 0.7 s.
    renderBlocks (processor, buffer, blocksFor (0.4 / 0.7) + 1);
    EXPECT_FALSE (snapshotOf (processor, voice).active);

    // The voice is free again and takes the next note like any other.
    renderBlock (processor, buffer, midiWith ({ fullVelocityNoteOn (note) }));
    EXPECT_GE (findVoicePlaying (processor.getVoiceSnapshots(), note), 0);
}

TEST_F (VoiceOrbitAccessTest, VoiceThatHasFallenSilentCanNoLongerBeGrabbed)
{
    const auto voice = startNote (60);
    ASSERT_GE (voice, 0);

    renderBlock (processor, buffer, midiWith ({ noteOff (60) }));
    // Released above the sustain level v takes release * v / sustain: under 0.4 / 0.7 s.
    renderBlocks (processor, buffer, blocksFor (0.4 / 0.7) + 1);
    ASSERT_FALSE (snapshotOf (processor, voice).active);

    EXPECT_FALSE (processor.grabVoice (voice));
    EXPECT_FALSE (snapshotOf (processor, voice).held);
}
