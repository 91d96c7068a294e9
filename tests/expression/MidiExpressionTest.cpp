// How each note is played, read from the MIDI: bend ranges from RPN 0 (with and without a data-entry LSB), MPE
// zones from the MPE Configuration Message, member and master bend, pressure per channel and per key, slide,
// and what hostile controller streams leave behind. Every expected value comes from the MIDI and MPE rules
// written out here, never from the code.
#include <gtest/gtest.h>

#include "expression/MidiExpression.h"

#include <cmath>
#include <vector>

namespace
{
    using Message = juce::MidiMessage;

    Message cc (int channel, int number, int value) { return Message::controllerEvent (channel, number, value); }

    /** RPN (msb, lsb) selected, then data entry MSB and, when given, LSB. */
    std::vector<Message> rpn (int channel, int rpnMsb, int rpnLsb, int dataMsb, int dataLsb = -1)
    {
        std::vector<Message> messages { cc (channel, 101, rpnMsb), cc (channel, 100, rpnLsb), cc (channel, 6, dataMsb) };

        if (dataLsb >= 0)
            messages.push_back (cc (channel, 38, dataLsb));

        return messages;
    }

    std::vector<Message> mcm (int channel, int members) { return rpn (channel, 0, 6, members); }

    void play (MidiExpression& expression, const std::vector<Message>& messages)
    {
        for (const auto& message : messages)
            expression.handle (message);
    }

    /** The wheel position that bends by `semitones` at a range of `range`. */
    int wheelFor (double semitones, double range) { return 8192 + (int) std::lround (semitones / range * 8192.0); }
}

TEST (MidiExpression, OutsideAZoneEveryChannelBendsTwoSemitonesAtFullWheel)
{
    MidiExpression expression;
    expression.handle (Message::pitchWheel (3, 16383));
    expression.handle (Message::pitchWheel (4, 0));

    EXPECT_FALSE (expression.isMpe());
    EXPECT_DOUBLE_EQ (expression.getBendSemitones (3), 2.0 * 8191.0 / 8192.0);
    EXPECT_DOUBLE_EQ (expression.getBendSemitones (4), -2.0);
    EXPECT_DOUBLE_EQ (expression.getBendSemitones (5), 0.0);
}

TEST (MidiExpression, BendRangeFromRpnZeroWithAndWithoutTheCentsLsb)
{
    struct Case
    {
        const char* what;
        std::vector<Message> messages;
        double range;
    };

    const Case cases[] {
        { "MSB only", rpn (5, 0, 0, 12), 12.0 },
        { "MSB then LSB: 7 semitones and 50 cents", rpn (5, 0, 0, 7, 50), 7.5 },
        { "LSB before any MSB: nothing", { cc (5, 101, 0), cc (5, 100, 0), cc (5, 38, 50) }, 2.0 },
        { "past 96 semitones: 96", rpn (5, 0, 0, 127, 99), 96.0 },
        { "zero", rpn (5, 0, 0, 0), 0.0 },
        { "data entry with no RPN selected", { cc (5, 6, 24) }, 2.0 },
        { "data entry after the null RPN", { cc (5, 101, 0), cc (5, 100, 0), cc (5, 101, 127), cc (5, 100, 127), cc (5, 6, 24) }, 2.0 },
        { "data entry for an NRPN", { cc (5, 101, 0), cc (5, 100, 0), cc (5, 99, 0), cc (5, 98, 0), cc (5, 6, 24) }, 2.0 },
        { "an RPN we do not know (fine tuning)", rpn (5, 0, 1, 80), 2.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MidiExpression expression;
        play (expression, c.messages);
        EXPECT_DOUBLE_EQ (expression.getBendRange (5), c.range);
        EXPECT_DOUBLE_EQ (expression.getBendRange (6), 2.0) << "another channel";
    }
}

TEST (MidiExpression, AnMpeConfigurationMessageSetsUpTheZoneWithItsDefaultRanges)
{
    MidiExpression expression;
    play (expression, mcm (1, 7));

    const auto& lower = expression.getLowerZone();
    EXPECT_TRUE (expression.isMpe());
    EXPECT_EQ (lower.numMembers, 7);

    for (int channel = 1; channel <= 16; ++channel)
    {
        SCOPED_TRACE (channel);
        EXPECT_EQ (lower.isMember (channel), channel >= 2 && channel <= 8);
        EXPECT_DOUBLE_EQ (expression.getBendRange (channel), channel >= 2 && channel <= 8 ? 48.0 : 2.0);
    }

    // The upper zone of 5 members takes 11 to 15; a lower zone of 12 then takes back 2 to 13 and leaves the
    // upper zone 14 and 15.
    play (expression, mcm (16, 5));
    EXPECT_EQ (expression.getUpperZone().numMembers, 5);
    EXPECT_TRUE (expression.getUpperZone().isMember (11));
    play (expression, mcm (1, 12));
    EXPECT_EQ (expression.getLowerZone().numMembers, 12);
    EXPECT_EQ (expression.getUpperZone().numMembers, 2);
    EXPECT_DOUBLE_EQ (expression.getBendRange (13), 48.0);
    EXPECT_DOUBLE_EQ (expression.getBendRange (14), 48.0);

    // 0 members ends the zone: its channels bend by 2 again.
    play (expression, mcm (1, 0));
    EXPECT_FALSE (expression.getLowerZone().isActive());
    EXPECT_DOUBLE_EQ (expression.getBendRange (5), 2.0);

    // An ended zone takes no channel from the other: a lower zone of 15 stays whole when the upper one ends.
    play (expression, mcm (1, 15));
    play (expression, mcm (16, 0));
    EXPECT_EQ (expression.getLowerZone().numMembers, 15);
    EXPECT_DOUBLE_EQ (expression.getBendRange (16), 48.0);
}

TEST (MidiExpression, HostileConfigurationsAreClampedOrIgnored)
{
    MidiExpression expression;

    play (expression, mcm (8, 5)); // on a middle channel: not a configuration
    EXPECT_FALSE (expression.isMpe());

    play (expression, mcm (1, 16)); // 16 members: as many as there are, 15
    EXPECT_EQ (expression.getLowerZone().numMembers, 15);
    EXPECT_TRUE (expression.getLowerZone().isMember (16));

    play (expression, mcm (16, 15)); // the upper zone now takes the channels, the lower zone has none left
    EXPECT_EQ (expression.getUpperZone().numMembers, 15);
    EXPECT_FALSE (expression.getLowerZone().isActive());
    EXPECT_TRUE (expression.getUpperZone().isMember (1));
    EXPECT_DOUBLE_EQ (expression.getBendRange (1), 48.0);
}

TEST (MidiExpression, AMemberNoteBendsAloneAndTheMasterBendsTheWholeZone)
{
    MidiExpression expression;
    play (expression, mcm (1, 15));

    // +12 semitones on channel 2 at the members' 48: an octave up there, nothing on channel 3.
    expression.handle (Message::pitchWheel (2, wheelFor (12.0, 48.0)));
    EXPECT_DOUBLE_EQ (expression.getBendSemitones (2), 12.0);
    EXPECT_DOUBLE_EQ (expression.getBendSemitones (3), 0.0);

    // The master's wheel at -1 semitone of its 2 moves both.
    expression.handle (Message::pitchWheel (1, wheelFor (-1.0, 2.0)));
    EXPECT_DOUBLE_EQ (expression.getBendSemitones (2), 11.0);
    EXPECT_DOUBLE_EQ (expression.getBendSemitones (3), -1.0);

    // RPN 0 on the master sets the master's range; on a member, every member's.
    play (expression, rpn (1, 0, 0, 12));
    EXPECT_DOUBLE_EQ (expression.getBendSemitones (3), -6.0);
    play (expression, rpn (9, 0, 0, 24));
    EXPECT_DOUBLE_EQ (expression.getBendRange (2), 24.0);
    EXPECT_DOUBLE_EQ (expression.getBendRange (16), 24.0);
    EXPECT_DOUBLE_EQ (expression.getBendRange (1), 12.0);
    EXPECT_DOUBLE_EQ (expression.getBendSemitones (2), 6.0 - 6.0);
}

TEST (MidiExpression, PressureReachesItsOwnChannelOrKeyAndSlideSpansMinusOneToOne)
{
    MidiExpression expression;
    expression.handle (Message::channelPressureChange (2, 127));
    expression.handle (Message::aftertouchChange (3, 60, 64));

    EXPECT_FLOAT_EQ (expression.getPressure (2, 60), 1.0f);
    EXPECT_FLOAT_EQ (expression.getPressure (2, 72), 1.0f);
    EXPECT_FLOAT_EQ (expression.getPressure (3, 60), 64.0f / 127.0f);
    EXPECT_FLOAT_EQ (expression.getPressure (3, 61), 0.0f) << "another key";
    EXPECT_FLOAT_EQ (expression.getPressure (4, 60), 0.0f) << "another channel";

    const std::pair<int, float> slides[] { { 127, 1.0f }, { 0, -1.0f }, { 64, 0.0f }, { 96, 32.0f / 63.0f }, { 32, -0.5f } };

    for (const auto& [value, slide] : slides)
    {
        expression.handle (cc (5, 74, value));
        EXPECT_FLOAT_EQ (expression.getSlide (5), slide) << "CC 74 at " << value;
    }

    // In a zone the master's pressure and slide come on top of a member's own, limited to the ends.
    play (expression, mcm (1, 15));
    expression.handle (Message::channelPressureChange (1, 40));
    expression.handle (cc (1, 74, 127));
    expression.handle (cc (3, 74, 0));
    EXPECT_FLOAT_EQ (expression.getPressure (3, 60), (64.0f + 40.0f) / 127.0f);
    EXPECT_FLOAT_EQ (expression.getPressure (2, 60), 1.0f);
    EXPECT_FLOAT_EQ (expression.getSlide (3), 0.0f);
    EXPECT_FLOAT_EQ (expression.getSlide (4), 1.0f);
}

TEST (MidiExpression, PressureAndSlideGoBackToNeutralWhenAChannelsLastKeyComesUp)
{
    const auto press = [] (MidiExpression& expression)
    {
        expression.handle (Message::channelPressureChange (2, 100));
        expression.handle (Message::aftertouchChange (2, 64, 90));
        expression.handle (cc (2, 74, 10));
        expression.handle (Message::pitchWheel (2, 12000));
    };

    MidiExpression expression;
    expression.noteStarted (2, 60);
    expression.noteStarted (2, 64);
    expression.noteStarted (2, 64); // struck again while down: still one key
    press (expression);

    expression.noteEnded (2, 64);
    EXPECT_GT (expression.getPressure (2, 64), 0.0f) << "key 60 is still down";
    expression.noteEnded (2, 61); // never down
    EXPECT_GT (expression.getPressure (2, 64), 0.0f);

    expression.noteEnded (2, 60);
    EXPECT_FLOAT_EQ (expression.getPressure (2, 64), 0.0f);
    EXPECT_FLOAT_EQ (expression.getSlide (2), 0.0f);
    EXPECT_EQ (expression.getPitchWheel (2), 12000) << "the wheel is the player's to centre";

    // All notes off and all sound off lift every key of their channel.
    for (const auto controller : { 123, 120 })
    {
        expression.noteStarted (2, 60);
        expression.noteStarted (2, 61);
        press (expression);
        expression.handle (cc (2, controller, 0));
        EXPECT_FLOAT_EQ (expression.getPressure (2, 64), 0.0f) << controller;
        EXPECT_FLOAT_EQ (expression.getSlide (2), 0.0f) << controller;
    }
}

TEST (MidiExpression, AnyStreamOfChannelMessagesLeavesFiniteValuesInTheirRanges)
{
    // Random controllers (RPN and NRPN selections and data entries among them), wheels, pressures and
    // configurations on every channel; ten thousand of them must take well under a second.
    constexpr int controllers[] { 6, 38, 98, 99, 100, 101, 74, 7 };
    MidiExpression expression;
    juce::Random random (20261218);
    const auto started = juce::Time::getMillisecondCounterHiRes();

    for (int i = 0; i < 10000; ++i)
    {
        const auto channel = 1 + random.nextInt (16);

        switch (random.nextInt (5))
        {
            case 0: expression.handle (cc (channel, controllers[random.nextInt (8)], random.nextInt (128))); break;
            case 1: expression.handle (Message::pitchWheel (channel, random.nextInt (16384))); break;
            case 2: expression.handle (Message::channelPressureChange (channel, random.nextInt (128))); break;
            case 3: expression.handle (Message::aftertouchChange (channel, random.nextInt (128), random.nextInt (128))); break;
            default: play (expression, mcm (random.nextBool() ? 1 : 16, random.nextInt (17))); break;
        }

        for (int c = 1; c <= 16; ++c)
        {
            const auto bend = expression.getBendSemitones (c);
            ASSERT_TRUE (std::isfinite (bend));
            ASSERT_LE (std::abs (bend), 2.0 * MidiExpression::maxBendRange);
            ASSERT_GE (expression.getPressure (c, 60), 0.0f);
            ASSERT_LE (expression.getPressure (c, 60), 1.0f);
            ASSERT_LE (std::abs (expression.getSlide (c)), 1.0f);
        }

        const auto members = expression.getLowerZone().numMembers + expression.getUpperZone().numMembers;
        ASSERT_LE (members, 15) << "the two zones never share a channel";
    }

    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 5000.0);
}
