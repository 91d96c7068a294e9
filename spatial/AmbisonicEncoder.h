#pragma once

/** Places voices in an AmbiX sound field (ACN channel order, SN3D normalisation, orders 1 to 3).

    Each voice adds its mono sample `out` (after the depth gain: what a mono render adds) into W unchanged, so
    the W channel of a render is the mono render of the same notes, bit for bit, summed in the same voice
    order. The directional channels get out times the solid harmonics r^n Y_n of the voice's position: the
    harmonics of its direction, scaled by its distance from the centre to the power of the order. They are
    polynomials in the position, so a voice passing through the centre fades out of every directional channel
    smoothly (at the centre it is W alone, the same in every direction) and never jumps. A position farther
    than 1 from the centre (a dragged voice can reach a corner of the cube) counts as on the unit sphere.

    Axes: the listener sits at the orbit's centre and faces into the orbit view's screen, so with the orbit's
    x right, y up and z towards the viewer, AmbiX's front, left and up are -z, -x and +y.

    The kernels are compiled for several instruction sets and the best one is picked at run time, like the
    voice's own (voice/VoiceKernels.h).
*/
struct AmbisonicEncoder
{
    /** The samples the input arrays must be readable to, past numSamples: one whole vector of the widest
        instruction set. The values past numSamples are read but never reach the output.
    */
    static constexpr int inputPadding = 16;

    /** Adds numSamples of one voice into the (order + 1)^2 channels: out[k] placed at (x[k], y[k], z[k]) in the
        orbit's coordinates. The channels are written from their first sample; they need not be aligned.
        Audio thread: no allocation, no lock.
    */
    static void addVoice (const float* out, const float* x, const float* y, const float* z, int numSamples,
                          float* const* channels, int order) noexcept;
};
