#pragma once

#include "spatial/Sn3dHarmonics.h"

namespace spatial
{
    /** The highest ambisonic order we render. A VST3 bus of more than 16 channels is not reliable in JUCE 8,
        and order 3 already places a voice to within a few tens of degrees.
    */
    constexpr int maxAmbisonicOrder = 3;
    static_assert (maxAmbisonicOrder <= sn3d::maxOrder, "the harmonics are written out to this order");

    /** The binaural decoder listens to the field at the highest order. */
    constexpr int binauralAmbisonicOrder = maxAmbisonicOrder;

    constexpr int numAmbisonicChannels (int order) noexcept
    {
        return sn3d::numHarmonics (order);
    }

    /** The most channels a field has: those of the highest order. */
    constexpr int maxAmbisonicChannels = numAmbisonicChannels (maxAmbisonicOrder);
}
