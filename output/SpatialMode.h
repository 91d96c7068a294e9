#pragma once

#include "spatial/AmbisonicOrders.h"

#include <juce_core/juce_core.h>

#include <iterator>

/** What leaves the synth: the plain pan (stereo, or mono on a one-channel output), two ears for headphones,
    or the whole sound field as AmbiX (ACN channel order, SN3D normalisation) of order 1, 2 or 3.

    AmbiX axes, seen from the listener at the orbit's centre, who faces into the orbit view's screen:
    front = -z, left = -x, up = +y of the orbit.
*/
enum class SpatialMode
{
    stereo,
    binaural,
    ambix1,
    ambix2,
    ambix3
};

namespace spatial
{
    /** The order an AmbiX mode renders, 0 for the panned modes (stereo, binaural's own output). */
    constexpr int ambisonicOrderOf (SpatialMode mode) noexcept
    {
        switch (mode)
        {
            case SpatialMode::ambix1: return 1;
            case SpatialMode::ambix2: return 2;
            case SpatialMode::ambix3: return 3;
            case SpatialMode::stereo:
            case SpatialMode::binaural: break;
        }

        return 0;
    }

    /** The channels a file or bus of this mode has: 2 for stereo and binaural, 4, 9 or 16 for AmbiX. */
    constexpr int numChannelsOf (SpatialMode mode) noexcept
    {
        const auto order = ambisonicOrderOf (mode);
        return order > 0 ? numAmbisonicChannels (order) : 2;
    }

    /** The names the renderer's --space takes, in the enum's order. */
    inline const char* const modeNames[] { "stereo", "binaural", "ambix1", "ambix2", "ambix3" };

    inline juce::String nameOf (SpatialMode mode)
    {
        return modeNames[(int) mode];
    }

    /** The mode of a name (exact, lower case), or false. */
    inline bool modeFromName (const juce::String& name, SpatialMode& mode)
    {
        for (int i = 0; i < (int) std::size (modeNames); ++i)
        {
            if (name == modeNames[i])
            {
                mode = (SpatialMode) i;
                return true;
            }
        }

        return false;
    }
}
