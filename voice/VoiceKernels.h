#pragma once

/** The vector half of a voice's render call.

    A render call is cut into chunks of up to maxChunkSize samples. For each chunk the voice runs the steps
    that depend on the sample before (orbit angle, envelope, oscillator phases, noise draws) one sample at a
    time into a VoiceChunk; prepareVoiceChunk then works out, for all its samples at once, the orbit position,
    the waveforms, the mix, the drive and the filter coefficients; runFilterLanes runs the filter's recursion
    for all the voices rendered together, one voice per vector lane; and finishVoiceChunk applies the gains
    and adds the result into the output. Every value comes out as the
    per-sample formulas give it; only the elementary functions (sin, cos, tan, tanh, exp) are evaluated by
    vector code instead of the maths library, within a few ulp of it.

    The kernels are compiled for several instruction sets (AVX-512, AVX2, SSE4 and the plain x86-64 baseline)
    and the best one the processor has is picked at run time.
*/
namespace voicekernels
{
    constexpr int maxChunkSize = 64;

    /** What a render call reads once and holds for all its samples. */
    struct CallSettings
    {
        int waveform1 = 0;
        int waveform2 = 0;
        int voiceIndex = 0;
        float oscMix = 0.0f;
        float noise = 0.0f;
        float cutoff = 1000.0f;
        float highestCutoff = 20000.0f;
        float filterEnv = 0.0f;
        float driveGain = 1.0f;
        float outputGain = 1.0f;
        float velocity = 0.0f;
        float spread = 0.0f;
        float depth = 0.0f;
        float resonanceReciprocal = 1.0f; // the filter's R2 = 1 / resonance, as a float
        double sampleRate = 44100.0;
        double orbitStep = 0.0;  // the orbit angle's turn per sample, radians
        double phaseStep1 = 0.0; // the oscillators' phase steps, cycles per sample
        double phaseStep2 = 0.0;

        // The spatial outputs hear the orbit's height: it is then taken exactly at every sample, as a sample
        // that wraps takes it, instead of carried from the chunk's first sample. Chunks begin where the host's
        // blocks do, and a carried value's last bit would depend on that. The pan never hears the height.
        bool exactHeight = false;
    };

    /** sin and cos of k steps, for k from 0 to maxChunkSize - 1. Within a render call the orbit angle and the
        oscillator phases move by a fixed step per sample, so these carry the sine and cosine taken at a
        chunk's first sample to all of its samples by the angle-sum formulas.
    */
    struct RotationTable
    {
        double step = -1.0; // the step the table holds (none yet)
        alignas (64) double sine[maxChunkSize];
        alignas (64) double cosine[maxChunkSize];
    };

    /** Kept by a voice from one render call to the next; each table is worked out again only when its step
        changes (a new note, the pitch wheel, "detune" or "motion" moved).
    */
    struct RotationTables
    {
        RotationTable orbit;  // k * orbitStep
        RotationTable height; // 0.63 * (k * orbitStep): the height term's argument moves 0.63 times as fast
        RotationTable phase1; // 2 pi * (k * phaseStep1)
        RotationTable phase2;
    };

    /** One chunk of a render call. The voice fills numSamples entries of the sequential inputs; the kernels
        use the entries up to the next multiple of the vector width, where they repeat the last sample, and
        throw those results away.
    */
    struct VoiceChunk
    {
        int numSamples = 0;

        /** True while the orbit turns: prepareVoiceChunk then computes x, y and z from theta. For a held voice
            the voice puts the published x, y and z of each sample into x, y and z itself (the pan and the depth
            gain use x and z; the spatial output uses all three).
        */
        bool orbitTurns = true;

        // In, filled by the voice one sample at a time.
        alignas (64) double theta[maxChunkSize];  // orbit angle before each sample's step
        alignas (64) double phase1[maxChunkSize]; // oscillator phases before each sample's advance
        alignas (64) double phase2[maxChunkSize];
        alignas (64) float envelope[maxChunkSize];
        alignas (64) float random[maxChunkSize]; // each sample's draw from the noise generator, in [0, 1)

        // Out of prepareVoiceChunk: the orbit position, the driven mix and the filter's g and h per sample.
        alignas (64) float x[maxChunkSize];
        alignas (64) float y[maxChunkSize];
        alignas (64) float z[maxChunkSize];
        alignas (64) float driven[maxChunkSize];
        alignas (64) float g[maxChunkSize];
        alignas (64) float h[maxChunkSize];

        // In to finishVoiceChunk: the filter's lowpass output per sample.
        alignas (64) float filtered[maxChunkSize];

        /** How the note is played, where it is not neutral. With `pressed` each sample's level is multiplied by
            1 + its pressure (0 to 1), and its cutoff rises by pressureOctaves times a pressure before it is
            limited. The cutoff hears the pressure in stretches of cutoffStretch samples, counted from the note's
            start: heldPressure until the chunk's sample firstStretch, then at every stretch's first sample the
            pressure there, so a steady envelope needs new coefficients only once a stretch. With `lifted` (only
            where the height is heard) the orbit's height angle of each sample is drawn towards liftAngle above
            (lift 1) or below (lift -1) the listener: phi + (lift liftAngle - |lift| phi). Neither flag set, the
            chunk is computed exactly as it always was.
        */
        bool pressed = false;
        bool lifted = false;
        int firstStretch = 0;
        float heldPressure = 0.0f;
        alignas (64) float pressure[maxChunkSize];
        alignas (64) float lift[maxChunkSize];
    };

    /** The samples over which a cutoff holds a pressure: a third of a millisecond at 48 kHz. */
    constexpr int cutoffStretch = 16;

    /** Full pressure opens the filter by two octaves above the cutoff the envelope sweeps. */
    constexpr float pressureOctaves = 2.0f;

    /** Full slide holds a voice 60 degrees above or below the listener's horizontal plane. */
    constexpr double liftAngle = 1.0471975511965976;

    //==============================================================================
    /** The most voices whose filters run side by side, one voice per lane of the vector registers. */
    constexpr int maxLanes = 16;

    /** The filters of up to maxLanes voices through one chunk, laid out sample by sample: row k holds sample
        k of every lane, so one vector load takes that sample of several voices. The voices copy their chunk's
        driven mix, g and h into their own lane, the filters run, and each takes its output back. A lane no
        voice fills must hold finite values (zeros), which it then keeps.
    */
    struct FilterLanes
    {
        int numSamples = 0;

        alignas (64) float driven[maxChunkSize * maxLanes];
        alignas (64) float g[maxChunkSize * maxLanes];
        alignas (64) float h[maxChunkSize * maxLanes];
        alignas (64) float filtered[maxChunkSize * maxLanes];

        alignas (64) float resonanceReciprocal[maxLanes] {}; // each filter's R2
        alignas (64) float s1[maxLanes] {};                  // each filter's two state values, carried on
        alignas (64) float s2[maxLanes] {};
    };

    /** Runs numSamples of every lane's filter: the framework's TPT state-variable lowpass, operation by
        operation, so each lane's output and state are bit for bit what one voice running its own filter
        gets. Audio thread: no allocation, no lock.
    */
    void runFilterLanes (FilterLanes& lanes);

    /** Everything up to the filter's input and coefficients. Audio thread: no allocation, no lock. */
    void prepareVoiceChunk (const CallSettings& settings, VoiceChunk& chunk, RotationTables& tables);

    /** The amplitude, depth gain and pan, added into left (and right, unless it is null: a mono output).
        left may be null when the output has no channels. Audio thread: no allocation, no lock.
    */
    void finishVoiceChunk (const CallSettings& settings, VoiceChunk& chunk, float* left, float* right);

    /** The voice's own mono sample before any pan, for the spatial output: out = depth gain (z) times the
        amplitude, for every sample of the chunk, rounded exactly as finishVoiceChunk rounds what it adds into
        a mono output. out holds maxChunkSize floats; its entries past numSamples repeat the last sample.
        A held voice's chunk has its x, y and z repeated to the end of the vector as well, so that the
        encoder may read whole vectors. Audio thread: no allocation, no lock.
    */
    void voiceOutput (const CallSettings& settings, VoiceChunk& chunk, float* out);

    //==============================================================================
    /** Picks the instruction set for the kernels, if nothing has done so yet. Call it off the audio thread
        (the voice does, when it is built), so that the first render call only reads the choice.
    */
    void chooseInstructionSet();

    enum class InstructionSet
    {
        best, // the best this processor has
        avx2,
        sse4,
        baseline // plain x86-64: what runs on any processor the build targets
    };

    /** For the tests and the benchmark: makes every later render use the given instruction set. Returns
        false, changing nothing, if this processor lacks it. Call it only while nothing renders.
    */
    bool useInstructionSet (InstructionSet set);

    /** The name of the instruction set the kernels now run with, e.g. "AVX3" (AVX-512), "AVX2" or "SSE4". */
    const char* instructionSetName();
}
