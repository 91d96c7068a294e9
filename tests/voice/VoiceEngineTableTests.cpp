// The voice against the reference model over a table of patches and ways of playing, once with the
// instruction set the processor offers and once forced down to each lesser one the build carries: whichever
// code runs the vector kernels, every output sample stays within 1e-5 of the per-sample formulas.

#include <gtest/gtest.h>

#include "support/InstructionSets.h"
#include "voice/ReferenceComparison.h"
#include "voice/VoiceKernels.h"

#include <iostream>
#include <string>
#include <vector>

namespace
{
    // The limit is inclusive, since the test checks it with EXPECT_LE.
    constexpr double tolerance = 1.0e-5;

    // Short notes that still pass through every envelope stage: the cutoff sweeps in the attack, decay and
    // release and stands still in the sustain.
    constexpr double noteSeconds = 0.09;
    // A fraction of the case's length, not seconds: 0.6 of 0.09 s is 0.054 s, past the 0.04 s that
    // attack and decay take together, with more than the 0.02 s release still to play. Changing
    // one of these times means checking the others.
    constexpr double noteOffAt = 0.6;

    // playings and playingNames in tableCases share one index, so a new way of playing needs an
    // entry in both, a case in the switch and a larger n in the pick call with salt 5.
    enum class Playing
    {
        twoNotes,
        heldAndDragged, // the view holds voice 0, drags it near the left edge and far, and the note-off waits
        wheelMoved,
        fourVoices // voice 3 starts its orbit more than one turn round
    };

    struct TableCase
    {
        std::string name;
        Performance performance;
    };

    /** A spread of the table's index over n values, different for each salt, so that the playing settings
        vary independently of the nested sound settings.
    */
    int pick (int index, unsigned salt, int n)
    {
        // Unsigned arithmetic lets the product wrap round without undefined behaviour. For index
        // 0, salt 1 and n 2 the sum is 2654476264; shifted down by 13 bits it is 324032, which is
        // even, so the pick is 0.
        const auto mixed = ((unsigned) index + 1u) * 2654435761u + salt * 40503u;
        return (int) ((mixed >> 13) % (unsigned) n);
    }

    // The six nested loops give 3 * 3 * 3 * 2 * 3 * 2 = 324 sound settings. Each gets one picked
    // way of playing instead of all of them, which keeps the table small. Nothing here is random,
    // so a failing case comes back under the same name on the next run.
    std::vector<TableCase> tableCases()
    {
        // The loop counters w1 and w2 serve both as the patch's waveform numbers and as indices
        // here, so the order of the names has to follow the waveform numbering.
        const char* waveNames[] = { "Saw", "Square", "Sine" };
        const float filterEnvs[] = { -1.0f, 0.0f, 1.0f };
        const float resonances[] = { 0.1f, 1.0f };
        const float cutoffs[] = { 40.0f, 4000.0f, 20000.0f };
        const float drives[] = { 0.0f, 24.0f };

        const float motions[] = { 0.0f, 1.0f };
        const double rates[] = { 44100.0, 48000.0, 96000.0 };
        const int channelCounts[] = { 2, 1 };
        const int blockSizes[] = { 1, 7, 64, 100, 256, 512 };
        const Playing playings[] = { Playing::twoNotes, Playing::heldAndDragged, Playing::wheelMoved,
                                     Playing::fourVoices };
        const char* playingNames[] = { "TwoNotes", "HeldAndDragged", "WheelMoved", "FourVoices" };

        std::vector<TableCase> cases;

        for (int w1 = 0; w1 < 3; ++w1)
            for (int w2 = 0; w2 < 3; ++w2)
                for (auto filterEnv : filterEnvs)
                    for (auto resonance : resonances)
                        for (auto cutoff : cutoffs)
                            for (auto drive : drives)
                            {
                                // Taken before the push_back, so it counts 0 to 323. All picks and
                                // the noise seed derive from it: reordering the loops or adding a
                                // value gives later cases other rates, block sizes and ways of
                                // playing.
                                const auto index = (int) cases.size();
                                Performance p;
                                p.patch.waveform = w1;
                                p.patch.waveform2 = w2;
                                p.patch.oscMix = 0.4f;
                                p.patch.detune = 7.0f;
                                p.patch.attack = 0.01f;
                                p.patch.decay = 0.03f;
                                p.patch.sustain = 0.6f;
                                p.patch.release = 0.02f;
                                p.patch.filterEnv = filterEnv;
                                p.patch.resonance = resonance;
                                p.patch.cutoff = cutoff;
                                p.patch.drive = drive;
                                p.patch.spread = 1.0f;
                                p.patch.depth = 1.0f;
                                p.patch.gain = -3.0f;
                                // The last argument of each pick must equal the length of the
                                // array it indexes; a larger one would read past the end.
                                p.patch.motion = motions[pick (index, 1, 2)];

                                // A third of the cases mix in seeded noise: its draws must line up too.
                                if (pick (index, 6, 3) == 0)
                                {
                                    p.patch.noise = 0.3f;
                                    // Adding 1000 keeps the seed away from 0, which the name below
                                    // takes to mean a case without noise.
                                    p.noiseSeed = 1000 + index;
                                }

                                p.sampleRate = rates[pick (index, 2, 3)];
                                p.numChannels = channelCounts[pick (index, 3, 2)];
                                p.blockSize = blockSizes[pick (index, 4, 6)];

                                const auto totalSamples = (int) (noteSeconds * p.sampleRate);
                                // Gives the number of the block that contains the sample at this
                                // fraction, so events fall on block starts. At 48000 Hz a case has
                                // 4320 samples; with blocks of 100, fraction 0.6 is sample 2592
                                // and so block 25.
                                const auto blockAt = [&] (double fraction)
                                {
                                    return (int) (fraction * totalSamples) / p.blockSize;
                                };

                                // The extra block makes up for the division rounding down: 4320
                                // samples in blocks of 100 need 44 blocks, not 43. When the
                                // division is exact, one more block than needed is played.
                                p.numBlocks = totalSamples / p.blockSize + 1;
                                p.noteOffBlock = blockAt (noteOffAt);
                                p.notes = { 60, 67 };

                                const auto playingIndex = pick (index, 5, 4);

                                switch (playings[playingIndex])
                                {
                                    case Playing::twoNotes: break;
                                    case Playing::heldAndDragged:
                                        p.holdVoice = 0;
                                        // The note-off at 0.6 must fall between hold and drop.
                                        // Even the shortest case, about 3969 samples at 44100 Hz
                                        // in blocks of 512, keeps them apart: blocks 2, 4 and 5.
                                        p.holdBlock = blockAt (0.3);
                                        p.dropBlock = blockAt (0.75);
                                        p.holdPosition = { -0.97f, 0.4f, -0.8f };
                                        break;
                                    case Playing::wheelMoved:
                                        p.wheelMoveBlock = blockAt (0.4);
                                        // The two ends of the 14-bit pitch wheel range: even cases
                                        // bend fully down, odd ones fully up.
                                        p.wheelMoveTo = index % 2 == 0 ? 0 : 16383;
                                        break;
                                    case Playing::fourVoices: p.notes = { 48, 55, 60, 64 }; break;
                                }

                                auto name = std::string (waveNames[w1]) + "+" + waveNames[w2] + " filterEnv "
                                            + std::to_string ((int) filterEnv) + " resonance "
                                            + std::to_string (resonance) + " cutoff " + std::to_string ((int) cutoff)
                                            + " drive " + std::to_string ((int) drive) + " motion "
                                            + std::to_string ((int) p.patch.motion)
                                            + (p.noiseSeed != 0 ? " noise 0.3" : "") + " at "
                                            + std::to_string ((int) p.sampleRate) + " Hz, "
                                            + std::to_string (p.numChannels) + " channel(s), blocks of "
                                            + std::to_string (p.blockSize) + ", " + playingNames[playingIndex];

                                cases.push_back ({ std::move (name), p });
                            }

        return cases;
    }
}

//==============================================================================
class VoiceEngineTable : public ::testing::TestWithParam<voicekernels::InstructionSet>
{
};

// Runs the whole table once per instruction set. The checks are EXPECTs, so one bad case does not
// hide the ones after it.
TEST_P (VoiceEngineTable, EverySampleOfEveryCaseLiesWithinOneHundredThousandthOfTheModel)
{
    // Must stay a named object declared before the loop: the choice of instruction set is tied to
    // its scope and has to cover every case as well as the name printed at the end.
    const oskel_test::ScopedInstructionSet scoped (GetParam());

    if (! scoped.available)
        GTEST_SKIP() << "this processor lacks the instruction set";

    double largest = 0.0;
    std::string largestCase;

    for (const auto& c : tableCases())
    {
        SCOPED_TRACE (c.name);
        const auto result = playAndCompare (c.performance);

        // Two silent outputs would agree perfectly, so a case without sound proves nothing about
        // the kernels.
        EXPECT_GT (result.peak, 0.0f) << "the case should make a sound";
        EXPECT_LE (result.maxError, tolerance)
            << "worst at channel " << result.worstChannel << ", sample " << result.worstSample;

        // The strict comparison keeps the first case on a tie, and leaves the name empty if every
        // error is exactly 0.
        if (result.maxError > largest)
        {
            largest = result.maxError;
            largestCase = c.name;
        }
    }

    std::cout << "kernels on " << voicekernels::instructionSetName() << ": largest error " << largest << " ("
              << largestCase << ")" << std::endl;
    RecordProperty ("largestError", std::to_string (largest));
}

INSTANTIATE_TEST_SUITE_P (VoiceEngine, VoiceEngineTable, oskel_test::allInstructionSets(),
                          [] (const auto& p) { return oskel_test::instructionSetLabel (p.param); });
