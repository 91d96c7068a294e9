#pragma once

#include "output/SpatialOutput.h"
#include "parameters/LiveParameters.h"
#include "voice/RealtimeSynthesiser.h"
#include "voice/VoiceSnapshot.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class BinauralDecoder;
class SynthVoice;

/**
    The synth itself, without a plug-in around it: 16 voices, the synthesiser that hands them their notes, and
    the output that carries them to the channels (output/SpatialOutput.h). It reads the patch from whoever
    holds the parameters: the plug-in's processor wraps one engine; the offline renderer and the engine's tests
    drive one directly, with a ParameterStore.

    prepare, setBinauralDecoder and seedVoiceNoise run on the message thread while nothing renders; render runs
    on the audio thread. The orbit view's calls (getVoiceSnapshots, grabVoice, dropVoice, setVoiceOrbitPosition)
    run on the message thread at any time and touch only the voices' atomics. `synth` is public for the
    renderer, which asks it between blocks which voices still sound, and for the tests, which set voices up
    through it; no one but render may touch it while audio runs.
*/
class SynthEngine
{
public:
    static constexpr int numVoices = 16;

    explicit SynthEngine (const LiveParameters& parameters);
    ~SynthEngine();

    /** Makes the engine ready to render at a rate, in blocks of at most maximumBlockSize, into buffers of
        numBufferChannels channels that carry `output`: mono, stereo (binaural once a decoder is set), or AmbiX
        of order 1 to 3. A change of rate hard-stops every voice the orbit view is not holding.
    */
    void prepare (double sampleRate, int maximumBlockSize, const juce::AudioChannelSet& output, int numBufferChannels);

    /** The delay of the output, in samples: the binaural decoder's, 0 otherwise. */
    int getLatencySamples() const noexcept;

    /** Audio thread: clears the buffer and renders the block's notes into it. No allocation, no lock of our own;
        denormals are flushed for every voice's filter.
    */
    void render (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi);

    /** Before prepare: from then on a stereo output is binaural, decoded from the order-3 sound field by this
        decoder, built for the rate and at least the block size prepare will be given. nullptr goes back to the
        plain stereo pan. Mono and ambisonic outputs are not affected.
    */
    void setBinauralDecoder (std::unique_ptr<BinauralDecoder> decoder);

    /** Audio thread, before render (or while nothing renders): where the listener's head faces, in degrees
        (yaw +90: turned to the left; pitch +90: nose up; roll +90: right ear down; spatial::headRotation). Only
        two ears hear it: the binaural output turns the sound field against the head, so the voices stay where
        they are in the room. A value that is not a number counts as 0.
    */
    void setListenerOrientation (float yaw, float pitch, float roll) noexcept;

    /** What the output carries since the last prepare: the pan, two ears, or AmbiX of order 1 to 3. */
    SpatialMode getSpatialMode() const noexcept;

    /** The output itself, for whoever keeps its binaural decoder up to date (the headphones instrument's HRTF). */
    SpatialOutput& getOutput() noexcept { return spatialOutput; }

    /** MPE zones, by their numbers of member channels: the lower zone's master is channel 1, the upper zone's
        channel 16; 0 members, no zone.
    */
    struct MpeZones
    {
        int lowerMembers = 0;
        int upperMembers = 0;

        bool operator== (const MpeZones& other) const noexcept
        {
            return lowerMembers == other.lowerMembers && upperMembers == other.upperMembers;
        }
    };

    /** Any thread: sets the zones at the start of the next render, as MPE Configuration Messages on channel 1
        and then on channel 16 would; for a controller that sends none. One that does, or a host, sets them
        again whenever it likes.
    */
    void requestMpeZones (MpeZones zones) noexcept;

    /** Any thread: the zones as the last render left them (set by the MIDI), or as last requested. */
    MpeZones getMpeZones() const noexcept;

    /** Seeds every voice's noise generator from `seed` and the voice's index, so an offline render with the
        same notes, patch and seed repeats to the byte. Only while nothing renders. The app and the plug-ins
        never call it: their noise starts wherever each voice's own generator does.
    */
    void seedVoiceNoise (juce::int64 seed);

    //==============================================================================
    /** One snapshot per voice, in voice order. Takes no lock (the voices' fields are atomics). */
    std::vector<VoiceSnapshot> getVoiceSnapshots() const;

    /** Holds a sounding voice so the orbit view can move it; false when there is no such sounding voice. */
    bool grabVoice (int voiceIndex);

    /** Lets a held voice go back to its orbit (and into its release, if its note ended meanwhile). */
    void dropVoice (int voiceIndex);

    /** Places a voice; each coordinate is limited to [-1, 1]. */
    void setVoiceOrbitPosition (int voiceIndex, float x, float y, float z);

    //==============================================================================
    RealtimeSynthesiser synth; // see the class comment: between blocks only

private:
    SpatialOutput spatialOutput;
    std::array<float, 3> listenerOrientation {}; // yaw, pitch, roll as last set

    /** The voices' addresses, kept when they are built; they never change after that. The orbit view reaches
        the voices through these, never through the synthesiser's voice list: looking a voice up there takes
        the synthesiser's lock, which the audio thread holds for a whole block, so every repaint would make
        the two threads queue for it, and a message thread preempted while it held the lock would stall the
        audio.
    */
    std::array<SynthVoice*, numVoices> voices {};

    /** The voice at an index, or nullptr outside 0..15. */
    SynthVoice* voiceAt (int voiceIndex) const noexcept;

    // The zones asked for and the zones in force, each as lowerMembers + 256 * upperMembers (-1: no request).
    static int packed (MpeZones zones) noexcept { return zones.lowerMembers + 256 * zones.upperMembers; }
    std::atomic<int> requestedZones { -1 };
    std::atomic<int> zonesInForce { 0 };

    JUCE_DECLARE_NON_COPYABLE (SynthEngine)
};
