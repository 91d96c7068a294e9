// The sound a render uses: a patch SAVE wrote comes in with the values LOAD gives, a preset by name or index,
// and --set after either, clamped and snapped as a host's value would be.
#include <gtest/gtest.h>

#include "RenderToolSupport.h"

#include "engine/ParameterStore.h"
#include "engine/PatchFile.h"
#include "support/PatchBytes.h"

using namespace RenderToolSupport;

namespace
{
    // Every parameter away from its default and on its own step, so a lost or defaulted value shows.
    // clang-format off
    const std::pair<const char*, float> savedPatch[] {
        { "waveform", 1.0f },  { "waveform2", 0.0f }, { "oscMix", 0.333f },  { "detune", -5.5f },
        { "noise", 0.125f },   { "attack", 0.5f },    { "decay", 1.25f },    { "sustain", 0.4f },
        { "release", 2.5f },   { "cutoff", 1234.0f }, { "resonance", 0.65f }, { "filterEnv", -0.4f },
        { "drive", 6.5f },     { "spread", 0.3f },    { "depth", 0.45f },    { "motion", 0.8f },
        { "gain", -12.5f },
    };
    // clang-format on

    juce::File savePatch (const ScratchFolder& scratch)
    {
        // A patch as SAVE writes it, through the patch file's writer.
        patch_bytes::Values values;

        for (const auto& [id, value] : savedPatch)
            values.emplace_back (id, value);

        const auto file = scratch.file ("Night Drive.oskelpatch");
        EXPECT_TRUE (PatchFile::write (file, patch_bytes::of (values)));
        return file;
    }

    std::map<juce::String, float> listParams (const juce::StringArray& arguments)
    {
        auto withList = arguments;
        withList.add ("--list-params");
        const auto run = runTool (withList);
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_TRUE (run.err.isEmpty()) << run.err;
        return listedValues (run.out);
    }
}

TEST (RenderPatch, PatchThatSaveWroteGivesEveryValueLoadGives)
{
    ScratchFolder scratch;
    const auto file = savePatch (scratch);

    const auto listed = listParams ({ "--patch", file.getFullPathName() });
    ASSERT_EQ (listed.size(), std::size (savedPatch));

    // LOAD's own way in, for the exact floats it leaves in the parameters (the plug-in's processor leaves the
    // same: ParameterStoreTest).
    ParameterStore loaded;
    ASSERT_EQ (PatchFile::load (file, loaded), PatchFile::LoadResult::loaded);

    for (const auto& [id, value] : savedPatch)
    {
        SCOPED_TRACE (id);
        ASSERT_EQ (listed.count (id), 1u);
        EXPECT_FLOAT_EQ (listed.at (id), value);
        EXPECT_EQ (listed.at (id), loaded.get (*ParameterStore::find (id)));
    }
}

TEST (RenderPatch, SetAfterPatchIsClampedAndSnappedLikeAHostValue)
{
    ScratchFolder scratch;
    const auto file = savePatch (scratch);

    const auto listed = listParams ({ "--patch", file.getFullPathName(), "--set", "cutoff=99999", "--set",
                                      "attack=0.0123456", "--set", "waveform=7", "--set", "detune=-3.14159" });

    EXPECT_FLOAT_EQ (listed.at ("cutoff"), 20000.0f);               // the range's top
    EXPECT_FLOAT_EQ (listed.at ("attack"), 0.005f + 0.001f * 7.0f); // 0.005 + k * 0.001 step
    EXPECT_FLOAT_EQ (listed.at ("waveform"), 2.0f);                 // the last choice
    EXPECT_FLOAT_EQ (listed.at ("detune"), -24.0f + 0.01f * std::round ((24.0f - 3.14159f) / 0.01f)); // 0.01 steps
    EXPECT_FLOAT_EQ (listed.at ("release"), 2.5f); // untouched: still the patch's
}

TEST (RenderPatch, PresetByNameInAnyCaseOrByIndex)
{
    // Values from the factory table as the preset box's users know them (cutoff, release, gain).
    struct PresetCase
    {
        const char* preset;
        float cutoff, release, gain;
    };

    const PresetCase cases[] { { "wide swarm", 1800.0f, 1.8f, -10.0f },
                               { "Glass Planet", 7600.0f, 3.4f, -9.0f },
                               { "3", 980.0f, 0.22f, -12.0f } };

    for (const auto& presetCase : cases)
    {
        SCOPED_TRACE (presetCase.preset);
        const auto listed = listParams ({ "--preset", presetCase.preset });
        EXPECT_FLOAT_EQ (listed.at ("cutoff"), presetCase.cutoff);
        EXPECT_FLOAT_EQ (listed.at ("release"), presetCase.release);
        EXPECT_FLOAT_EQ (listed.at ("gain"), presetCase.gain);
    }
}
