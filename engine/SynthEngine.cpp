/*
 * Turns MIDI into sound by joining a synthesiser and its voices to the output stage that renders
 * them. The constructor builds the voices; prepare must then give the sample rate to synthesiser,
 * voices and output before render runs. Zone requests from other threads wait in one atomic
 * integer until render picks them up, and render publishes the zones it ended with in another.
 * Calls that name a voice by index go through a bounds-checked lookup in the engine's own pointer
 * array.
 */
#include "engine/SynthEngine.h"

#include "expression/MidiExpression.h"
#include "spatial/BinauralDecoder.h"
#include "spatial/FieldRotation.h"
#include "voice/SynthSound.h"
#include "voice/SynthVoice.h"

#include <cmath>

SynthEngine::SynthEngine (const LiveParameters& parameters)
{
    // The synthesiser takes ownership of each voice; the array keeps plain pointers that must not
    // be deleted.
    for (int i = 0; i < numVoices; ++i)
        voices[(size_t) i] = static_cast<SynthVoice*> (synth.addVoice (new SynthVoice (parameters, i, &synth.getExpression())));

    synth.addSound (new SynthSound());
}

SynthEngine::~SynthEngine() = default;

void SynthEngine::prepare (double sampleRate, int maximumBlockSize, const juce::AudioChannelSet& output,
                           int numBufferChannels)
{
    synth.setCurrentPlaybackSampleRate (sampleRate);

    for (auto* voice : voices)
        voice->prepare (sampleRate, maximumBlockSize, numBufferChannels);

    spatialOutput.prepare (synth, output, sampleRate, maximumBlockSize);
}

int SynthEngine::getLatencySamples() const noexcept
{
    return spatialOutput.getLatencySamples();
}

void SynthEngine::render (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    buffer.clear();

    // The exchange takes the request and leaves -1 in one step, so a request applies once and the
    // next block does not undo zones set by later MIDI. The packed value splits by 256: 1799 is 7
    // lower and 7 upper members.
    if (const auto zones = requestedZones.exchange (-1); zones >= 0)
        synth.setMpeZones (zones % 256, zones / 256);

    spatialOutput.render (synth, buffer, midi); // for mono and stereo: synth.renderNextBlock as it is

    // Read after rendering, since the block's own MIDI may have changed the zones.
    const auto& expression = synth.getExpression();
    zonesInForce.store (packed ({ expression.getLowerZone().numMembers, expression.getUpperZone().numMembers }));
}

void SynthEngine::requestMpeZones (MpeZones zones) noexcept
{
    // Clamped before packing, so a negative count can neither borrow from the other zone nor look
    // like the -1 that means no request.
    const auto request = packed ({ juce::jlimit (0, MidiExpression::maxZoneMembers, zones.lowerMembers),
                                   juce::jlimit (0, MidiExpression::maxZoneMembers, zones.upperMembers) });

    // Shown at once as the zones in force; the next render makes them so.
    requestedZones.store (request);
    zonesInForce.store (request);
}

SynthEngine::MpeZones SynthEngine::getMpeZones() const noexcept
{
    const auto zones = zonesInForce.load();
    return { zones % 256, zones / 256 };
}

void SynthEngine::setBinauralDecoder (std::unique_ptr<BinauralDecoder> decoder)
{
    spatialOutput.setBinauralDecoder (std::move (decoder));
}

void SynthEngine::setListenerOrientation (float yaw, float pitch, float roll) noexcept
{
    // NaN never equals itself, so left in place it would defeat the comparison below and recompute
    // the rotation at every call.
    const auto finite = [] (float degrees) { return std::isfinite (degrees) ? degrees : 0.0f; };
    const std::array<float, 3> orientation { finite (yaw), finite (pitch), finite (roll) };

    if (orientation == listenerOrientation)
        return;

    listenerOrientation = orientation;
    spatialOutput.setListenerRotation (orientation == std::array<float, 3> {}
                                           ? spatial::noRotation
                                           : spatial::headRelative (orientation[0], orientation[1], orientation[2]));
}

SpatialMode SynthEngine::getSpatialMode() const noexcept
{
    return spatialOutput.getMode();
}

void SynthEngine::seedVoiceNoise (juce::int64 seed)
{
    // The render's seed and the voice's index stirred through a SplitMix64 step, so no two voices, and no two
    // nearby render seeds, start their noise from neighbouring states of JUCE's generator.
    for (int i = 0; i < numVoices; ++i)
    {
        // With i + 1, voice 0 and seed 0 do not start from 0, which the steps below would leave at
        // 0. Unsigned arithmetic lets the products wrap, where signed overflow would be undefined.
        auto z = (juce::uint64) seed + (juce::uint64) (i + 1) * 0x9e3779b97f4a7c15ull;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z = z ^ (z >> 31);

        voices[(size_t) i]->setNoiseSeed ((juce::int64) z);
    }
}

//==============================================================================
SynthVoice* SynthEngine::voiceAt (int voiceIndex) const noexcept
{
    return juce::isPositiveAndBelow (voiceIndex, numVoices) ? voices[(size_t) voiceIndex] : nullptr;
}

std::vector<VoiceSnapshot> SynthEngine::getVoiceSnapshots() const
{
    std::vector<VoiceSnapshot> snapshots;
    snapshots.reserve (voices.size());

    for (const auto* voice : voices)
        snapshots.push_back (voice->getSnapshot());

    return snapshots;
}

bool SynthEngine::grabVoice (int voiceIndex)
{
    auto* voice = voiceAt (voiceIndex);

    // The voice may end between this check and setHeld; it then stays held, silent, until dropVoice.
    if (voice == nullptr || ! voice->getSnapshot().active)
        return false;

    voice->setHeld (true);
    return true;
}

void SynthEngine::dropVoice (int voiceIndex)
{
    // No check that the voice still sounds: one that ended while held must be let go too.
    if (auto* voice = voiceAt (voiceIndex))
        voice->setHeld (false);
}

void SynthEngine::setVoiceOrbitPosition (int voiceIndex, float x, float y, float z)
{
    if (auto* voice = voiceAt (voiceIndex))
        voice->setOrbitPosition (x, y, z);
}
