#pragma once

// A second, independent model of one voice, written straight from the sound's formulas: the tests play the
// same notes through the synth and through this model and compare the two sample by sample. It shares no
// code with the voice: only juce::ADSR (the envelope the voice is built on) and juce::Random are reused.
// It draws its noise from a generator of its own (juce::Random's nextFloat), one value every sample as the
// voice does. A voice's own generator starts randomly; seed both sides alike to compare a patch with noise,
// or compare with noise at 0, where the noise term adds exactly nothing.
//
// The model is also the per-sample baseline that the render benchmark measures the voice against: it makes
// the same library calls per sample that a straightforward per-sample voice makes.

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cmath>
#include <utility>

namespace reference
{
    constexpr double twoPi = 6.283185307179586;
    constexpr double goldenAngle = 2.399963229728653;

    /** The 17 parameter values as the voice reads them (plain values, waveforms as indices). */
    struct Patch
    {
        int waveform = 0;
        int waveform2 = 2;
        float oscMix = 0.25f;
        float detune = 7.0f;
        float noise = 0.0f;
        float attack = 0.02f;
        float decay = 0.25f;
        float sustain = 0.7f;
        float release = 0.4f;
        float cutoff = 4000.0f;
        float resonance = 0.2f;
        float filterEnv = 0.35f;
        float drive = 2.0f;
        float spread = 0.75f;
        float depth = 0.7f;
        float motion = 0.25f;
        float gain = -8.0f;
    };

    /** Waveform value at phase p, then the phase advanced and wrapped into [0, 1). */
    inline float oscillator (double& phase, double increment, int waveform)
    {
        float sample = 0.0f;

        if (waveform == 1)
            sample = phase < 0.5 ? 1.0f : -1.0f;
        else if (waveform == 2)
            sample = (float) std::sin (twoPi * phase);
        else
            sample = (float) (2.0 * phase - 1.0);

        const double next = phase + increment;
        phase = next - std::floor (next);
        return sample;
    }

    /** dB to gain with the -100 dB floor, in float. */
    inline float gainFromDecibels (float decibels)
    {
        return decibels > -100.0f ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
    }

    struct OrbitPosition
    {
        float x = 0.0f, y = 0.0f, z = 0.0f;
    };

    /** The position published from orbit angle theta. */
    inline OrbitPosition orbitPositionAt (double theta, int voiceIndex, float spread, float depth)
    {
        const double phi = 0.9 * std::sin (0.91 * voiceIndex + 0.63 * theta);
        const double c = std::cos (phi);

        OrbitPosition p;
        p.x = (float) (std::cos (theta) * c) * spread;
        p.y = (float) std::sin (phi) * spread;
        p.z = ((float) (std::sin (theta) * c) * spread) * depth;
        return p;
    }

    /** The orbit angle one sample later. */
    inline double nextOrbitAngle (double theta, float motion, double sampleRate)
    {
        return std::fmod ((((double) motion * 0.45 + 0.02) * twoPi / sampleRate) + theta, twoPi);
    }

    /** Depth gain: 0.72 far (z = -1), 1 near (z = +1). */
    inline float depthGainAt (float z)
    {
        return 0.72f + ((1.0f - 0.72f) * (z - (-1.0f))) / (1.0f - (-1.0f));
    }

    /** The topology-preserving-transform state-variable lowpass, single channel, coefficients in the
        precision the framework's filter keeps them (tan in double, coefficients stored as float).
    */
    class TptLowpass
    {
    public:
        void setSampleRate (double newSampleRate) { sampleRate = newSampleRate; }
        void clearState() { s1 = s2 = 0.0f; }

        void setCoefficients (float cutoffHz, float resonance)
        {
            g = (float) std::tan (3.141592653589793 * cutoffHz / sampleRate);
            r2 = (float) (1.0 / resonance);
            h = (float) (1.0 / (1.0 + r2 * g + g * g));
        }

        float process (float x)
        {
            const float highpass = h * (x - s1 * (g + r2) - s2);
            const float bandpass = highpass * g + s1;
            s1 = highpass * g + bandpass;
            const float lowpass = bandpass * g + s2;
            s2 = bandpass * g + lowpass;
            return lowpass;
        }

    private:
        double sampleRate = 44100.0;
        float g = 0.0f, r2 = 0.0f, h = 0.0f;
        float s1 = 0.0f, s2 = 0.0f;
    };

    /** Where a voice shows the view its position and level, as the atomics a voice publishes every sample. */
    struct Published
    {
        std::atomic<float> x { 0.0f }, y { 0.0f }, z { 0.0f }, level { 0.0f };
    };

    /** One voice, rendered call by call like the synthesiser renders the real one. */
    class Voice
    {
    public:
        /** cutoffCeiling: the highest cutoff the filter may be given at this rate. */
        Voice (int index, double rate, float ceiling)
            : voiceIndex (index), sampleRate (rate), cutoffCeiling (ceiling)
        {
            adsr.setSampleRate (rate);
            filter.setSampleRate (rate);
        }

        /** A note from the synthesiser, with the wheel position it last saw. */
        void startNote (int midiNote, float noteVelocity, int wheelPosition)
        {
            frequency = 440.0 * std::pow (2.0, (midiNote - 69) / 12.0);
            startNoteWithPhaseStep (bentPhaseStep (wheelPosition), noteVelocity);
        }

        /** The wheel moved while the note sounds: both oscillators take the bent pitch. */
        void pitchWheelMoved (int wheelPosition) { phaseIncrement = bentPhaseStep (wheelPosition); }

        /** A note whose oscillator-1 phase step (cycles per sample) the caller gives directly. */
        void startNoteWithPhaseStep (double phaseStep, float noteVelocity)
        {
            phaseIncrement = phaseStep;
            velocity = noteVelocity;
            phase1 = phase2 = 0.0;
            orbitAngle = voiceIndex * goldenAngle;
            filter.clearState();
            adsr.noteOn();
            sounding = true;
        }

        /** A note-off; while the voice is held it waits until the voice is let go. */
        void noteOff()
        {
            if (held)
                releaseWaiting = true;
            else
                adsr.noteOff();
        }

        bool isSounding() const { return sounding; }

        /** The orbit view takes hold of the voice and puts it at `position` (each coordinate already within
            [-1, 1]): the orbit stands still and the sound is placed there until letGo.
        */
        void holdAt (OrbitPosition position)
        {
            held = true;
            placed = position;
        }

        /** The view lets go: the orbit resumes from where it stopped, and a note-off that came meanwhile
            starts the release (at the next render call, before its first sample).
        */
        void letGo()
        {
            held = false;

            if (std::exchange (releaseWaiting, false))
                adsr.noteOff();
        }

        void setNoiseSeed (juce::int64 seed) { noiseSource.setSeed (seed); }

        /** Adds numSamples of the voice into left (and right unless it is null, which means a mono
            output). If amplitudes is given, it receives the mono sample before depth gain and pan, and
            envelopes the envelope value of each sample. If published is given, each sample's position and
            level are stored there (sequentially consistent stores, as a per-sample voice publishes them).
        */
        void render (float* left, float* right, int numSamples, const Patch& patch, float* amplitudes = nullptr,
                     float* envelopes = nullptr, Published* published = nullptr)
        {
            if (! sounding)
                return;

            adsr.setParameters ({ patch.attack, patch.decay, patch.sustain, patch.release });

            const float driveGain = gainFromDecibels (patch.drive);
            const float outputGain = gainFromDecibels (patch.gain);
            const double osc2Increment = std::pow (2.0, (double) patch.detune / 12.0) * phaseIncrement;

            for (int i = 0; i < numSamples; ++i)
            {
                auto position = placed;

                if (! held)
                {
                    position = orbitPositionAt (orbitAngle, voiceIndex, patch.spread, patch.depth);
                    orbitAngle = nextOrbitAngle (orbitAngle, patch.motion, sampleRate);
                    placed = position;
                }

                const float env = adsr.getNextSample();

                const float o1 = oscillator (phase1, phaseIncrement, patch.waveform);
                const float o2 = oscillator (phase2, osc2Increment, patch.waveform2);

                // The crossfade o1 + (o2 - o1) * oscMix, then the noise, uniform in [-noise, noise).
                const float r = noiseSource.nextFloat();
                const float mix = (((o2 - o1) * patch.oscMix + o1) + (r + r) * patch.noise) - patch.noise;

                const float swept = std::pow (2.0f, (patch.filterEnv * env) * 5.0f) * patch.cutoff;
                const float cutoff = swept < 30.0f ? 30.0f : (swept > cutoffCeiling ? cutoffCeiling : swept);
                filter.setCoefficients (cutoff, patch.resonance);

                const float filtered = filter.process (std::tanh (mix * driveGain));
                const float amplitude = ((env * velocity) * filtered) * outputGain;

                if (amplitudes != nullptr)
                    amplitudes[i] = amplitude;

                if (envelopes != nullptr)
                    envelopes[i] = env;

                if (published != nullptr)
                {
                    published->x.store (position.x);
                    published->y.store (position.y);
                    published->z.store (position.z);
                    published->level.store (env * velocity);
                }

                const float out = depthGainAt (position.z) * amplitude;
                const float pan = juce::jlimit (-1.0f, 1.0f, position.x);

                if (right == nullptr)
                {
                    left[i] += out;
                }
                else
                {
                    left[i] += out * std::sqrt ((1.0f - pan) * 0.5f);
                    right[i] += out * std::sqrt ((pan + 1.0f) * 0.5f);
                }
            }

            if (! adsr.isActive())
                sounding = false;
        }

    private:
        /** Oscillator 1's step with the wheel's bend of +-2 semitones (8192 is the centre). */
        double bentPhaseStep (int wheelPosition) const
        {
            const double bendSemitones = (wheelPosition - 8192.0) / 8192.0 * 2.0;
            return std::pow (2.0, bendSemitones / 12.0) * frequency / sampleRate;
        }

        const int voiceIndex;
        const double sampleRate;
        const float cutoffCeiling;

        juce::ADSR adsr;
        TptLowpass filter;
        juce::Random noiseSource { 1 };
        OrbitPosition placed; // the position the sound was last placed at
        bool held = false, releaseWaiting = false;
        double frequency = 440.0, phase1 = 0.0, phase2 = 0.0, phaseIncrement = 0.0, orbitAngle = 0.0;
        float velocity = 0.0f;
        bool sounding = false;
    };
}
