#include "voice/SynthVoice.h"

#include "voice/SynthSound.h"

#include <cmath>
#include <utility>

namespace
{
    constexpr double twoPi = 6.283185307179586;
    constexpr double goldenAngle = 2.399963229728653; // pi * (3 - sqrt 5): starts spread evenly round the orbit

    constexpr float maxCutoffHz = 20000.0f;

    // The TPT filter's coefficient blows up at Nyquist, so at low rates the ceiling sits a little below it.
    // From 40816 Hz up the 20 kHz ceiling is already lower and stands as it is.
    constexpr double nyquistMargin = 0.49;

    float highestCutoffFor (double sampleRate)
    {
        return juce::jmin (maxCutoffHz, (float) (sampleRate * nyquistMargin));
    }

    /** fmod (theta + step, 2 pi) for theta >= 0 and a step below one turn. Past one turn the subtraction of
        2 pi is exact, so only the start angle of a high voice (several turns) needs the fmod itself.
    */
    double nextOrbitAngle (double theta, double step)
    {
        const auto advanced = step + theta;

        if (advanced < twoPi)
            return advanced;

        return advanced < 2.0 * twoPi ? advanced - twoPi : std::fmod (advanced, twoPi);
    }

    /** The phase after one step, wrapped into [0, 1): the whole cycles are subtracted, which below 1 is
        subtracting nothing.
    */
    double advancePhase (double phase, double increment)
    {
        const auto advanced = phase + increment;
        return advanced < 1.0 ? advanced : advanced - std::floor (advanced);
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
SynthVoice::ParameterValues::ParameterValues (juce::AudioProcessorValueTreeState& state)
    : attack (state.getRawParameterValue ("attack")),
      decay (state.getRawParameterValue ("decay")),
      sustain (state.getRawParameterValue ("sustain")),
      release (state.getRawParameterValue ("release")),
      waveform (state.getRawParameterValue ("waveform")),
      waveform2 (state.getRawParameterValue ("waveform2")),
      oscMix (state.getRawParameterValue ("oscMix")),
      detune (state.getRawParameterValue ("detune")),
      noise (state.getRawParameterValue ("noise")),
      cutoff (state.getRawParameterValue ("cutoff")),
      resonance (state.getRawParameterValue ("resonance")),
      filterEnv (state.getRawParameterValue ("filterEnv")),
      drive (state.getRawParameterValue ("drive")),
      spread (state.getRawParameterValue ("spread")),
      depth (state.getRawParameterValue ("depth")),
      motion (state.getRawParameterValue ("motion")),
      gain (state.getRawParameterValue ("gain"))
{
}

SynthVoice::SynthVoice (juce::AudioProcessorValueTreeState& state, int index)
    : apvts (state),
      parameterValues (state),
      voiceIndex (index)
{
    // Settled here, on the message thread, so the first render call does not probe the processor.
    voicekernels::chooseInstructionSet();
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
    filter = {};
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

void SynthVoice::prepare (double newSampleRate, int, int)
{
    sampleRate = newSampleRate;
    adsr.setSampleRate (newSampleRate);

    // The filter keeps no buffers and no per-channel state beyond its two values, so there is nothing to size.
    filter = {};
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

    adsrParams.attack = parameterValues.attack->load();
    adsrParams.decay = parameterValues.decay->load();
    adsrParams.sustain = parameterValues.sustain->load();
    adsrParams.release = parameterValues.release->load();
    adsr.setParameters (adsrParams);

    const auto waveform1 = juce::roundToInt (parameterValues.waveform->load());
    const auto waveform2 = juce::roundToInt (parameterValues.waveform2->load());
    const auto oscMix = parameterValues.oscMix->load();
    const auto detune = parameterValues.detune->load();
    const auto noise = parameterValues.noise->load();
    const auto cutoff = parameterValues.cutoff->load();
    const auto resonance = parameterValues.resonance->load();
    const auto filterEnv = parameterValues.filterEnv->load();
    const auto driveGain = juce::Decibels::decibelsToGain (parameterValues.drive->load());
    const auto spread = parameterValues.spread->load();
    const auto depth = parameterValues.depth->load();
    const auto motion = parameterValues.motion->load();
    const auto outputGain = juce::Decibels::decibelsToGain (parameterValues.gain->load());

    voicekernels::CallSettings settings;
    settings.waveform1 = waveform1;
    settings.waveform2 = waveform2;
    settings.voiceIndex = voiceIndex;
    settings.oscMix = oscMix;
    settings.noise = noise;
    settings.cutoff = cutoff;
    settings.highestCutoff = highestCutoffFor (sampleRate);
    settings.filterEnv = filterEnv;
    settings.driveGain = driveGain;
    settings.outputGain = outputGain;
    settings.velocity = velocity;
    settings.spread = spread;
    settings.depth = depth;
    settings.resonanceReciprocal = (float) (1.0 / resonance); // the TPT filter's R2, kept as a float
    settings.sampleRate = sampleRate;

    const auto detuneRatio = std::pow (2.0, (double) detune / 12.0);
    const auto osc2Increment = detuneRatio * phaseIncrement;
    const auto orbitStep = ((double) motion * 0.45 + 0.02) * twoPi / sampleRate;
    settings.orbitStep = orbitStep;
    settings.phaseStep1 = phaseIncrement;
    settings.phaseStep2 = osc2Increment;

    const auto numChannels = outputBuffer.getNumChannels();
    auto* left = numChannels > 0 ? outputBuffer.getWritePointer (0) + startSample : nullptr;
    auto* right = numChannels > 1 ? outputBuffer.getWritePointer (1) + startSample : nullptr;

    // The call is rendered in chunks. The steps that need the sample before (orbit angle, envelope, phases,
    // noise draws, the filter) run one sample at a time, everything else in the vector kernels a chunk at a
    // time. Two chunks are in flight: the filter's recursion through one chunk shares its loop with the next
    // chunk's sequential steps, which fill the time each filter step waits on the one before.
    voicekernels::VoiceChunk chunks[2];
    auto* current = &chunks[0];
    auto* next = &chunks[1];

    const auto takeSequentialSteps = [this, orbitStep, osc2Increment] (voicekernels::VoiceChunk& chunk, int k)
    {
        if (chunk.orbitTurns)
        {
            chunk.theta[k] = orbitAngle;
            orbitAngle = nextOrbitAngle (orbitAngle, orbitStep);
        }

        chunk.envelope[k] = adsr.getNextSample();

        chunk.phase1[k] = phase1;
        phase1 = advancePhase (phase1, phaseIncrement);
        chunk.phase2[k] = phase2;
        phase2 = advancePhase (phase2, osc2Increment);
    };

    // The generator advances every sample, so switching noise on never replays the same stretch. Its draws
    // are taken in a loop of their own: a call inside the filter's loop would make every value the filter
    // carries from sample to sample go out to memory and back around it.
    const auto drawNoise = [this] (voicekernels::VoiceChunk& chunk)
    {
        for (int k = 0; k < chunk.numSamples; ++k)
            chunk.random[k] = random.nextFloat();
    };

    const auto r2 = settings.resonanceReciprocal;
    auto s1 = filter.s1;
    auto s2 = filter.s2;

    const auto filterAndPublish = [this, r2, &s1, &s2] (voicekernels::VoiceChunk& chunk, int k)
    {
        // The framework's TPT state-variable lowpass, operation by operation.
        const auto g = chunk.g[k];
        const auto highpass = chunk.h[k] * (chunk.driven[k] - s1 * (g + r2) - s2);
        const auto bandpass = highpass * g + s1;
        s1 = highpass * g + bandpass;
        const auto lowpass = bandpass * g + s2;
        s2 = bandpass * g + lowpass;
        chunk.filtered[k] = lowpass;

        // Published every sample as before: the view reads whichever is the latest. A held voice is placed
        // wherever the view has put it by this sample.
        if (chunk.orbitTurns)
        {
            orbitX.store (chunk.x[k], std::memory_order_relaxed);
            orbitY.store (chunk.y[k], std::memory_order_relaxed);
            orbitZ.store (chunk.z[k], std::memory_order_relaxed);
        }
        else
        {
            chunk.x[k] = orbitX.load (std::memory_order_relaxed);
            chunk.z[k] = orbitZ.load (std::memory_order_relaxed);
        }

        level.store (chunk.envelope[k] * velocity, std::memory_order_relaxed);
    };

    // A held voice stands still where the view puts it; a hold that comes mid-chunk counts from the next.
    const auto beginChunk = [this] (voicekernels::VoiceChunk& chunk, int remaining, int size)
    {
        chunk.numSamples = juce::jmin (size, remaining);
        chunk.orbitTurns = ! held.load();
    };

    // Nothing overlaps the first chunk's sequential steps or the last chunk's filter. A half-size first chunk
    // keeps that short, and splits a short call into two chunks that do overlap.
    beginChunk (*current, numSamples, voicekernels::maxChunkSize / 2);

    for (int k = 0; k < current->numSamples; ++k)
        takeSequentialSteps (*current, k);

    drawNoise (*current);

    for (int done = 0; done < numSamples;)
    {
        voicekernels::prepareVoiceChunk (settings, *current, rotationTables);
        beginChunk (*next, numSamples - done - current->numSamples, voicekernels::maxChunkSize);

        const auto overlap = juce::jmin (current->numSamples, next->numSamples);
        int k = 0;

        for (; k < overlap; ++k)
        {
            filterAndPublish (*current, k);
            takeSequentialSteps (*next, k);
        }

        for (int j = k; j < current->numSamples; ++j)
            filterAndPublish (*current, j);

        for (int j = k; j < next->numSamples; ++j)
            takeSequentialSteps (*next, j);

        drawNoise (*next);

        voicekernels::finishVoiceChunk (settings, *current, left != nullptr ? left + done : nullptr,
                                        right != nullptr ? right + done : nullptr);
        done += current->numSamples;
        std::swap (current, next);
    }

    filter.s1 = s1;
    filter.s2 = s2;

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

    orbitAngle = nextOrbitAngle (theta, ((double) motion * 0.45 + 0.02) * twoPi / sampleRate);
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
