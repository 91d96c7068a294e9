#pragma once

/** The field rotation's mixing in vectors, on the best instruction set the processor has (FieldRotation.h). */
namespace fieldrotationkernels
{
    struct MixArguments
    {
        const float* const* dry = nullptr; // the field's channels by ACN as they came in (W unused)
        float* const* out = nullptr;       // where each channel's turned samples go (W untouched)
        int numSamples = 0;
        int order = 1;
        const float* from = nullptr; // the matrices, matrixSize square, row-major
        const float* to = nullptr;
        int matrixSize = 16;
        const float* glide = nullptr; // each sample's place along the glide, 0 to 1; nullptr: `to` throughout
    };

    /** Every channel above W of orders 1 to `order`: the sum over its order's dry channels b of the matrix's
        (a, b), from + glide[k] (to - from) at sample k, or `to` without a glide. Audio thread: no allocation.
    */
    void mix (const MixArguments& arguments) noexcept;
}
