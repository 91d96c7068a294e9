#pragma once

#include <functional>

/** One of a note's expression values (pressure or slide) on its way to where the MIDI last put it.

    MIDI moves pressure and slide in 128 steps; heard as they come, each step would click. A new target starts
    a straight ramp from the value at that moment, reaching the target rampSamples samples later, so the value
    moves by at most (its change) / rampSamples a sample and never overshoots. A ramp that has arrived holds the
    target exactly, so a note back at rest (0) costs nothing and sounds as if it had never moved.

    Audio thread only: plain members, no allocation.
*/
class ExpressionRamp
{
public:
    /** Starts at a value at once, with nothing left to ramp: a note takes its channel's expression as it stands
        when the note starts.
    */
    void jumpTo (float value) noexcept
    {
        current = value;
        target = value;
        remaining = 0;
    }

    /** Heads for a new target from wherever the value is now; the same target again changes nothing. */
    void setTarget (float newTarget, int rampSamples) noexcept
    {
        if (std::equal_to<float>() (newTarget, target))
            return;

        target = newTarget;

        if (rampSamples <= 1)
        {
            jumpTo (newTarget);
            return;
        }

        remaining = rampSamples;
        step = (target - current) / (float) rampSamples;
    }

    /** The value at the next sample. */
    float next() noexcept
    {
        if (remaining > 0)
            current = --remaining == 0 ? target : current + step;

        return current;
    }

    /** True when the value stands at 0 and will stay there until a new target comes. */
    bool isAtRest() const noexcept { return remaining == 0 && std::equal_to<float>() (current, 0.0f); }

    float getValue() const noexcept { return current; }
    float getTarget() const noexcept { return target; }

private:
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int remaining = 0;
};
