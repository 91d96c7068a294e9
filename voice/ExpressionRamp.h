#pragma once

#include <algorithm>
#include <functional>

/** One of a note's expression values (pressure or slide) on its way to where the MIDI last put it.

    MIDI moves pressure and slide in 128 steps; heard as they come, each step would click. A new target starts
    a straight ramp from the value at that moment, reaching the target rampSamples samples later, so the value
    moves by at most (its change) / rampSamples a sample and never overshoots. Sample i of a ramp is
    start + i * step, worked out from the ramp's start rather than summed sample by sample, so a chunk of values
    costs no chain of dependent additions and comes out the same however the samples are cut into chunks. A
    ramp that has arrived holds the target exactly, so a note back at rest (0) costs nothing and sounds as if it
    had never moved.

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
        done = length = 0;
    }

    /** Heads for a new target from wherever the value is now; the same target again changes nothing. */
    void setTarget (float newTarget, int rampSamples) noexcept
    {
        if (std::equal_to<float>() (newTarget, target))
            return;

        if (rampSamples <= 1)
        {
            jumpTo (newTarget);
            return;
        }

        start = current;
        target = newTarget;
        step = (target - start) / (float) rampSamples;
        done = 0;
        length = rampSamples;
    }

    /** The values of the next numSamples samples. */
    void fill (float* values, int numSamples) noexcept
    {
        if (numSamples <= 0)
            return;

        int k = 0;

        if (done < length)
        {
            const auto ramping = std::min (numSamples, length - done - 1);

            for (; k < ramping; ++k)
                values[k] = start + (float) (done + 1 + k) * step;

            done += ramping;

            if (k < numSamples)
            {
                done = length = 0;
                current = target;
            }
            else
            {
                current = values[k - 1];
            }
        }

        for (; k < numSamples; ++k)
            values[k] = target;
    }

    /** The value at the next sample. */
    float next() noexcept
    {
        float value;
        fill (&value, 1);
        return value;
    }

    /** True when the value stands at 0 and will stay there until a new target comes. */
    bool isAtRest() const noexcept { return done >= length && std::equal_to<float>() (current, 0.0f); }

    float getValue() const noexcept { return current; }

    /** Where the value is heading (or stands). */
    float getTarget() const noexcept { return target; }

private:
    float current = 0.0f, start = 0.0f, target = 0.0f, step = 0.0f;
    int done = 0, length = 0; // samples of the ramp taken and in all; none left when done == length
};
