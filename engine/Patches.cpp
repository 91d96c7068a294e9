#include "engine/Patches.h"

namespace Patches
{
    // Row 0 is the parameters' defaults, so INIT ORBIT restores a fresh processor's patch.
    // One row per preset, one column per parameter.
    // clang-format off
    const FactoryPreset factoryPresets[4] = {
        { "INIT ORBIT", parameter::defaultValues() },
        //                  wave wave2 mix    detune  noise  attack  decay  sustain release cutoff   reso   fEnv    drive  spread depth motion gain
        { "WIDE SWARM",   { 0,   1,    0.46f, -12.0f, 0.08f, 0.01f,  0.55f, 0.48f,  1.8f,   1800.0f, 0.58f, 0.62f,  8.0f,  0.96f, 0.9f, 0.72f, -10.0f } },
        { "GLASS PLANET", { 2,   2,    0.5f,  12.0f,  0.02f, 0.35f,  1.2f,  0.62f,  3.4f,   7600.0f, 0.32f, -0.28f, 1.0f,  0.88f, 1.0f, 0.16f, -9.0f } },
        { "ANGRY MOONS",  { 1,   0,    0.32f, 0.13f,  0.14f, 0.005f, 0.12f, 0.25f,  0.22f,  980.0f,  0.76f, 0.78f,  15.0f, 1.0f,  0.45f, 0.94f, -12.0f } }
    };
    // clang-format on

    void applyFactoryPreset (int presetIndex, const Setter& set)
    {
        const auto& preset = factoryPresets[juce::jlimit (0, 3, presetIndex)];

        for (auto p : parameter::all)
            set (p, preset.valueOf (p));
    }

    void drawRandomPatch (juce::Random& random, const Setter& set)
    {
        // The bounds keep a random patch playable: no silent gain, no glacial attack, no extreme detune.
        auto u = [&random]
        {
            return random.nextFloat();
        };

        constexpr auto numWaveforms = (int) std::size (parameter::waveformNames);
        set (Parameter::waveform, (float) random.nextInt (numWaveforms));
        set (Parameter::waveform2, (float) random.nextInt (numWaveforms));
        set (Parameter::oscMix, u());
        set (Parameter::detune, u() * 24.0f - 12.0f);

        const auto noiseA = u();
        const auto noiseB = u();
        set (Parameter::noise, noiseA * noiseB * 0.3f);

        const auto attackA = u();
        const auto attackB = u();
        set (Parameter::attack, attackA * attackB * 1.8f + 0.005f);

        set (Parameter::decay, u() * 1.8f + 0.05f);
        set (Parameter::sustain, u() * 0.74f + 0.18f);
        set (Parameter::release, u() * 3.8f + 0.08f);
        set (Parameter::cutoff, 180.0f * std::pow (90.0f, u()));
        set (Parameter::resonance, u() * 0.72f + 0.12f);
        set (Parameter::filterEnv, u() * 1.35f - 0.45f);
        set (Parameter::drive, u() * 16.0f);
        set (Parameter::spread, u() * 0.65f + 0.35f);
        set (Parameter::depth, u() * 0.8f + 0.2f);
        set (Parameter::motion, u() * 0.92f + 0.04f);
        set (Parameter::gain, u() * 7.0f - 14.0f);
    }
}
