// One voice from note-on to the end of its release: tail-off and hard stops, when a voice frees itself, what it
// leaves published afterwards, and the hold handshake with the orbit view.

#include <gtest/gtest.h>

#include "voice/SynthSound.h"
#include "voice/VoiceTestRig.h"

namespace
{
    // Sample counts, orbit steps and release times below are worked out at this rate, so they hold
    // only for a voice prepared at it.
    constexpr double rate = 48000.0;

    /** Returns the sustain level as stored (on the parameter's step grid). */
    float setEnvelope (VoiceTestRig& rig, float attack, float decay, float sustain, float release)
    {
        rig.set ("attack", attack);
        rig.set ("decay", decay);
        rig.set ("release", release);
        // Tests that compare a level exactly need this stored value, because a sustain such as 0.6
        // may be changed slightly by the step grid.
        return rig.set ("sustain", sustain);
    }

    // Rounds to the nearest sample, so a product that lands just under a whole number does not
    // lose one: 0.05 s is 2400 samples.
    int samplesFor (double seconds) { return (int) std::lround (seconds * rate); }

    /** Renders in calls of blockSize until the voice frees itself; returns the samples rendered, or -1 if it
        was still sounding after maxSamples.
    */
    int renderUntilFree (SynthVoice& voice, int blockSize, int maxSamples)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);

        // The result is a multiple of blockSize and counts the whole call in which the voice
        // ended, so it can exceed the true length by almost one call. Callers allow for that in
        // their tolerance.
        for (int done = 0; done < maxSamples; done += blockSize)
        {
            buffer.clear();
            voice.renderNextBlock (buffer, 0, blockSize);

            if (! voice.getSnapshot().active)
                return done + blockSize;
        }

        return -1;
    }

    // Looks at all channels, and only exact zeros count as silence.
    bool hasSound (const juce::AudioBuffer<float>& buffer)
    {
        return buffer.getMagnitude (0, buffer.getNumSamples()) > 0.0f;
    }

    // Compares the floats exactly: it is used where nothing may have been recalculated between the
    // two snapshots, so even a rounding difference would be a change.
    void expectSnapshotsEqual (const VoiceSnapshot& a, const VoiceSnapshot& b)
    {
        EXPECT_EQ (a.voiceIndex, b.voiceIndex);
        EXPECT_EQ (a.active, b.active);
        EXPECT_EQ (a.held, b.held);
        EXPECT_EQ (a.noteNumber, b.noteNumber);
        EXPECT_EQ (a.x, b.x);
        EXPECT_EQ (a.y, b.y);
        EXPECT_EQ (a.z, b.z);
        EXPECT_EQ (a.level, b.level);
    }

    // Accepts every note and channel, so when a voice refuses it, the reason can only be the type
    // of the sound.
    class ForeignSound : public juce::SynthesiserSound
    {
    public:
        bool appliesToNote (int) override { return true; }
        bool appliesToChannel (int) override { return true; }
    };
}

//==============================================================================
TEST (VoiceLifecycle, StartedNoteSoundsAndPublishesItsNoteAndLevel)
{
    VoiceTestRig rig;
    setEnvelope (rig, 0.005f, 0.005f, 0.5f, 0.4f);
    rig.noteOn (64, 0.8f);

    auto& voice = rig.voice (0);
    EXPECT_TRUE (voice.getSnapshot().active);
    EXPECT_EQ (voice.getSnapshot().noteNumber, 64);

    // 2400 samples, well past the 480 that attack and decay take, so the level read afterwards is
    // the settled sustain.
    const auto buffer = renderVoice (voice, samplesFor (0.05));
    const auto snapshot = voice.getSnapshot();

    EXPECT_TRUE (hasSound (buffer));
    EXPECT_TRUE (snapshot.active);
    EXPECT_EQ (snapshot.voiceIndex, 0);
    EXPECT_FLOAT_EQ (snapshot.level, 0.5f * 0.8f); // sustain level times velocity
}

TEST (VoiceLifecycle, ReleasedNoteFreesItselfAndLeavesNoteAndOrbitPublished)
{
    VoiceTestRig rig;
    setEnvelope (rig, 0.005f, 0.005f, 0.5f, 0.05f);
    const auto spread = rig.set ("spread", 0.8f);
    const auto depth = rig.set ("depth", 0.6f);
    const auto motion = rig.set ("motion", 1.0f);
    rig.noteOn (60);

    auto& voice = rig.voice (0);
    constexpr int blockSize = 64;
    // Every sample since the note-on has to be counted, because the expected orbit angle below is
    // stepped once per sample from the start.
    int rendered = renderVoiceInCalls (voice, samplesFor (0.1), blockSize);

    rig.engine.synth.noteOff (1, 60, 0.0f, true);
    const auto firstReleaseCall = renderVoice (voice, blockSize);
    rendered += blockSize;
    EXPECT_TRUE (hasSound (firstReleaseCall));
    EXPECT_TRUE (voice.getSnapshot().active);
    // The release falls from 0.5 to 0 in 2400 samples, so after 64 of them the level is about
    // 0.487: lower, but far from finished.
    EXPECT_LT (voice.getSnapshot().level, 0.5f);

    const auto releaseSamples = renderUntilFree (voice, blockSize, samplesFor (1.0));
    ASSERT_GT (releaseSamples, 0);
    rendered += releaseSamples;

    // The last rendered sample published the orbit from the angle reached after all the steps before it.
    double theta = 0.0;
    // Since rendered counts whole calls, this expects the orbit to keep turning to the end of the
    // call in which the release ran out, not to stop at the last audible sample.
    for (int i = 0; i < rendered - 1; ++i)
        theta = reference::nextOrbitAngle (theta, motion, rate);
    const auto expected = reference::orbitPositionAt (theta, 0, spread, depth);

    const auto snapshot = voice.getSnapshot();
    EXPECT_FALSE (snapshot.active);
    EXPECT_EQ (voice.getCurrentlyPlayingNote(), -1);
    EXPECT_EQ (snapshot.level, 0.0f);
    // The published note outlives the synthesiser's own record, which is already back at -1.
    EXPECT_EQ (snapshot.noteNumber, 60);
    EXPECT_NEAR (snapshot.x, expected.x, 1.0e-6);
    EXPECT_NEAR (snapshot.y, expected.y, 1.0e-6);
    EXPECT_NEAR (snapshot.z, expected.z, 1.0e-6);
}

TEST (VoiceLifecycle, HardStopFreesAtOnceAndKeepsLastLevel)
{
    VoiceTestRig rig;
    // With a release of 2 s, a tail started by mistake would still be loud in the 256 samples
    // checked at the end.
    setEnvelope (rig, 0.005f, 0.005f, 0.5f, 2.0f);
    rig.noteOn (60, 0.9f);

    auto& voice = rig.voice (0);
    renderVoice (voice, samplesFor (0.05));
    const auto levelBefore = voice.getSnapshot().level;
    ASSERT_GT (levelBefore, 0.0f);

    voice.stopNote (0.0f, false);

    EXPECT_FALSE (voice.getSnapshot().active);
    EXPECT_EQ (voice.getCurrentlyPlayingNote(), -1);
    // Unlike a finished release, which publishes level 0, a hard stop leaves the last level
    // standing.
    EXPECT_EQ (voice.getSnapshot().level, levelBefore);
    EXPECT_FALSE (hasSound (renderVoice (voice, 256)));
}

//==============================================================================
struct SustainZeroCase
{
    const char* name;
    float attack;
    double playSeconds; // still in the attack, or already decaying towards 0
};

class SustainZeroRelease : public ::testing::TestWithParam<SustainZeroCase> {};

// A release normally falls by sustain / release per second. With a sustain of 0 that is no fall at
// all and the voice would never end, so it is expected to go silent at once, however loud it was.
TEST_P (SustainZeroRelease, SilencesFromNextRenderCallWithoutTail)
{
    const auto& c = GetParam();
    VoiceTestRig rig;
    // The decay of 5 s keeps the level high: after 0.1 s it is about 0.98 in the decay case, and
    // 0.1 / 0.5 = 0.2 in the attack case. Both clear the 0.1 asserted below, so the silence that
    // follows is a real change.
    setEnvelope (rig, c.attack, 5.0f, 0.0f, 1.0f);
    rig.noteOn (60);

    auto& voice = rig.voice (0);
    renderVoiceInCalls (voice, samplesFor (c.playSeconds), 128);
    ASSERT_GT (voice.getSnapshot().level, 0.1f);

    rig.engine.synth.noteOff (1, 60, 0.0f, true);

    const auto next = renderVoice (voice, 256);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < next.getNumSamples(); ++i)
            ASSERT_EQ (next.getSample (ch, i), 0.0f) << "channel " << ch << " sample " << i;

    EXPECT_FALSE (voice.getSnapshot().active);
    EXPECT_EQ (voice.getSnapshot().level, 0.0f);
}

INSTANTIATE_TEST_SUITE_P (VoiceLifecycle, SustainZeroRelease,
                          ::testing::Values (SustainZeroCase { "DuringAttack", 0.5f, 0.1 },
                                             SustainZeroCase { "DuringDecay", 0.005f, 0.1 }),
                          [] (const auto& p) { return std::string (p.param.name); });

//==============================================================================
struct ReleaseTimingCase
{
    const char* name;
    bool releaseAtEndOfAttack; // otherwise in the sustain stage
    double expectedSeconds;    // release * level at note-off / sustain
};

class ReleaseTiming : public ::testing::TestWithParam<ReleaseTimingCase> {};

// The fall per second depends on the sustain setting, not on the level at note-off. With sustain
// 0.5 and release 1 s it is 0.5 per second: 1 s from the sustain level, but 2 s from the peak.
TEST_P (ReleaseTiming, ReleaseFallsAtSustainOverReleaseTimePerSecond)
{
    const auto& c = GetParam();
    constexpr float sustain = 0.5f;
    constexpr float release = 1.0f;

    VoiceTestRig rig;
    setEnvelope (rig, 0.1f, 0.005f, sustain, release);
    rig.noteOn (60);
    auto& voice = rig.voice (0);

    if (c.releaseAtEndOfAttack)
    {
        // One sample per call until the envelope has just reached 1.
        for (int i = 0; i < samplesFor (0.2) && voice.getSnapshot().level < 1.0f; ++i)
            renderVoice (voice, 1);

        // A longer call could run past the peak into the 5 ms decay, so the loop goes sample by
        // sample. It gives up after 0.2 s, twice the attack time, and this check then fails.
        ASSERT_EQ (voice.getSnapshot().level, 1.0f);
    }
    else
    {
        // 0.3 s is well past the 0.105 s of attack and decay, so the envelope stands still at the
        // sustain level.
        renderVoiceInCalls (voice, samplesFor (0.3), 64);
        ASSERT_EQ (voice.getSnapshot().level, sustain);
    }

    rig.engine.synth.noteOff (1, 60, 0.0f, true);

    constexpr int blockSize = 48; // one millisecond
    // The limit is twice the expected time: a release that is far too slow returns -1 and fails
    // the next line instead of running on.
    const auto samples = renderUntilFree (voice, blockSize, samplesFor (c.expectedSeconds * 2.0));
    ASSERT_GT (samples, 0);

    // Float steps of the envelope drift a little; half a percent plus one call covers that.
    EXPECT_NEAR (samples / rate, c.expectedSeconds, c.expectedSeconds * 0.005 + blockSize / rate);
}

INSTANTIATE_TEST_SUITE_P (VoiceLifecycle, ReleaseTiming,
                          ::testing::Values (ReleaseTimingCase { "FromSustainStage", false, 1.0 },
                                             ReleaseTimingCase { "FromEndOfAttack", true, 2.0 }),
                          [] (const auto& p) { return std::string (p.param.name); });

//==============================================================================
TEST (VoiceLifecycle, RenderOfZeroSamplesFreesVoiceWhoseEnvelopeWentIdle)
{
    VoiceTestRig rig;
    setEnvelope (rig, 0.005f, 5.0f, 0.0f, 1.0f); // sustain 0: a release ends at the next call
    rig.noteOn (60);

    auto& voice = rig.voice (0);
    renderVoice (voice, samplesFor (0.05));
    rig.engine.synth.noteOff (1, 60, 0.0f, true);
    // The note-off alone does not free the voice; that is left to the next render call, even one
    // of zero samples.
    ASSERT_TRUE (voice.getSnapshot().active);

    // A constant other than 0 shows up clearing as well as adding.
    juce::AudioBuffer<float> buffer (2, 16);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.25f, 16);

    voice.renderNextBlock (buffer, 0, 0);

    EXPECT_FALSE (voice.getSnapshot().active);
    EXPECT_EQ (voice.getCurrentlyPlayingNote(), -1);
    EXPECT_EQ (voice.getSnapshot().level, 0.0f);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ (buffer.getSample (ch, i), 0.25f);
}

// The counterpart to the test above: a call without samples must not be taken for the end of a
// note that is still sounding.
TEST (VoiceLifecycle, RenderOfZeroSamplesKeepsSoundingVoice)
{
    VoiceTestRig rig;
    setEnvelope (rig, 0.005f, 0.005f, 0.7f, 1.0f);
    rig.noteOn (60);

    auto& voice = rig.voice (0);
    renderVoice (voice, samplesFor (0.05));
    renderVoice (voice, 0);

    EXPECT_TRUE (voice.getSnapshot().active);
    EXPECT_EQ (voice.getCurrentlyPlayingNote(), 60);
}

//==============================================================================
struct FreeVoiceCase
{
    const char* name;
    bool playedBefore;
};

class FreeVoice : public ::testing::TestWithParam<FreeVoiceCase> {};

// Covers a voice that has never played and one whose release has ended, since the second still has
// a note, an orbit position and a level left over from its last note.
TEST_P (FreeVoice, RenderCallTouchesNeitherBufferNorOrbitNorPublishedFields)
{
    VoiceTestRig rig;
    setEnvelope (rig, 0.005f, 0.005f, 0.5f, 0.02f);
    auto& voice = rig.voice (0);

    if (GetParam().playedBefore)
    {
        rig.noteOn (60, 0.7f);
        renderVoice (voice, samplesFor (0.05));
        rig.engine.synth.noteOff (1, 60, 0.0f, true);
        ASSERT_GT (renderUntilFree (voice, 64, samplesFor (1.0)), 0);
    }

    // Taken once the voice is free but before the settings change, so a reaction to the new spread
    // or motion shows as a difference.
    const auto before = voice.getSnapshot();

    // New orbit settings would move a running orbit at once; a free voice must not even read them.
    rig.set ("spread", 0.1f);
    rig.set ("motion", 1.0f);

    constexpr int numSamples = 512;
    juce::AudioBuffer<float> buffer (2, numSamples);
    // The values change from sample to sample and differ between the channels, so cleared, shifted
    // or swapped samples would all be noticed.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, 0.001f * (float) (i % 97) - 0.03f * (float) ch);

    juce::AudioBuffer<float> original;
    original.makeCopyOf (buffer);

    voice.renderNextBlock (buffer, 0, numSamples);
    // A second call with a start offset covers a part of the buffer as well as the whole.
    voice.renderNextBlock (buffer, 100, 200);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), original.getSample (ch, i));

    expectSnapshotsEqual (voice.getSnapshot(), before);
}

INSTANTIATE_TEST_SUITE_P (VoiceLifecycle, FreeVoice,
                          ::testing::Values (FreeVoiceCase { "NeverPlayed", false },
                                             FreeVoiceCase { "AfterItsReleaseEnded", true }),
                          [] (const auto& p) { return std::string (p.param.name); });

//==============================================================================
TEST (VoiceHold, NoteOffsWhileHeldKeepItSoundingAndLettingGoGivesOneRelease)
{
    // Three stops arrive while the voice is held. They must merge into one pending release, which
    // starts after the hold ends and is used up by it.
    VoiceTestRig rig;
    constexpr float sustain = 0.5f;
    constexpr float release = 0.5f;
    setEnvelope (rig, 0.005f, 0.005f, sustain, release);
    rig.noteOn (60);

    auto& voice = rig.voice (0);
    renderVoice (voice, samplesFor (0.05));
    voice.setHeld (true);

    rig.engine.synth.noteOff (1, 60, 0.0f, true);
    voice.stopNote (0.0f, true);
    voice.stopNote (0.0f, false); // even a hard stop only marks the release as pending

    // Had a stop leaked through, the level would fall by 1 per second and be near 0.4 after this
    // 0.1 s, instead of exactly at the sustain.
    const auto whileHeld = renderVoice (voice, samplesFor (0.1));
    EXPECT_TRUE (hasSound (whileHeld));
    EXPECT_TRUE (voice.getSnapshot().active);
    EXPECT_EQ (voice.getSnapshot().level, sustain);

    voice.setHeld (false);

    // Nothing happens until the audio thread's next call...
    EXPECT_TRUE (voice.getSnapshot().active);
    EXPECT_FALSE (voice.getSnapshot().held);
    EXPECT_EQ (voice.getSnapshot().level, sustain);

    // ...which releases from its first sample, at sustain / release per second.
    renderVoice (voice, 1);
    // One step is 0.5 / (0.5 * 48000), about 0.0000208. The tolerance is a twentieth of that, so
    // no step or two steps would both fail.
    EXPECT_NEAR (voice.getSnapshot().level, sustain - sustain / (release * (float) rate), 1.0e-6);

    // The 1 is the single sample rendered just before, which already belongs to the release.
    const auto samples = renderUntilFree (voice, 48, samplesFor (2.0)) + 1;
    EXPECT_NEAR (samples / rate, release, release * 0.005 + 48 / rate);

    // No second release is left over for the next note this voice plays.
    rig.noteOn (62);
    // Makes sure the new note landed on the voice under test; on another voice the checks below
    // would prove nothing.
    ASSERT_EQ (voice.getCurrentlyPlayingNote(), 62);
    renderVoiceInCalls (voice, samplesFor (0.2), 64);
    EXPECT_TRUE (voice.getSnapshot().active);
    EXPECT_EQ (voice.getSnapshot().level, sustain);
}

TEST (VoiceHold, LettingGoWithoutPendingNoteOffChangesOnlyHeld)
{
    VoiceTestRig rig;
    const auto sustain = setEnvelope (rig, 0.005f, 0.005f, 0.6f, 0.3f);
    rig.noteOn (60);

    auto& voice = rig.voice (0);
    renderVoice (voice, samplesFor (0.05));
    voice.setHeld (true);
    renderVoice (voice, 256);

    // Starts from the real snapshot and changes only held, so any other field that moves makes the
    // comparison fail.
    auto expected = voice.getSnapshot();
    ASSERT_TRUE (expected.held);
    voice.setHeld (false);
    expected.held = false;
    expectSnapshotsEqual (voice.getSnapshot(), expected);

    // A release started by mistake would have lost two thirds of the level in these 0.2 s of its
    // 0.3 s.
    renderVoiceInCalls (voice, samplesFor (0.2), 64);
    EXPECT_TRUE (voice.getSnapshot().active);
    EXPECT_EQ (voice.getSnapshot().level, sustain);
}

TEST (VoiceHold, StaleReleaseRequestDoesNotReleaseTheNextNote)
{
    VoiceTestRig rig;
    const auto sustain = setEnvelope (rig, 0.005f, 0.005f, 0.6f, 0.3f);

    // A one-voice synthesiser, so the new note has to take over the voice that still has the request.
    juce::Synthesiser synth;
    synth.setCurrentPlaybackSampleRate (rate);
    // The synthesiser owns the voice and deletes it, so this pointer is only borrowed. The rig is
    // declared first and therefore destroyed last, which keeps the parameters alive for as long as
    // the voice.
    auto* voice = new SynthVoice (rig.parameters.getLiveParameters(), 0);
    synth.addVoice (voice);
    synth.addSound (new SynthSound());
    voice->prepare (rate, 512, 2);

    synth.noteOn (1, 60, 1.0f);
    renderVoice (*voice, samplesFor (0.05));
    voice->setHeld (true);
    synth.noteOff (1, 60, 0.0f, true);
    voice->setHeld (false); // the release is now requested for the next render call

    // No render call may come between letting go and this note-on, or the request would be carried
    // out on the old note and the test would miss its point.
    synth.noteOn (1, 64, 1.0f);
    ASSERT_EQ (voice->getCurrentlyPlayingNote(), 64);

    renderVoiceInCalls (*voice, samplesFor (0.2), 64);
    EXPECT_TRUE (voice->getSnapshot().active);
    EXPECT_EQ (voice->getSnapshot().noteNumber, 64);
    // A leftover request would have brought the level down to about 0.2 by now.
    EXPECT_EQ (voice->getSnapshot().level, sustain);
}

// Changing the rate stops the sounding voices. The second voice, which is not held, shows that the
// stop really happens, while the held one only notes it as a pending release.
TEST (VoiceHold, HeldVoiceKeepsSoundingThroughSampleRateChange)
{
    VoiceTestRig rig;
    setEnvelope (rig, 0.005f, 0.005f, 0.6f, 0.3f);
    rig.noteOn (60);
    rig.noteOn (67);

    auto& held = rig.voice (0);
    auto& other = rig.voice (1);
    renderVoice (held, samplesFor (0.05));
    renderVoice (other, samplesFor (0.05));
    held.setHeld (true);

    rig.prepare (96000.0, 512);

    EXPECT_TRUE (held.getSnapshot().active);
    EXPECT_EQ (held.getCurrentlyPlayingNote(), 60);
    EXPECT_FALSE (other.getSnapshot().active);
    EXPECT_TRUE (hasSound (renderVoice (held, 256)));

    // The stop came while held, so letting go starts the release.
    held.setHeld (false);
    // The count is now at 96000 Hz: the limit is 1 s, and the 0.3 s release takes about 28800
    // samples.
    EXPECT_GT (renderUntilFree (held, 64, 96000), 0);
}

//==============================================================================
TEST (VoiceLifecycle, PlaysOnlyTheSynthsOwnSound)
{
    VoiceTestRig rig;
    // The reference-counted pointers keep ownership of the sounds; get() only lends them to the
    // voice.
    juce::SynthesiserSound::Ptr own = new SynthSound();
    juce::SynthesiserSound::Ptr foreign = new ForeignSound();

    EXPECT_TRUE (rig.voice (0).canPlaySound (own.get()));
    EXPECT_FALSE (rig.voice (0).canPlaySound (foreign.get()));
    EXPECT_FALSE (rig.voice (0).canPlaySound (nullptr));
}

TEST (VoiceLifecycle, SoundAppliesToEveryNoteAndChannel)
{
    SynthSound sound;

    // The whole MIDI range: notes 0 to 127, and channels counted from 1 to 16 as JUCE does.
    for (int note = 0; note < 128; ++note)
        EXPECT_TRUE (sound.appliesToNote (note));

    for (int channel = 1; channel <= 16; ++channel)
        EXPECT_TRUE (sound.appliesToChannel (channel));
}

TEST (VoiceLifecycle, ParameterChangeReachesVoiceAtItsNextRenderCall)
{
    // Two identical voices; one has its output gain lowered by 20 dB between two render calls.
    VoiceTestRig steady, changed;

    for (auto* rig : { &steady, &changed })
    {
        rig->set ("gain", 0.0f);
        rig->set ("filterEnv", 0.5f);
        rig->noteOn (57, 0.9f);
    }

    constexpr int blockSize = 300;
    const auto a1 = renderVoice (steady.voice (0), blockSize);
    const auto b1 = renderVoice (changed.voice (0), blockSize);

    // The first block must match exactly, so that any difference in the second can come only from
    // the gain change.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            ASSERT_EQ (a1.getSample (ch, i), b1.getSample (ch, i));

    changed.set ("gain", -20.0f);
    const auto a2 = renderVoice (steady.voice (0), blockSize);
    const auto b2 = renderVoice (changed.voice (0), blockSize);
    // -20 dB is a factor of 10^-1 = 0.1. The check below applies it from the first sample of the
    // call, so a gradual fade to the new gain would fail.
    const float ratio = std::pow (10.0f, -20.0f / 20.0f);

    // In silence any ratio would fit, so the steady voice has to be sounding.
    ASSERT_TRUE (hasSound (a2));

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            ASSERT_NEAR (b2.getSample (ch, i), a2.getSample (ch, i) * ratio, 1.0e-6) << "sample " << i;
}
