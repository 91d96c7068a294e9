#include "render/TempoMap.h"

#include <algorithm>

TempoMap::TempoMap (const StandardMidiFile& file)
{
    if (file.usesSmpteTime())
    {
        // SMPTE time ignores the tempo: each tick is a fixed fraction of a frame. "29" is 30-frame drop-frame
        // timecode, which runs at 30000/1001 frames a second.
        const auto framesPerSecond =
            file.getSmpteFramesPerSecond() == 29 ? 30000.0 / 1001.0 : (double) file.getSmpteFramesPerSecond();
        smpte = true;
        smpteSecondsPerTick = 1.0 / (framesPerSecond * file.getTicksPerFrame());
        return;
    }

    // Until the first tempo event the tempo is 120 beats a minute: half a second per quarter note.
    const auto tickLength = 1.0 / file.getTicksPerQuarterNote();
    initialSecondsPerTick = 0.5 * tickLength;

    // Stable: at one tick the last tempo event, in track order, is the one that holds from there on.
    auto timing = file.getTimingEvents();
    std::stable_sort (timing.begin(), timing.end(),
                      [] (const auto& a, const auto& b) { return a.tick < b.tick; });

    auto secondsPerTick = initialSecondsPerTick;
    auto seconds = 0.0;
    juce::uint64 lastTick = 0;

    for (const auto& event : timing)
    {
        if (breakpoints.empty() || breakpoints.back().tick != event.tick)
        {
            seconds += (double) (event.tick - lastTick) * secondsPerTick;
            lastTick = event.tick;
            breakpoints.push_back ({ event.tick, seconds, secondsPerTick });
        }

        if (event.microsecondsPerQuarterNote >= 0)
        {
            secondsPerTick = tickLength * (event.microsecondsPerQuarterNote / 1000000.0);
            breakpoints.back().secondsPerTick = secondsPerTick;
        }
    }
}

double TempoMap::secondsAt (juce::uint64 tick) const
{
    if (smpte)
        return (double) tick * smpteSecondsPerTick;

    // The last breakpoint before the tick (one at the tick itself spans no time before it).
    const auto after = std::lower_bound (breakpoints.begin(), breakpoints.end(), tick,
                                         [] (const Breakpoint& b, juce::uint64 t) { return b.tick < t; });

    if (after == breakpoints.begin())
        return (double) tick * initialSecondsPerTick;

    const auto& from = *std::prev (after);
    return from.seconds + (double) (tick - from.tick) * from.secondsPerTick;
}
