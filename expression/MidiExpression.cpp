/*
 * Turns incoming MIDI into the bend, pressure and slide a note hears. Messages only store raw
 * values per channel, or change ranges and zones through the RPN state machine; the getters
 * combine them on demand, so a later zone or range change also affects notes already sounding. On
 * a member channel each getter adds the master's share to the channel's own. Note starts and ends
 * arrive separately from the other messages, and once a channel's last key is up its pressure and
 * slide turn neutral.
 */
#include "expression/MidiExpression.h"

namespace
{
    constexpr int rpnBendRange = 0;
    constexpr int rpnMpeConfiguration = 6;

    float slideOf (int controllerValue) noexcept
    {
        // 64 is the centre: 127 reaches +1 and 0 reaches -1, each half in its own steps.
        const auto fromCentre = (float) (controllerValue - 64);
        return fromCentre / (fromCentre >= 0.0f ? 63.0f : 64.0f);
    }
}

bool MidiExpression::Zone::isMember (int channel) const noexcept
{
    if (! isActive())
        return false;

    // With 5 members the lower zone covers channels 2 to 6 and the upper 11 to 15; the master is
    // never a member.
    return masterChannel == 1 ? (channel >= 2 && channel <= 1 + numMembers)
                              : (channel <= 15 && channel >= 16 - numMembers);
}

void MidiExpression::reset() noexcept
{
    // The fresh states also have the null RPN selected, so a data entry does nothing until an RPN
    // is chosen.
    channels = {};
    lowerZone = { 1, 0 };
    upperZone = { 16, 0 };
}

const MidiExpression::Zone* MidiExpression::zoneOf (int channel) const noexcept
{
    if (lowerZone.contains (channel))
        return &lowerZone;

    if (upperZone.contains (channel))
        return &upperZone;

    return nullptr;
}

void MidiExpression::setZone (bool lower, int numMembers) noexcept
{
    auto& zone = lower ? lowerZone : upperZone;
    auto& other = lower ? upperZone : lowerZone;

    // An MCM starts its zone afresh: the channels the zone had play as plain channels until it takes them again.
    shrink (zone, 0);
    zone.numMembers = juce::jlimit (0, maxZoneMembers, numMembers);

    // The zones share the 16 channels: the one configured last keeps its channels, the other gives up those
    // it would share. A zone ended (no members) takes none, not even its master channel.
    if (zone.isActive() && other.numMembers > 14 - zone.numMembers)
        shrink (other, juce::jmax (0, 14 - zone.numMembers));

    // This comes after the other zone has shrunk, because shrinking puts the channels it gives up
    // at 2 semitones and those taken over must end at this zone's defaults. With 10 lower members
    // the upper zone keeps at most 4: channels 1 to 11 against 12 to 16.
    for (int channel = 1; channel <= 16; ++channel)
        if (zone.contains (channel))
            stateOf (channel).bendRange = zone.isMember (channel) ? defaultMemberBendRange : defaultBendRange;
}

void MidiExpression::shrink (Zone& zone, int numMembers) noexcept
{
    // Membership is noted before the count changes, since contains() depends on it. Shrinking to 0
    // releases the master as well. Only the bend range is reset; wheel, pressure, slide and held
    // keys stay.
    std::array<bool, 17> wasInZone {};

    for (int channel = 1; channel <= 16; ++channel)
        wasInZone[(size_t) channel] = zone.contains (channel);

    zone.numMembers = numMembers;

    for (int channel = 1; channel <= 16; ++channel)
        if (wasInZone[(size_t) channel] && ! zone.contains (channel))
            stateOf (channel).bendRange = defaultBendRange;
}

void MidiExpression::handle (const juce::MidiMessage& message) noexcept
{
    const auto channel = message.getChannel();

    // A message without a channel, such as SysEx, reports 0, which stateOf() would clamp to
    // channel 1.
    if (channel < 1 || channel > 16)
        return;

    auto& state = stateOf (channel);

    if (message.isPitchWheel())
        state.wheel = message.getPitchWheelValue();
    else if (message.isChannelPressure())
        state.pressure = message.getChannelPressureValue();
    else if (message.isAftertouch())
        state.keyPressure[(size_t) (message.getNoteNumber() & 127)] = (juce::uint8) (message.getAfterTouchValue() & 127);
    else if (message.isController())
        handleController (channel, message.getControllerNumber(), message.getControllerValue());
}

void MidiExpression::handleController (int channel, int number, int value) noexcept
{
    auto& state = stateOf (channel);

    switch (number)
    {
        case 74: state.slide = value; break;

        case 120: // all sound off
        case 123: // all notes off: every key of the channel is up
            releaseKeys (state);
            break;

        case 101: // RPN MSB
        case 100: // RPN LSB
            (number == 101 ? state.rpnMsb : state.rpnLsb) = value;
            state.nrpnSelected = false;
            // Forgetting the MSB keeps a later LSB from being joined to a value meant for another
            // parameter.
            state.dataMsb = -1;
            break;

        case 99: // NRPN MSB and LSB: data entries that follow are not ours
        case 98:
            state.nrpnSelected = true;
            state.dataMsb = -1;
            break;

        case 6:  // data entry MSB
        case 38: // data entry LSB: refines the MSB just given
        {
            const auto parameterNumber = (state.rpnMsb << 7) | state.rpnLsb;

            if (state.nrpnSelected || parameterNumber == noParameter)
                break;

            if (number == 6)
            {
                state.dataMsb = value;
                // The MSB acts at once with an LSB of 0, as an LSB may never follow. For the bend
                // range, 12 gives 12 semitones, and a following LSB of 50 makes it 12.5.
                applyRpn (channel, parameterNumber, value, 0);
            }
            else if (state.dataMsb >= 0)
            {
                applyRpn (channel, parameterNumber, state.dataMsb, value);
            }

            break;
        }

        default: break;
    }
}

void MidiExpression::applyRpn (int channel, int parameterNumber, int msb, int lsb) noexcept
{
    if (parameterNumber == rpnBendRange)
        setBendRange (channel, (double) msb + (double) lsb / 100.0);
    else if (parameterNumber == rpnMpeConfiguration && (channel == 1 || channel == 16))
        setZone (channel == 1, msb);
}

void MidiExpression::setBendRange (int channel, double semitones) noexcept
{
    // The largest data entry, 127 and 127, would give 128.27 semitones and ends at 96.
    const auto range = juce::jlimit (0.0, (double) maxBendRange, semitones);
    const auto* zone = zoneOf (channel);

    // On a member channel, the range of every member of its zone.
    if (zone != nullptr && zone->isMember (channel))
    {
        for (int member = 1; member <= 16; ++member)
            if (zone->isMember (member))
                stateOf (member).bendRange = range;

        return;
    }

    // Reached by plain channels and by a zone's master, whose range leaves its members' alone.
    stateOf (channel).bendRange = range;
}

double MidiExpression::getBendRange (int channel) const noexcept
{
    return stateOf (channel).bendRange;
}

double MidiExpression::getBendSemitones (int channel) const noexcept
{
    const auto bendOf = [this] (int c)
    {
        const auto& state = stateOf (c);
        return ((double) state.wheel - 8192.0) / 8192.0 * state.bendRange;
    };

    const auto* zone = zoneOf (channel);
    const auto own = bendOf (channel);
    // A member at wheel 12288 with range 48 bends by 24; a master at 4096 with range 2 adds -1,
    // giving 23. The membership test keeps a master from counting its own bend twice.
    return zone != nullptr && zone->isMember (channel) ? own + bendOf (zone->masterChannel) : own;
}

float MidiExpression::getPressure (int channel, int noteNumber) const noexcept
{
    const auto& state = stateOf (channel);
    auto pressure = (float) juce::jmax (state.pressure, (int) state.keyPressure[(size_t) (noteNumber & 127)]) / 127.0f;

    if (const auto* zone = zoneOf (channel); zone != nullptr && zone->isMember (channel))
        pressure += (float) stateOf (zone->masterChannel).pressure / 127.0f;

    return juce::jmin (1.0f, pressure);
}

float MidiExpression::getSlide (int channel) const noexcept
{
    auto slide = slideOf (stateOf (channel).slide);

    if (const auto* zone = zoneOf (channel); zone != nullptr && zone->isMember (channel))
        slide += slideOf (stateOf (zone->masterChannel).slide);

    // Limited only after adding, so opposite slides offset each other: 127 on the member and 32 on
    // the master give 1 - 0.5 = 0.5.
    return juce::jlimit (-1.0f, 1.0f, slide);
}

void MidiExpression::noteStarted (int channel, int noteNumber) noexcept
{
    stateOf (channel).keysDown.set ((size_t) (noteNumber & 127));
}

void MidiExpression::noteEnded (int channel, int noteNumber) noexcept
{
    auto& state = stateOf (channel);
    state.keysDown.reset ((size_t) (noteNumber & 127));

    // Pressure and slide are shared by the whole channel, so they must last while another key is
    // held.
    if (state.keysDown.none())
        makeNeutral (state);
}

void MidiExpression::releaseKeys (ChannelState& state) noexcept
{
    state.keysDown.reset();
    makeNeutral (state);
}

// The wheel, its range and the selected RPN are left alone, so a releasing note keeps its pitch.
void MidiExpression::makeNeutral (ChannelState& state) noexcept
{
    state.pressure = 0;
    state.keyPressure = {};
    state.slide = 64;
}
