#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <bitset>

/**
    How each note is played, from the MIDI as it arrives: per channel the pitch wheel and its range, channel
    pressure, polyphonic aftertouch per key and slide (CC 74), and the MPE zones that an MPE Configuration
    Message (RPN 6) sets up.

    Registered parameter numbers are read here, not by JUCE's MPE parser, which takes a bend range sent with a
    data-entry LSB as 128 times too large: RPN 0 is the bend range in semitones (data MSB) and cents (data LSB),
    RPN 6 on channel 1 or 16 the number of member channels of the lower or upper zone. A data entry without a
    selected RPN, one for an NRPN, one for an RPN we do not know, and an MCM on any other channel change
    nothing; a range is limited to 0 to 96 semitones, a zone to 15 members, and two zones never overlap (the
    one configured last keeps its channels, the other shrinks).

    While a zone is active its members bend by 48 semitones at full wheel and its master by 2 unless RPN 0 says
    otherwise; RPN 0 on the master sets the master's range, on a member every member's. A note on a member
    channel also hears the master's bend, pressure and slide on top of its own. Outside the zones every channel
    bends by 2 semitones at full wheel unless its own RPN 0 says otherwise.

    Audio thread: no allocation, no lock. Channels are numbered 1 to 16, as juce::MidiMessage numbers them.
*/
class MidiExpression
{
public:
    static constexpr float defaultBendRange = 2.0f;        // semitones at full wheel, outside a zone and on a master
    static constexpr float defaultMemberBendRange = 48.0f; // a zone's members
    static constexpr float maxBendRange = 96.0f;
    static constexpr int maxZoneMembers = 15;

    /** An MPE zone: its master channel (1 for the lower zone, 16 for the upper) and its member channels, next to
        the master (2 upwards for the lower zone, 15 downwards for the upper). No members: no zone.
    */
    struct Zone
    {
        int masterChannel = 1;
        int numMembers = 0;

        bool isActive() const noexcept { return numMembers > 0; }
        bool isMember (int channel) const noexcept;
        bool contains (int channel) const noexcept { return isActive() && (channel == masterChannel || isMember (channel)); }
    };

    MidiExpression() { reset(); }

    /** Back to a fresh start: no zones, every wheel centred, every range 2 semitones, no pressure, slide neutral. */
    void reset() noexcept;

    /** Takes one message: pitch wheel, channel pressure, polyphonic aftertouch and controllers change the state;
        anything else is ignored.
    */
    void handle (const juce::MidiMessage& message) noexcept;

    /** Sets a zone as an MCM would: the lower (master channel 1) or the upper (16), with 0 to 15 members. */
    void setZone (bool lower, int numMembers) noexcept;

    const Zone& getLowerZone() const noexcept { return lowerZone; }
    const Zone& getUpperZone() const noexcept { return upperZone; }

    /** True when any zone is active. */
    bool isMpe() const noexcept { return lowerZone.isActive() || upperZone.isActive(); }

    /** The zone a channel belongs to, as master or member, or nullptr. */
    const Zone* zoneOf (int channel) const noexcept;

    /** The bend a note on this channel hears now, in semitones: its channel's wheel times its range, plus, on a
        member channel, its master's.
    */
    double getBendSemitones (int channel) const noexcept;

    /** The range of a channel's wheel, in semitones at full wheel. */
    double getBendRange (int channel) const noexcept;

    /** A channel's wheel, 0 to 16383, centre 8192. */
    int getPitchWheel (int channel) const noexcept { return stateOf (channel).wheel; }

    /** The pressure a note hears now, 0 to 1: the larger of its channel's pressure and its own key's polyphonic
        aftertouch, plus its master's channel pressure on a member channel, at most 1.
    */
    float getPressure (int channel, int noteNumber) const noexcept;

    /** The slide a note hears now, -1 (CC 74 at 0) to 1 (at 127), 0 at 64: its channel's, plus its master's on a
        member channel, limited to -1 to 1.
    */
    float getSlide (int channel) const noexcept;

    /** Tells which keys are down on which channel: when a channel's last key comes up (or an all-notes-off or
        all-sound-off clears them), its pressure and slide (and its keys' aftertouch) go back to neutral. A key
        struck again while down is still one key, and a key that was never down changes nothing but itself.
    */
    void noteStarted (int channel, int noteNumber) noexcept;
    void noteEnded (int channel, int noteNumber) noexcept;

private:
    static constexpr int noParameter = 0x3fff; // the null RPN (127, 127)

    struct ChannelState
    {
        int wheel = 8192;
        double bendRange = defaultBendRange;
        int pressure = 0;
        std::array<juce::uint8, 128> keyPressure {};
        int slide = 64;
        std::bitset<128> keysDown;

        // What the next data entry on this channel sets.
        int rpnMsb = 127, rpnLsb = 127;
        bool nrpnSelected = false;
        int dataMsb = -1; // the data MSB the selected RPN last got, or -1
    };

    std::array<ChannelState, 16> channels;
    Zone lowerZone { 1, 0 }, upperZone { 16, 0 };

    ChannelState& stateOf (int channel) noexcept { return channels[(size_t) juce::jlimit (1, 16, channel) - 1]; }
    const ChannelState& stateOf (int channel) const noexcept
    {
        return channels[(size_t) juce::jlimit (1, 16, channel) - 1];
    }

    void handleController (int channel, int number, int value) noexcept;
    void applyRpn (int channel, int parameterNumber, int msb, int lsb) noexcept;
    void setBendRange (int channel, double semitones) noexcept;

    /** Leaves a zone with fewer members; the channels it gives up play as plain channels. */
    void shrink (Zone& zone, int numMembers) noexcept;
    void makeNeutral (ChannelState& state) noexcept;
    void releaseKeys (ChannelState& state) noexcept;
};
