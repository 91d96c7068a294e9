#pragma once

// Running a test on each instruction set the vector kernels are built for. Highway's choice is one for the whole
// process, so forcing it moves the voice's kernels and the AmbiX encoder together.
#include "voice/VoiceKernels.h"

#include <gtest/gtest.h>

#include <string>

namespace oskel_test
{
    /** Forces the kernels onto one instruction set for the life of the object, then hands the choice back. */
    struct ScopedInstructionSet
    {
        explicit ScopedInstructionSet (voicekernels::InstructionSet set)
            : available (voicekernels::useInstructionSet (set))
        {
        }

        ~ScopedInstructionSet() { voicekernels::useInstructionSet (voicekernels::InstructionSet::best); }

        ScopedInstructionSet (const ScopedInstructionSet&) = delete;
        ScopedInstructionSet& operator= (const ScopedInstructionSet&) = delete;

        const bool available;
    };

    /** Every set a test should meet, whatever this processor's best is (AVX-512 on some machines, AVX2 on others). */
    inline auto allInstructionSets()
    {
        return ::testing::Values (voicekernels::InstructionSet::best, voicekernels::InstructionSet::avx2,
                                  voicekernels::InstructionSet::sse4, voicekernels::InstructionSet::baseline);
    }

    inline std::string instructionSetLabel (voicekernels::InstructionSet set)
    {
        switch (set)
        {
            case voicekernels::InstructionSet::best: return "Best";
            case voicekernels::InstructionSet::avx2: return "ForcedAvx2";
            case voicekernels::InstructionSet::sse4: return "ForcedSse4";
            case voicekernels::InstructionSet::baseline: return "ForcedBaseline";
        }

        return "Unknown";
    }
}
