// Feeds arbitrary bytes to the offline renderer's score reader (the renderer's own Score, StandardMidiFile and
// TempoMap, linked from its library), the way a damaged, truncated or hostile MIDI file would arrive, and
// checks what a render relies on:
//  - a refusal is one line of text;
//  - an accepted score lasts no longer than the limit it was read with, so its render ends: the longest render
//    it can start (score plus the auto tail's cap, worked out by the renderer's own OfflineRender) is bounded,
//    and nothing is rendered here, so every input stays cheap;
//  - its events are channel messages of the right length, in time order, inside the score;
//  - every note that starts also ends (a note-off of its channel and key follows it);
//  - the same bytes at another sample rate give the same verdict, the same events and the same times, scaled;
//  - how the notes are played, read by the synth's MIDI expression from every event in turn (bend ranges, MPE
//    zones, pressure, slide), stays finite and within its bounds on every channel.
// Any violation, and any JUCE assertion on the way, traps, so libFuzzer keeps the input; a read that takes
// too long is caught by libFuzzer's -timeout.
//
// Every input is read afresh, so a kept input replays on its own: midi_fuzzer <file>.
#include "expression/MidiExpression.h"
#include "render/CommandLine.h"
#include "render/OfflineRender.h"
#include "render/Score.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace
{
    // Short enough that the fuzzer meets the limit often (a few bytes of delta time reach it), long enough for
    // real tempo maps to pass.
    constexpr double maxSeconds = 600.0;
    constexpr double sampleRate = 48000.0;
    constexpr double otherSampleRate = 8000.0;

    [[noreturn]] void fail (const juce::String& what)
    {
        std::fprintf (stderr, "midi fuzzer: %s\n", what.toRawUTF8());
        __builtin_trap();
    }

    /** The fuzz build logs assertions even though it is optimised; one that fires is as bad as a crash. */
    class TrapOnAssertion : public juce::Logger
    {
    public:
        void logMessage (const juce::String& message) override
        {
            if (message.startsWith ("JUCE Assertion failure"))
                fail (message);
        }
    };

    /** The trap for the whole run, taken down at exit before the logger goes (JUCE asserts, through the
        logger being destroyed, when the current logger is destroyed).
    */
    class AssertionTrap
    {
    public:
        AssertionTrap() { juce::Logger::setCurrentLogger (&logger); }
        ~AssertionTrap() { juce::Logger::setCurrentLogger (nullptr); }

    private:
        TrapOnAssertion logger;
    };

    bool isChannelMessageOfItsLength (const juce::MidiMessage& m)
    {
        const auto* bytes = m.getRawData();
        const auto size = m.getRawDataSize();

        if (size < 2 || bytes[0] < 0x80 || bytes[0] >= 0xf0)
            return false;

        const auto expected = (bytes[0] & 0xe0) == 0xc0 ? 2 : 3;

        if (size != expected)
            return false;

        for (int i = 1; i < size; ++i)
            if (bytes[i] >= 0x80)
                return false;

        return true;
    }

    void checkScore (const Score& score, double rate)
    {
        const auto endSample = score.getEndSample();
        const auto limit = (juce::int64) std::ceil (maxSeconds * rate);

        if (endSample < 0 || endSample > limit)
            fail ("score ends at sample " + juce::String (endSample) + ", past the limit " + juce::String (limit));

        CommandLine options;
        options.sampleRate = (int) rate;
        const auto longest = OfflineRender::getLongestLength (score, options);
        const auto longestAllowed =
            limit + (juce::int64) std::ceil (OfflineRender::maxAutoTailSeconds * rate);

        if (longest < endSample || longest > longestAllowed)
            fail ("a render could last " + juce::String (longest) + " samples");

        // Per key: how many of its notes sound. A note-off ends one (a stray one ends none).
        std::vector<int> sounding (16 * 128, 0);
        juce::int64 previous = 0;
        int noteOns = 0;

        for (const auto& event : score.getEvents())
        {
            if (event.sample < previous || event.sample > endSample)
                fail ("event at sample " + juce::String (event.sample) + " after one at " + juce::String (previous)
                      + ", score ends at " + juce::String (endSample));

            previous = event.sample;
            const auto m = event.message.toMidiMessage();

            if (! isChannelMessageOfItsLength (m))
                fail ("event is no channel message: " + juce::String::toHexString (m.getRawData(), m.getRawDataSize()));

            if (m.isNoteOn() || m.isNoteOff())
            {
                auto& count = sounding[(size_t) ((m.getChannel() - 1) * 128 + m.getNoteNumber())];

                if (m.isNoteOn())
                {
                    ++count;
                    ++noteOns;
                }
                else if (count > 0)
                {
                    --count;
                }
            }
        }

        if (noteOns != score.getNumNotes())
            fail (juce::String (noteOns) + " note-ons, the score counts " + juce::String (score.getNumNotes()));

        for (size_t key = 0; key < sounding.size(); ++key)
            if (sounding[key] != 0)
                fail ("channel " + juce::String ((int) key / 128 + 1) + " note " + juce::String ((int) key % 128)
                      + " never ends");
    }

    /** Plays the score's events into the expression the voices read, as the synthesiser does, and checks every
        channel's bend, pressure and slide after each: a bend within the largest range plus a master's, a
        pressure from 0 to 1, a slide from -1 to 1, each for any key.
    */
    void checkExpression (const Score& score)
    {
        MidiExpression expression;
        constexpr auto largestBend = 2.0 * MidiExpression::maxBendRange;

        for (const auto& event : score.getEvents())
        {
            const auto m = event.message.toMidiMessage();
            expression.handle (m);

            if (m.isNoteOn())
                expression.noteStarted (m.getChannel(), m.getNoteNumber());
            else if (m.isNoteOff())
                expression.noteEnded (m.getChannel(), m.getNoteNumber());

            const auto channel = m.getChannel();
            const auto bend = expression.getBendSemitones (channel);
            const auto pressure = expression.getPressure (channel, m.getNoteNumber());
            const auto slide = expression.getSlide (channel);

            if (! (std::abs (bend) <= largestBend && pressure >= 0.0f && pressure <= 1.0f && slide >= -1.0f
                   && slide <= 1.0f))
                fail ("channel " + juce::String (channel) + " plays with bend " + juce::String (bend) + ", pressure "
                      + juce::String (pressure) + ", slide " + juce::String (slide));
        }
    }
}

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static AssertionTrap trap;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    Score score, atOtherRate;
    const auto read = score.read (data, size, "'input'", sampleRate, maxSeconds);
    const auto readAgain = atOtherRate.read (data, size, "'input'", otherSampleRate, maxSeconds);

    if (read.failed())
    {
        const auto& message = read.getErrorMessage();

        if (message.isEmpty() || message.containsAnyOf ("\r\n"))
            fail ("refusal is not one line: '" + message + "'");

        if (readAgain.wasOk() || readAgain.getErrorMessage() != message)
            fail ("verdict depends on the sample rate: '" + message + "' / '" + readAgain.getErrorMessage() + "'");

        return 0;
    }

    if (readAgain.failed())
        fail ("refused at one rate only: " + readAgain.getErrorMessage());

    checkScore (score, sampleRate);
    checkScore (atOtherRate, otherSampleRate);
    checkExpression (score);

    // The same times at both rates. (Events of different tracks that one rate rounds onto one sample may
    // swap places, so only counts and the end are compared.)
    if (score.getEvents().size() != atOtherRate.getEvents().size()
        || score.getNumNotes() != atOtherRate.getNumNotes())
        fail ("another sample rate gives other events");

    const auto scaledEnd = (double) score.getEndSample() * otherSampleRate / sampleRate;

    if (std::abs (scaledEnd - (double) atOtherRate.getEndSample()) > 1.0)
        fail ("the score ends at " + juce::String (score.getEndSample()) + " and at "
              + juce::String (atOtherRate.getEndSample()) + " at the other rate");

    return 0;
}
