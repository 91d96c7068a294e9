#include "voice/SynthVoice.h"

#include "voice/SynthSound.h"

#include <cmath>

namespace
{
    constexpr double twoPi = 6.283185307179586;
    constexpr double goldenAngle = 2.399963229728653; // pi * (3 - sqrt 5): starts spread evenly round the orbit

    constexpr float minCutoffHz = 30.0f;
    constexpr float maxCutoffHz = 20000.0f;

    // The TPT filter's coefficient blows up at Nyquist, so at low rates the ceiling sits a little below it.
    // From 40816 Hz up the 20 kHz ceiling is already lower and stands as it is.
    constexpr double nyquistMargin = 0.49;

    float highestCutoffFor (double sampleRate)
    {
        return juce::jmin (maxCutoffHz, (float) (sampleRate * nyquistMargin));
    }
}

float nextOscillatorSample (double& phase, double increment, int waveform)
{
    float sample;

    switch (waveform)
    {
        case 1: sample = phase < 0.5 ? 1.0f : -1.0f; break;
        case 2: sample = (float) std::sin (twoPi * phase); break;
        default: sample = (float) (2.0 * phase - 1.0); break;
    }

    // Subtracting the whole cycles keeps the phase in [0, 1) even when one step spans a cycle or more.
    const auto advanced = phase + increment;
    phase = advanced - std::floor (advanced);
    return sample;
}

//==============================================================================
SynthVoice::SynthVoice (juce::AudioProcessorValueTreeState& state, int index)
    : apvts (state),
      voiceIndex (index)
{
    filter.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
}

bool SynthVoice::canPlaySound (juce::SynthesiserSound* sound)
{
    return dynamic_cast<SynthSound*> (sound) != nullptr;
}

void SynthVoice::startNote (int midiNoteNumber, float noteVelocity, juce::SynthesiserSound*,
                            int currentPitchWheelPosition)
{
    frequency = 440.0 * std::pow (2.0, (midiNoteNumber - 69) / 12.0);
    pitchWheel = currentPitchWheelPosition;
    phase1 = 0.0;
    phase2 = 0.0;
    velocity = noteVelocity;
    orbitAngle = voiceIndex * goldenAngle;
    filter.reset();
    updatePhaseIncrement();

    // The attack starts from wherever the envelope is: a stolen voice rises from its current level, not 0.
    adsr.noteOn();

    noteNumber.store (midiNoteNumber);
    active.store (true);
    releasePending.store (false);
    releaseRequested.store (false);
}

void SynthVoice::stopNote (float, bool allowTailOff)
{
    if (held.load())
    {
        releasePending.store (true);

        // The view may have let go between our check and the store above, after it looked for a pending
        // release. Taking the flag back here (only one side can win the exchange) keeps that note-off alive.
        if (! held.load() && releasePending.exchange (false))
            releaseRequested.store (true);

        return;
    }

    if (allowTailOff)
    {
        adsr.noteOff();
        return;
    }

    adsr.reset();
    clearCurrentNote();
    active.store (false);
}

void SynthVoice::pitchWheelMoved (int newPitchWheelValue)
{
    pitchWheel = newPitchWheelValue;
    updatePhaseIncrement();
}

void SynthVoice::controllerMoved (int, int)
{
    // Sustain and sostenuto are the synthesiser's business: it simply delays our stopNote.
}

void SynthVoice::prepare (double newSampleRate, int samplesPerBlock, int numChannels)
{
    sampleRate = newSampleRate;
    adsr.setSampleRate (newSampleRate);

    // Only channel 0 of the filter state is used, but it must exist even if a host offers no outputs.
    filter.prepare (
        { newSampleRate, (juce::uint32) juce::jmax (0, samplesPerBlock), (juce::uint32) juce::jmax (1, numChannels) });
    filter.reset();
}

void SynthVoice::updatePhaseIncrement()
{
    // +-2 semitones of bend over the wheel's 14-bit range, centred on 8192.
    phaseIncrement = std::pow (2.0, ((pitchWheel - 8192.0) * 0.0001220703125 * 2) / 12.0) * frequency / sampleRate;
}

//==============================================================================
void SynthVoice::renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples)
{
    // Runs on the audio thread: no allocation, no locks. Parameters are read once here and hold for the call.
    if (getCurrentlyPlayingNote() < 0)
        return;

    if (releaseRequested.exchange (false) && adsr.isActive())
        adsr.noteOff();

    adsrParams.attack = apvts.getRawParameterValue ("attack")->load();
    adsrParams.decay = apvts.getRawParameterValue ("decay")->load();
    adsrParams.sustain = apvts.getRawParameterValue ("sustain")->load();
    adsrParams.release = apvts.getRawParameterValue ("release")->load();
    adsr.setParameters (adsrParams);

    const auto waveform1 = juce::roundToInt (apvts.getRawParameterValue ("waveform")->load());
    const auto waveform2 = juce::roundToInt (apvts.getRawParameterValue ("waveform2")->load());
    const auto oscMix = apvts.getRawParameterValue ("oscMix")->load();
    const auto detune = apvts.getRawParameterValue ("detune")->load();
    const auto noise = apvts.getRawParameterValue ("noise")->load();
    const auto cutoff = apvts.getRawParameterValue ("cutoff")->load();
    const auto resonance = apvts.getRawParameterValue ("resonance")->load();
    const auto filterEnv = apvts.getRawParameterValue ("filterEnv")->load();
    const auto driveGain = juce::Decibels::decibelsToGain (apvts.getRawParameterValue ("drive")->load());
    const auto spread = apvts.getRawParameterValue ("spread")->load();
    const auto depth = apvts.getRawParameterValue ("depth")->load();
    const auto motion = apvts.getRawParameterValue ("motion")->load();
    const auto outputGain = juce::Decibels::decibelsToGain (apvts.getRawParameterValue ("gain")->load());

    filter.setResonance (resonance);

    const auto detuneRatio = std::pow (2.0, (double) detune / 12.0);
    const auto osc2Increment = detuneRatio * phaseIncrement;
    const auto highestCutoff = highestCutoffFor (sampleRate);

    const auto numChannels = outputBuffer.getNumChannels();
    auto* left = numChannels > 0 ? outputBuffer.getWritePointer (0) : nullptr;
    auto* right = numChannels > 1 ? outputBuffer.getWritePointer (1) : nullptr;

    for (int i = 0; i < numSamples; ++i)
    {
        advanceOrbit (spread, depth, motion);

        const auto env = adsr.getNextSample();

        const auto o1 = nextOscillatorSample (phase1, phaseIncrement, waveform1);
        const auto o2 = nextOscillatorSample (phase2, osc2Increment, waveform2);

        // The generator advances every sample, so switching noise on never replays the same stretch.
        const auto r = random.nextFloat();
        auto mix = o2 - o1;
        mix = mix * oscMix;
        mix = mix + o1;
        mix = mix + (r + r) * noise;
        mix = mix - noise;

        // The amplitude envelope sweeps the cutoff by up to five octaves either way.
        const auto sweptCutoff = std::pow (2.0f, (filterEnv * env) * 5.0f) * cutoff;
        filter.setCutoffFrequency (juce::jlimit (minCutoffHz, highestCutoff, sweptCutoff));

        const auto driven = std::tanh (mix * driveGain);
        const auto filtered = filter.processSample (0, driven);
        const auto amplitude = ((env * velocity) * filtered) * outputGain;

        // Far voices are quieter; x pans with an equal-power square-root law.
        const auto depthGain = juce::jmap (orbitZ.load(), -1.0f, 1.0f, 0.72f, 1.0f);
        const auto out = depthGain * amplitude;
        const auto pan = juce::jlimit (-1.0f, 1.0f, orbitX.load());
        const auto index = startSample + i;

        if (right == nullptr)
        {
            if (left != nullptr)
                left[index] += out;
        }
        else
        {
            left[index] += out * std::sqrt ((1.0f - pan) * 0.5f);
            right[index] += out * std::sqrt ((pan + 1.0f) * 0.5f);
        }

        level.store (env * velocity);
    }

    if (! adsr.isActive())
    {
        clearCurrentNote();
        active.store (false);
        level.store (0.0f);
    }
}

//==============================================================================
void SynthVoice::advanceOrbit (float spread, float depth, float motion)
{
    if (held.load())
        return;

    // The position is published from the angle before it turns. The height term is not periodic in 2 pi,
    // so the orb hops once per revolution when the angle wraps: that hop is part of the motion.
    const auto theta = orbitAngle;
    const auto phi = 0.9 * std::sin (0.91 * voiceIndex + 0.63 * theta);
    const auto c = std::cos (phi);

    orbitX.store ((float) (std::cos (theta) * c) * spread);
    orbitY.store ((float) std::sin (phi) * spread);
    orbitZ.store (((float) (std::sin (theta) * c) * spread) * depth);

    orbitAngle = std::fmod ((((double) motion * 0.45 + 0.02) * twoPi / sampleRate) + theta, twoPi);
}

void SynthVoice::setHeld (bool shouldHold)
{
    held.store (shouldHold);

    if (! shouldHold && releasePending.exchange (false))
        releaseRequested.store (true);
}

void SynthVoice::setOrbitPosition (float x, float y, float z)
{
    // A drag over a zero-sized view divides by zero; such a position must never reach the pan or depth gain.
    if (! (std::isfinite (x) && std::isfinite (y) && std::isfinite (z)))
        return;

    orbitX.store (juce::jlimit (-1.0f, 1.0f, x));
    orbitY.store (juce::jlimit (-1.0f, 1.0f, y));
    orbitZ.store (juce::jlimit (-1.0f, 1.0f, z));
}

void SynthVoice::setNoiseSeed (juce::int64 seed)
{
    random.setSeed (seed);
}

VoiceSnapshot SynthVoice::getSnapshot() const
{
    VoiceSnapshot snapshot;
    snapshot.voiceIndex = voiceIndex;
    snapshot.active = active.load();
    snapshot.held = held.load();
    snapshot.noteNumber = noteNumber.load();
    snapshot.x = orbitX.load();
    snapshot.y = orbitY.load();
    snapshot.z = orbitZ.load();
    snapshot.level = level.load();
    return snapshot;
}
