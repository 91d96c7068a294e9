#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "parameters/LiveParameters.h"
#include "voice/ExpressionRamp.h"
#include "voice/VoiceKernels.h"
#include "voice/VoiceSnapshot.h"

#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>

class MidiExpression;
class PlacedSoundSink;

//==============================================================================
/**
    One voice: two oscillators and noise, a tanh drive, an envelope-swept lowpass and a 3-D orbit that pans
    it and sets its distance.

    Everything but getSnapshot, setHeld and setOrbitPosition runs on the audio thread under the synthesiser's
    lock. Those three run on the message thread and touch only the atomic members, which is all the orbit
    view ever sees of a voice.
*/
class SynthVoice : public juce::SynthesiserVoice
{
public:
    /** With an expression (the synthesiser's, which it keeps up to date from the MIDI before any voice hears a
        message) the note bends by its channel's bend as the expression reckons it (range, zone and master),
        swells with its pressure and rises or sinks with its slide. Without one it bends by its channel's wheel
        over +-2 semitones, as JUCE's synthesiser hands it over, and hears nothing else.
    */
    SynthVoice (const LiveParameters& parameters, int voiceIndex, const MidiExpression* expression = nullptr);

    bool canPlaySound (juce::SynthesiserSound* sound) override;
    void startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound* sound,
                    int currentPitchWheelPosition) override;
    void stopNote (float velocity, bool allowTailOff) override;
    void pitchWheelMoved (int newPitchWheelValue) override;
    void controllerMoved (int controllerNumber, int newControllerValue) override;
    void renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    /** Renders the next numSamples of every voice in the list that is playing, adding them into the buffer in
        the list's order, exactly as rendering each voice in turn would. Their filters run side by side, one
        voice per vector lane, which costs little more than one filter alone. `lanes` is scratch space (some
        16 kB) that the caller keeps from call to call. Audio thread: no allocation, no lock.

        With a sink the voices are not panned: each hands every chunk of its sound, with its place at every
        sample, to the sink (voice/PlacedSound.h), whose beginRender the caller has called for this buffer.
        The caller has had every voice follow its expression for this call (followExpression).
    */
    static void renderTogether (SynthVoice* const* voices, int numVoices, juce::AudioBuffer<float>& outputBuffer,
                                int startSample, int numSamples, voicekernels::FilterLanes& lanes,
                                PlacedSoundSink* sink = nullptr);

    /** Called from the processor's prepareToPlay while nothing renders. */
    void prepare (double newSampleRate, int samplesPerBlock, int numChannels);

    /** Audio thread, before a render call: the note's bend, pressure and slide as the expression has them now
        become what the call starts from (heightHeard: the call's sound goes to a sink that hears the orbit's
        height, so the slide counts). renderNextBlock does this itself; renderTogether leaves it to its caller.
    */
    void followExpression (bool heightHeard);

    /** Audio thread, after followExpression and before the render call: the expression has changed, and the
        note's pressure and slide head for their new values from the call's sample `offset` on (offsets rising
        from call to call; the same offset again replaces the last). So a touch moves a note at its own sample
        without cutting the call in two. A note takes a few dozen changes a call; past that, later ones
        replace the last.
    */
    void followExpressionFrom (int offset, bool heightHeard);

    //==============================================================================
    /** Message thread: the orbit view holds or lets go of this voice. A note-off that came while it was held
        becomes a release at the next render call.
    */
    void setHeld (bool shouldHold);

    /** Message thread: places the voice (each coordinate limited to [-1, 1]). A position with a NaN or an
        infinity in it is ignored, so the last finite position keeps placing the sound.
    */
    void setOrbitPosition (float x, float y, float z);

    /** Any thread: the published fields, each loaded once. */
    VoiceSnapshot getSnapshot() const;

    /** Restarts the noise generator from a known seed, so an offline render repeats to the sample. Only while
        nothing renders; the app and the plug-ins never call it and keep the generator's own random start.
    */
    void setNoiseSeed (juce::int64 seed);

private:
    void updatePhaseIncrement();

    // One render call, in the order renderTogether takes them. beginCall reads the parameters and returns
    // false if the voice has no note (heightHeard: the sound goes to a sink that places it in space, which
    // hears the orbit's height); each chunk then runs the steps that need the sample before and the vector
    // kernels up to the filter, puts the filter's inputs into the voice's lane, and after the filters have run
    // takes the lane's output back, publishes, and pans the sound into the output or hands it on to the sink.
    bool beginCall (voicekernels::FilterLanes& lanes, int lane, bool heightHeard);
    void prepareChunk (int numSamples, voicekernels::FilterLanes& lanes, int lane);
    void finishChunk (const voicekernels::FilterLanes& lanes, int lane, float* left, float* right);
    void handChunkOn (const voicekernels::FilterLanes& lanes, int lane, PlacedSoundSink& sink, int startSample);
    void takeChunkBack (const voicekernels::FilterLanes& lanes, int lane);
    void endCall (const voicekernels::FilterLanes& lanes, int lane);

    /** One parameter as the render call reads it: its current value while that is a number, otherwise the
        last one that was (its default, if it never had one). A host can hand a parameter NaN (VST3's
        parameter changes and LV2's control ports pass it through, and the range clamp lets NaN by); one NaN
        resonance would poison the filter's state for the rest of the note, a NaN "motion" the orbit's angle.
        Each voice keeps its own last value, so only the audio thread touches it.
    */
    class FiniteParameter
    {
    public:
        explicit FiniteParameter (const LiveParameter& parameter);

        float load() noexcept
        {
            if (const auto value = source->load(); std::isfinite (value))
                lastFinite = value;

            return lastFinite;
        }

    private:
        const std::atomic<float>* source;
        float lastFinite;
    };

    /** Where the render call reads each parameter's value, one per row of the parameter table, taken when the
        voice is built. Indexed by a constant Parameter, a read is a fixed offset, as a named member's would be.
    */
    class ParameterValues
    {
    public:
        explicit ParameterValues (const LiveParameters& parameters);

        FiniteParameter& operator[] (Parameter p) noexcept { return values[(size_t) p]; }

    private:
        std::array<FiniteParameter, parameter::count> values;
    };

    ParameterValues parameterValues;
    juce::ADSR adsr;
    juce::ADSR::Parameters adsrParams;
    /** The lowpass: the framework's TPT state-variable filter, channel 0, run by the render call itself with
        coefficients worked out per sample. Only its two state values carry from sample to sample.
    */
    struct LowpassState
    {
        float s1 = 0.0f;
        float s2 = 0.0f;
    };

    LowpassState filter;
    voicekernels::RotationTables rotationTables;

    /** A conversion's last input and result: a render call's decibel and semitone conversions are powers,
        worth skipping while the knob stands still, which is nearly always.
    */
    template <typename Result> struct LastConversion
    {
        template <typename Convert> Result operator() (float input, Convert&& convert)
        {
            if (! std::equal_to<float>() (input, lastInput))
            {
                lastInput = input;
                lastResult = convert (input);
            }

            return lastResult;
        }

        float lastInput = std::numeric_limits<float>::quiet_NaN();
        Result lastResult {};
    };

    LastConversion<double> detuneRatio;
    LastConversion<float> driveGain, outputGain;

    // What a render call reads once and the chunk it is working on.
    voicekernels::CallSettings settings;
    voicekernels::VoiceChunk chunk;

    juce::Random random;
    double sampleRate = 44100.0;
    double phase1 = 0.0;
    double phase2 = 0.0;
    double phaseIncrement = 0.0;
    double frequency = 440.0;
    double orbitAngle = 0.0;
    float velocity = 0.0f;
    int pitchWheel = 8192;
    double bendSemitones = 0.0;
    const int voiceIndex;

    // How the note is played (see the constructor); pressure and slide ramp so that their MIDI steps never click.
    const MidiExpression* const expression;
    int midiChannel = 1;
    ExpressionRamp pressure, slide;
    int rampSamples = 240;

    /** Where pressure and slide head from a sample of the render call on (followExpressionFrom). */
    struct Retarget
    {
        int at = 0;
        float pressure = 0.0f;
        float slide = 0.0f;
    };

    std::array<Retarget, 32> retargets;
    int numRetargets = 0, nextRetarget = 0;
    int callPosition = 0; // samples of the render call done

    void fillAcross (ExpressionRamp& ramp, float Retarget::* target, float* values, int numSamples, int end) noexcept;
    float cutoffPressure = 0.0f; // the pressure the filter hears in the current stretch
    int stretchPosition = 0;      // where the note is within its stretch

    // Whether the note found this voice silent, until its first chunk has gone to a sink: it is heard at its
    // place at once there, where a stolen voice, still sounding, moves on from where it was.
    bool placeIsFresh = true;

    std::atomic<bool> active { false };
    std::atomic<bool> held { false };
    std::atomic<bool> releasePending { false };
    std::atomic<bool> releaseRequested { false };
    std::atomic<int> noteNumber { -1 };
    std::atomic<float> orbitX { 0.0f };
    std::atomic<float> orbitY { 0.0f };
    std::atomic<float> orbitZ { 0.0f };
    std::atomic<float> level { 0.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SynthVoice)
};
