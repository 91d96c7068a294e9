// --listener: the head turned in a binaural render. Three numbers of degrees or a usage error; no turn is the
// render without the option, to the byte; a turn moves a voice that stands still from one ear to the other,
// from the first sample on. Every render is a short note and every run of the tool has its time limits.
#include <gtest/gtest.h>

#include "RenderToolSupport.h"

#include <cmath>
#include <map>
#include <utility>

using namespace RenderToolSupport;

namespace
{
    // Limits for one run of the tool: a binaural render of a quarter of a second takes about one in a Debug
    // build, most of it the HRTF's fit.
    constexpr double wallSeconds = 120.0;
    constexpr rlim_t cpuSeconds = 60;

    /** The default HRTF set, named, so that no listener's own choice (ListenerSettings) comes into a test. */
    const juce::String defaultHrtf ("/usr/share/libmysofa/default.sofa");

    struct Files
    {
        Files()
        {
            // One note of a quarter of a second (480 ticks a beat at 120 beats a minute). It is the first to
            // sound, so voice 0 plays it, and with motion 0 its orbit barely turns in the render: it stands at
            // the orbit's start, level with the listener on the right.
            writeMidiFile (midi, 480, { { 0, 500000 } }, { { 60, 0, 240 } });
        }

        /** The note rendered binaurally with the extra arguments into `name`; the tool's run. */
        ToolRun render (const juce::String& name, const juce::StringArray& extra) const
        {
            juce::StringArray arguments { midi.getFullPathName(), "-o", scratch.file (name).getFullPathName(),
                                          "--space", "binaural", "--hrtf", defaultHrtf, "--set", "motion=0",
                                          "--bits", "32f", "--tail", "0.1" };
            arguments.addArray (extra);
            return runTool (arguments, 0, wallSeconds, cpuSeconds);
        }

        ScratchFolder scratch;
        juce::File midi = scratch.file ("one-note.mid");
    };

    /** An ear's energy above a few kHz, where the head shades the far ear most: the sum of squared steps from
        sample to sample (a first difference, which passes the highs and all but drops the lows), over
        [start, end).
    */
    double highEnergy (const juce::AudioBuffer<float>& ears, int channel, int start, int end)
    {
        const auto* x = ears.getReadPointer (channel);
        double sum = 0.0;

        for (int i = juce::jmax (1, start); i < juce::jmin (end, ears.getNumSamples()); ++i)
        {
            const auto step = (double) x[i] - (double) x[i - 1];
            sum += step * step;
        }

        return sum;
    }

    /** How much louder the left ear is than the right above a few kHz, in dB, over [start, end). */
    double leftOverRightDecibels (const juce::AudioBuffer<float>& ears, int start, int end)
    {
        return 10.0 * std::log10 (highEnergy (ears, 0, start, end) / highEnergy (ears, 1, start, end));
    }

    bool allFinite (const juce::AudioBuffer<float>& audio)
    {
        for (int c = 0; c < audio.getNumChannels(); ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                if (! std::isfinite (audio.getSample (c, i)))
                    return false;

        return true;
    }

    /** The first sample of either ear above the threshold, or -1. */
    int onsetOf (const juce::AudioBuffer<float>& ears, float threshold)
    {
        for (int i = 0; i < ears.getNumSamples(); ++i)
            for (int c = 0; c < ears.getNumChannels(); ++c)
                if (std::abs (ears.getSample (c, i)) > threshold)
                    return i;

        return -1;
    }
}

TEST (RenderListener, MalformedOrMisplacedListenerIsAUsageError)
{
    struct Case
    {
        juce::StringArray extra;
        const char* line;
    };

    const juce::String mustBe ("--listener must be three numbers of degrees (YAW,PITCH,ROLL), not ");

    // clang-format off
    const Case cases[] {
        { { "--space", "binaural", "--listener", "90,0" },       "'90,0'" },
        { { "--space", "binaural", "--listener", "a,b,c" },      "'a,b,c'" },
        { { "--space", "binaural", "--listener", "nan,0,0" },    "'nan,0,0'" },
        { { "--space", "binaural", "--listener", "inf,0,0" },    "'inf,0,0'" },
        { { "--space", "binaural", "--listener", "0,-inf,0" },   "'0,-inf,0'" },
        { { "--space", "binaural", "--listener", "1,2,3,4" },    "'1,2,3,4'" },
        { { "--space", "binaural", "--listener", "1,,3" },       "'1,,3'" },
        { { "--space", "binaural", "--listener", "1,2,3," },     "'1,2,3,'" },
        { { "--space", "binaural", "--listener", "1, 2,3" },     "'1, 2,3'" },
        { { "--space", "binaural", "--listener", "90" },         "'90'" },
        { { "--space", "binaural", "--listener", "1e999,0,0" },  "'1e999,0,0'" },
        { { "--space", "binaural", "--listener", "" },           nullptr },
        { { "--space", "binaural", "--listener=" },              nullptr },
        { { "--space", "binaural", "--listener" },               nullptr },
    };
    // clang-format on

    ScratchFolder scratch;
    const auto out = scratch.file ("out.wav");

    const auto check = [&] (const juce::StringArray& extra, const juce::String& expectedLine)
    {
        // The MIDI file need not exist: the command line is refused before it is read.
        juce::StringArray arguments { "in.mid", "-o", out.getFullPathName() };
        arguments.addArray (extra);

        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto run = runTool (arguments, 0, 60.0, 10);
        EXPECT_FALSE (run.timedOut);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (run.err, "oskelsynth-render: " + expectedLine + "\n");
        EXPECT_TRUE (run.out.isEmpty()) << run.out;
        EXPECT_FALSE (out.exists());
    };

    for (const auto& c : cases)
        check (c.extra, c.line != nullptr ? mustBe + c.line : juce::String ("option --listener needs a value"));

    // Only two ears have a head to turn: with any other space, even no turn at all is refused.
    const juce::StringArray otherSpaces[] {
        { "--listener", "0,0,0" },
        { "--listener", "90,0,0", "--space", "stereo" },
        { "--space", "ambix3", "--listener=90,0,0" },
        { "--channels", "1", "--listener", "0,0,-30" },
    };

    for (const auto& extra : otherSpaces)
        check (extra, "--listener is only for --space binaural");
}

TEST (RenderListener, ThreeNumbersAreTheHeadsYawPitchAndRoll)
{
    struct Case
    {
        juce::StringArray option;
        const char* described; // as the summary line gives the space
    };

    // clang-format off
    const Case cases[] {
        { { "--listener", "-30.5,10,0" },   "binaural (head at yaw -30.5, pitch 10, roll 0)" },
        { { "--listener=1e1,-2,3.25" },     "binaural (head at yaw 10, pitch -2, roll 3.25)" },
        { { "--listener", "0,0,720" },      "binaural (head at yaw 0, pitch 0, roll 720)" },
        { { "--listener", "0,0,0" },        "binaural 32-bit float" },
    };
    // clang-format on

    Files files;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.option.joinIntoString (" "));
        const auto run = files.render ("parsed.wav", c.option);
        ASSERT_FALSE (run.timedOut);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_TRUE (run.out.contains (c.described)) << run.out;
    }
}

TEST (RenderListener, NoTurnIsTheRenderWithoutTheOption)
{
    Files files;
    const auto without = files.render ("without.wav", {});
    const auto zero = files.render ("zero.wav", { "--listener", "0,0,0" });
    const auto wholeTurns = files.render ("whole-turns.wav", { "--listener", "360,-0,-720" });

    for (const auto* run : { &without, &zero, &wholeTurns })
    {
        ASSERT_FALSE (run->timedOut);
        ASSERT_EQ (run->exitCode, 0) << run->err;
    }

    juce::MemoryBlock plain, turnedByZero, turnedRound;
    ASSERT_TRUE (files.scratch.file ("without.wav").loadFileAsData (plain));
    ASSERT_TRUE (files.scratch.file ("zero.wav").loadFileAsData (turnedByZero));
    ASSERT_TRUE (files.scratch.file ("whole-turns.wav").loadFileAsData (turnedRound));
    const auto heard = readWav (files.scratch.file ("without.wav")).samples;
    ASSERT_GT (heard.getMagnitude (0, heard.getNumSamples()), 1.0e-3f);

    EXPECT_TRUE (turnedByZero == plain);
    EXPECT_TRUE (turnedRound == plain); // whole turns come off before the engine sees the angles
}

TEST (RenderListener, TurningTheHeadMovesAStillVoiceBetweenTheEars)
{
    // The voice stands on the listener's right. Facing ahead (0) the right ear hears it louder; turned round
    // (180) the left ear does. Turned left (+90) the voice is behind the head, turned right (-90) in front of
    // it: on the middle plane either way, so the ears hear it alike, though not the same sound.
    const std::pair<const char*, const char*> turns[] {
        { "ahead", "0,0,0" }, { "round", "180,0,0" }, { "left", "90,0,0" }, { "right", "-90,0,0" }
    };

    Files files;
    std::map<juce::String, juce::AudioBuffer<float>> ears;

    for (const auto& [name, degrees] : turns)
    {
        SCOPED_TRACE (degrees);
        const auto file = juce::String (name) + ".wav";
        const auto run = files.render (file, { "--listener", degrees });
        ASSERT_FALSE (run.timedOut);
        ASSERT_EQ (run.exitCode, 0) << run.err;

        auto wav = readWav (files.scratch.file (file));
        ASSERT_EQ (wav.samples.getNumChannels(), 2);
        ASSERT_GT (wav.samples.getNumSamples(), 12000);
        EXPECT_TRUE (allFinite (wav.samples));
        EXPECT_GT (wav.samples.getMagnitude (0, 0, wav.samples.getNumSamples()), 1.0e-3f);
        EXPECT_GT (wav.samples.getMagnitude (1, 0, wav.samples.getNumSamples()), 1.0e-3f);
        ears[name] = std::move (wav.samples);
    }

    const auto length = ears["ahead"].getNumSamples();
    const auto wholeRender = [length] (const juce::AudioBuffer<float>& e)
    {
        return leftOverRightDecibels (e, 0, length);
    };

    // The far ear hears the highs some 15 dB down behind the head's shade; 6 dB leaves room for any HRTF's
    // own asymmetry.
    EXPECT_LT (wholeRender (ears["ahead"]), -6.0);
    EXPECT_GT (wholeRender (ears["round"]), 6.0);
    EXPECT_LT (std::abs (wholeRender (ears["left"])), 2.0);
    EXPECT_LT (std::abs (wholeRender (ears["right"])), 2.0);

    // In front is not behind: the same voice, heard through other filters.
    double difference = 0.0, energy = 0.0;

    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < length; ++i)
        {
            const auto inFront = (double) ears["right"].getSample (c, i);
            const auto behind = (double) ears["left"].getSample (c, i);
            difference += (inFront - behind) * (inFront - behind);
            energy += inFront * inFront;
        }
    }

    EXPECT_GT (difference, 0.01 * energy);

    // From the first sample: the note's first 10 ms already come from where the head has turned them, where a
    // head that glided into its turn would still hear them on the right.
    const auto onset = onsetOf (ears["round"], 1.0e-4f);
    ASSERT_GE (onset, 0);
    const auto firstMoments = [onset] (const juce::AudioBuffer<float>& e)
    {
        return leftOverRightDecibels (e, onset, onset + 480);
    };
    EXPECT_GT (firstMoments (ears["round"]), 6.0);
    EXPECT_LT (std::abs (firstMoments (ears["left"])), 2.0);
    EXPECT_LT (std::abs (firstMoments (ears["right"])), 2.0);
}
