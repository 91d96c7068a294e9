/*
 * Turns the sound options of a command line into values in a ParameterStore, and prints the lists
 * a user picks those options from. Applying works in layers on the one store: the patch file
 * first, then the factory preset, then the single settings, so a later layer overrides what an
 * earlier one set. The first option that cannot be used ends the work with a message, and what was
 * set before it stays in the store. The listings only read: the parameter list shows the store's
 * current values, and the preset list prints the indexes that the preset look-up takes.
 */
#include "render/PatchOptions.h"

#include "engine/ParameterStore.h"
#include "engine/PatchFile.h"
#include "engine/Patches.h"
#include "parameters/Parameters.h"

#include <cstdio>
#include <cstdlib>

namespace
{
    constexpr int numPresets = (int) std::size (Patches::factoryPresets);

    /** The preset a name (any case) or an index names, or -1. */
    int findPreset (const juce::String& nameOrIndex)
    {
        const auto trimmed = nameOrIndex.trim();

        // Names are tried before indexes, so a preset whose name is a number is found by that
        // name.
        for (int i = 0; i < numPresets; ++i)
            if (trimmed.equalsIgnoreCase (Patches::factoryPresets[i].name))
                return i;

        // Digits alone rule out a sign, so the index is never negative, and three at most keep
        // getIntValue far from overflow: " 007 " gives 7, while "-1" and "0007" give no preset.
        if (trimmed.isNotEmpty() && trimmed.containsOnly ("0123456789") && trimmed.length() <= 3)
            if (const auto index = trimmed.getIntValue(); index < numPresets)
                return index;

        return -1;
    }

    /** The fewest decimals that read back as the same float, so a listed value is the value itself. */
    juce::String exactText (float value)
    {
        char text[64] {};

        // For 0.5, no decimals gives text that does not read back as 0.5, and one decimal gives
        // "0.5", which does, so the loop stops there. If no try matches, the text with 12 decimals
        // stands.
        for (int decimals = 0; decimals <= 12; ++decimals)
        {
            std::snprintf (text, sizeof (text), "%.*f", decimals, (double) value);

            if (juce::exactlyEqual (std::strtof (text, nullptr), value))
                break;
        }

        return text;
    }

    /** A column of the parameter list: padded, and never running into the next one. */
    juce::String column (const juce::String& text, int width)
    {
        // Text longer than the width is kept whole and pushes the rest of its row to the right;
        // the space added last still parts it from the next column.
        return text.paddedRight (' ', width - 1) + " ";
    }
}

namespace PatchOptions
{
    juce::Result apply (const CommandLine& options, ParameterStore& patch)
    {
        if (options.patch != juce::File())
        {
            const auto name = "'" + options.patch.getFullPathName() + "'";

            switch (PatchFile::load (options.patch, patch))
            {
                case PatchFile::LoadResult::loaded: break;
                case PatchFile::LoadResult::tooLarge:
                    return juce::Result::fail ("patch " + name + " is too large to be an oskelsynth patch");
                case PatchFile::LoadResult::unreadable:
                    return juce::Result::fail ("patch " + name + " could not be read");
                case PatchFile::LoadResult::rejected:
                    return juce::Result::fail ("patch " + name + " is not a valid oskelsynth patch");
            }
        }

        if (options.preset.isNotEmpty())
        {
            const auto index = findPreset (options.preset);

            if (index < 0)
                return juce::Result::fail ("unknown preset '" + options.preset + "' (see --list-presets)");

            Patches::applyFactoryPreset (index, [&patch] (Parameter p, float value) { patch.set (p, value); });
        }

        // Settings come last, so they adjust the patch or preset, and of two for the same
        // parameter the later one holds.
        for (const auto& setting : options.settings)
        {
            const auto parameter = ParameterStore::find (setting.id);

            if (! parameter.has_value())
                return juce::Result::fail ("--set: unknown parameter '" + setting.id + "' (see --list-params)");

            // As a host sets it: clamped and snapped to the parameter's step.
            patch.set (*parameter, (float) setting.value);
        }

        return juce::Result::ok();
    }

    juce::String describeParameters (const ParameterStore& patch)
    {
        juce::String text;
        // These widths must match those of the rows below, or the headings no longer stand over
        // their values.
        text << column ("id", 11) << column ("value", 12) << column ("min", 9) << column ("max", 9)
             << column ("default", 12) << column ("unit", 6) << "name\n";

        for (auto p : parameter::all)
        {
            const auto& spec = parameter::specOf (p);
            const auto value = patch.get (p);

            // The default as the parameter holds it, after the round trip through its range's skew and step.
            const auto defaultValue = patch.getDefault (p);

            juce::String name (spec.name);

            if (spec.isChoice())
            {
                juce::StringArray numbered;

                // Choices are numbered from 0 by their place in the list, as in "(0 first, 1
                // second)".
                for (size_t i = 0; i < spec.choices.size(); ++i)
                    numbered.add (juce::String ((int) i) + " " + spec.choices[i]);

                name << " (" << numbered.joinIntoString (", ") << ")";
            }

            // A dash stands in for a missing unit, so the column is not left blank.
            const juce::String unit (spec.label[0] != '\0' ? spec.label : "-");
            text << column (spec.id, 11) << column (exactText (value), 12) << column (exactText (spec.start), 9)
                 << column (exactText (spec.end), 9) << column (exactText (defaultValue), 12) << column (unit, 6)
                 << name << "\n";
        }

        return text;
    }

    juce::String describePresets()
    {
        juce::String text;

        for (int i = 0; i < numPresets; ++i)
            text << i << "  " << Patches::factoryPresets[i].name << "\n";

        return text;
    }
}
