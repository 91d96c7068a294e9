#include "voice/SynthVoice.h"

#include "voice/SynthSound.h"

#include "expression/MidiExpression.h"
#include "voice/PlacedSound.h"

#include <cmath>
#include <limits>
#include <utility>

namespace
{
    constexpr double twoPi = 6.283185307179586;
    constexpr double goldenAngle = 2.399963229728653; // pi * (3 - sqrt 5): starts spread evenly round the orbit

    constexpr float maxCutoffHz = 20000.0f;

    // Pressure and slide reach a new value from the MIDI over 5 ms: smooth steps, still quick under the finger.
    constexpr double expressionRampSeconds = 0.005;

    /** The bend of JUCE's pitch wheel alone: +-2 semitones over the wheel's 14-bit range, centred on 8192. */
    double wheelBendSemitones (int pitchWheel)
    {
        return (pitchWheel - 8192.0) * 0.0001220703125 * 2;
    }

    // The TPT filter's coefficient blows up at Nyquist, so at low rates the ceiling sits a little below it.
    // From 40816 Hz up the 20 kHz ceiling is already lower and stands as it is.
    constexpr double nyquistMargin = 0.49;

    float highestCutoffFor (double sampleRate)
    {
        return juce::jmin (maxCutoffHz, (float) (sampleRate * nyquistMargin));
    }

    /** fmod (theta + step, 2 pi) for theta >= 0 and a step below one turn. Past one turn the subtraction of
        2 pi is exact, so only the start angle of a high voice (several turns) needs the fmod itself.
    */
    double nextOrbitAngle (double theta, double step)
    {
        const auto advanced = step + theta;

        if (advanced < twoPi)
            return advanced;

        return advanced < 2.0 * twoPi ? advanced - twoPi : std::fmod (advanced, twoPi);
    }

    /** The phase after one step, wrapped into [0, 1): the whole cycles are subtracted, which below 1 is
        subtracting nothing.
    */
    double advancePhase (double phase, double increment)
    {
        const auto advanced = phase + increment;
        return advanced < 1.0 ? advanced : advanced - std::floor (advanced);
    }

    /** juce::Random's generator: a 48-bit linear congruential step. */
    constexpr juce::uint64 noiseMultiplier = 0x5deece66dULL;
    constexpr juce::uint64 noiseIncrement = 11;
    constexpr juce::uint64 noiseMask = 0xffffffffffffULL;

    constexpr juce::uint64 nextNoiseSeed (juce::uint64 seed)
    {
        return (seed * noiseMultiplier + noiseIncrement) & noiseMask;
    }

    /** juce::Random::nextFloat's value for a seed it has just stepped to: the top 32 of the 48 bits, scaled
        into [0, 1) and kept below 1.
    */
    float noiseDrawFor (juce::uint64 seed)
    {
        const auto draw = (float) (juce::uint32) (seed >> 16) / 4294967296.0f;
        return juce::jmin (draw, 1.0f - std::numeric_limits<float>::epsilon());
    }

    /** The next numDraws values of juce::Random::nextFloat from the generator at `seed`, which is left where
        the last draw leaves it: the same numbers the calls would give. Each draw's step waits on the one
        before, so the steps are taken in four interleaved chains, each jumping four steps at a time; the
        generator is linear modulo 2^48, so four steps are one step with the multiplier and increment composed
        four times, and the chains meet exactly the states the single steps go through.
    */
    void drawNoise (juce::uint64& seed, float* draws, int numDraws)
    {
        constexpr auto m2 = noiseMultiplier * noiseMultiplier;
        constexpr auto c2 = noiseMultiplier * noiseIncrement + noiseIncrement;
        constexpr auto m4 = m2 * m2;
        constexpr auto c4 = m2 * c2 + c2;

        juce::uint64 states[4];
        states[0] = nextNoiseSeed (seed);

        for (int j = 1; j < 4; ++j)
            states[j] = nextNoiseSeed (states[j - 1]);

        auto last = seed;
        int k = 0;

        for (; k + 4 <= numDraws; k += 4)
        {
            last = states[3];

            for (int j = 0; j < 4; ++j)
            {
                draws[k + j] = noiseDrawFor (states[j]);
                states[j] = (states[j] * m4 + c4) & noiseMask;
            }
        }

        for (int j = 0; k < numDraws; ++k, ++j)
        {
            last = states[j];
            draws[k] = noiseDrawFor (states[j]);
        }

        seed = last;
    }
}

//==============================================================================
SynthVoice::FiniteParameter::FiniteParameter (const LiveParameter& parameter)
    : source (parameter.value),
      lastFinite (parameter.initialValue)
{
}

namespace
{
    /** One Element for each row of the parameter table, in the table's order. */
    template <typename Element, size_t... rows>
    std::array<Element, parameter::count> oneForEachRow (const LiveParameters& parameters, std::index_sequence<rows...>)
    {
        return { { Element (parameters[rows])... } };
    }
}

SynthVoice::ParameterValues::ParameterValues (const LiveParameters& parameters)
    : values (oneForEachRow<FiniteParameter> (parameters, std::make_index_sequence<parameter::count>()))
{
}

SynthVoice::SynthVoice (const LiveParameters& parameters, int index, const MidiExpression* midiExpression)
    : parameterValues (parameters),
      voiceIndex (index),
      expression (midiExpression)
{
    // Settled here, on the message thread, so the first render call does not probe the processor.
    voicekernels::chooseInstructionSet();
}

bool SynthVoice::canPlaySound (juce::SynthesiserSound* sound)
{
    return dynamic_cast<SynthSound*> (sound) != nullptr;
}

void SynthVoice::startNote (int midiNoteNumber, float noteVelocity, juce::SynthesiserSound*,
                            int currentPitchWheelPosition)
{
    frequency = 440.0 * std::pow (2.0, (midiNoteNumber - 69) / 12.0);
    pitchWheel = currentPitchWheelPosition;

    // The synthesiser has set the channel already; JUCE only lets a voice ask about it.
    for (midiChannel = 1; midiChannel < 16 && ! isPlayingChannel (midiChannel); ++midiChannel) {}

    // The note starts with its channel's expression as it stands: nothing ramps in from an earlier note.
    if (expression != nullptr)
    {
        bendSemitones = expression->getBendSemitones (midiChannel);
        pressure.jumpTo (expression->getPressure (midiChannel, midiNoteNumber));
        slide.jumpTo (expression->getSlide (midiChannel));
    }
    else
    {
        bendSemitones = wheelBendSemitones (pitchWheel);
        pressure.jumpTo (0.0f);
        slide.jumpTo (0.0f);
    }

    stretchPosition = 0;
    cutoffPressure = pressure.getValue();
    phase1 = 0.0;
    phase2 = 0.0;
    velocity = noteVelocity;
    orbitAngle = voiceIndex * goldenAngle;
    filter = {};
    updatePhaseIncrement();

    // A free voice is heard at its place at once; a stolen one still sounds, so it glides from where it was.
    placeIsFresh = ! active.load();

    // The attack starts from wherever the envelope is: a stolen voice rises from its current level, not 0.
    adsr.noteOn();

    noteNumber.store (midiNoteNumber);
    active.store (true);
    releasePending.store (false);
    releaseRequested.store (false);
}

void SynthVoice::stopNote (float, bool allowTailOff)
{
    if (held.load())
    {
        releasePending.store (true);

        // The view may have let go between our check and the store above, after it looked for a pending
        // release. Taking the flag back here (only one side can win the exchange) keeps that note-off alive.
        if (! held.load() && releasePending.exchange (false))
            releaseRequested.store (true);

        return;
    }

    if (allowTailOff)
    {
        adsr.noteOff();
        return;
    }

    adsr.reset();
    clearCurrentNote();
    active.store (false);
}

void SynthVoice::pitchWheelMoved (int newPitchWheelValue)
{
    // With an expression the next render call reads the bend from it, the master channel's included.
    pitchWheel = newPitchWheelValue;

    if (expression == nullptr)
    {
        bendSemitones = wheelBendSemitones (pitchWheel);
        updatePhaseIncrement();
    }
}

void SynthVoice::followExpression (bool heightHeard)
{
    if (expression == nullptr || getCurrentlyPlayingNote() < 0)
        return;

    const auto channel = midiChannel;

    if (const auto bend = expression->getBendSemitones (channel); ! std::equal_to<double>() (bend, bendSemitones))
    {
        bendSemitones = bend;
        updatePhaseIncrement();
    }

    pressure.setTarget (expression->getPressure (channel, getCurrentlyPlayingNote()), rampSamples);

    // Only a spatial output hears the height; the pan does not, so there the slide is not even followed.
    if (heightHeard)
        slide.setTarget (expression->getSlide (channel), rampSamples);
}

void SynthVoice::followExpressionFrom (int offset, bool heightHeard)
{
    if (expression == nullptr || getCurrentlyPlayingNote() < 0)
        return;

    // Each change is measured against the one before it in this call, or against where the ramps head now.
    const auto last = numRetargets > 0 ? retargets[(size_t) numRetargets - 1]
                                       : Retarget { 0, pressure.getTarget(), slide.getTarget() };

    Retarget next { offset, expression->getPressure (midiChannel, getCurrentlyPlayingNote()),
                    heightHeard ? expression->getSlide (midiChannel) : last.slide };

    if (std::equal_to<float>() (next.pressure, last.pressure) && std::equal_to<float>() (next.slide, last.slide))
        return;

    if (numRetargets > 0 && (last.at >= offset || numRetargets == (int) retargets.size()))
    {
        next.at = last.at;
        retargets[(size_t) numRetargets - 1] = next;
        return;
    }

    retargets[(size_t) numRetargets++] = next;
}

void SynthVoice::fillAcross (ExpressionRamp& ramp, float Retarget::* target, float* values, int numSamples,
                             int end) noexcept
{
    // Without values the ramp only takes its new targets (a held voice's slide waits where it is).
    int k = 0;

    for (auto i = nextRetarget; i < end; ++i)
    {
        const auto at = retargets[(size_t) i].at - callPosition;

        if (values != nullptr)
            ramp.fill (values + k, at - k);

        k = at;
        ramp.setTarget (retargets[(size_t) i].*target, rampSamples);
    }

    if (values != nullptr)
        ramp.fill (values + k, numSamples - k);
}

void SynthVoice::controllerMoved (int, int)
{
    // Sustain and sostenuto are the synthesiser's business: it simply delays our stopNote.
}

void SynthVoice::prepare (double newSampleRate, int, int)
{
    sampleRate = newSampleRate;
    adsr.setSampleRate (newSampleRate);
    rampSamples = juce::roundToInt (expressionRampSeconds * sampleRate);

    // The filter keeps no buffers and no per-channel state beyond its two values, so there is nothing to size.
    filter = {};
}

void SynthVoice::updatePhaseIncrement()
{
    phaseIncrement = std::pow (2.0, bendSemitones / 12.0) * frequency / sampleRate;
}

//==============================================================================
void SynthVoice::renderNextBlock (juce::AudioBuffer<float>& outputBuffer, int startSample, int numSamples)
{
    // On its own (a plain synthesiser, or a test), a voice is a group of one. The synthesiser the app uses
    // renders all its voices together and keeps the lanes itself.
    voicekernels::FilterLanes lanes;
    auto* self = this;
    followExpression (false);
    renderTogether (&self, 1, outputBuffer, startSample, numSamples, lanes);
}

void SynthVoice::renderTogether (SynthVoice* const* voices, int numVoices, juce::AudioBuffer<float>& outputBuffer,
                                 int startSample, int numSamples, voicekernels::FilterLanes& lanes,
                                 PlacedSoundSink* sink)
{
    // Runs on the audio thread: no allocation, no locks.
    const auto numChannels = outputBuffer.getNumChannels();

    for (int first = 0; first < numVoices; first += voicekernels::maxLanes)
    {
        SynthVoice* playing[voicekernels::maxLanes];
        int numPlaying = 0;

        for (int i = first; i < juce::jmin (numVoices, first + voicekernels::maxLanes); ++i)
            if (voices[i]->beginCall (lanes, numPlaying, sink != nullptr))
                playing[numPlaying++] = voices[i];

        if (numPlaying == 0)
            continue;

        // A lane nobody plays in filters silence. Only the playing voices write into the lanes, so the
        // idle ones are cleared once for the whole call, as far as its longest chunk reaches.
        const auto rowsUsed = juce::jmin (voicekernels::maxChunkSize, numSamples);

        for (int lane = numPlaying; lane < voicekernels::maxLanes; ++lane)
        {
            lanes.resonanceReciprocal[lane] = 1.0f;
            lanes.s1[lane] = 0.0f;
            lanes.s2[lane] = 0.0f;

            for (int k = 0; k < rowsUsed; ++k)
            {
                const auto at = k * voicekernels::maxLanes + lane;
                lanes.driven[at] = 0.0f;
                lanes.g[at] = 0.0f;
                lanes.h[at] = 0.0f;
            }
        }

        for (int done = 0; done < numSamples; done += lanes.numSamples)
        {
            lanes.numSamples = juce::jmin (voicekernels::maxChunkSize, numSamples - done);

            for (int lane = 0; lane < numPlaying; ++lane)
                playing[lane]->prepareChunk (lanes.numSamples, lanes, lane);

            voicekernels::runFilterLanes (lanes);

            if (sink != nullptr)
            {
                // In the list's order too: whatever the sink sums, it sums as a mono output does.
                for (int lane = 0; lane < numPlaying; ++lane)
                    playing[lane]->handChunkOn (lanes, lane, *sink, startSample + done);

                continue;
            }

            auto* left = numChannels > 0 ? outputBuffer.getWritePointer (0, startSample + done) : nullptr;
            auto* right = numChannels > 1 ? outputBuffer.getWritePointer (1, startSample + done) : nullptr;

            // Each voice adds its chunk in the list's order, so every output sample is summed in the same
            // order as when the voices rendered one after another.
            for (int lane = 0; lane < numPlaying; ++lane)
                playing[lane]->finishChunk (lanes, lane, left, right);
        }

        for (int lane = 0; lane < numPlaying; ++lane)
            playing[lane]->endCall (lanes, lane);
    }
}

bool SynthVoice::beginCall (voicekernels::FilterLanes& lanes, int lane, bool heightHeard)
{
    callPosition = 0;
    nextRetarget = 0;

    if (getCurrentlyPlayingNote() < 0)
    {
        numRetargets = 0;
        return false;
    }

    if (releaseRequested.exchange (false) && adsr.isActive())
        adsr.noteOff();

    // Parameters are read once here and hold for the call.
    adsrParams.attack = parameterValues[Parameter::attack].load();
    adsrParams.decay = parameterValues[Parameter::decay].load();
    adsrParams.sustain = parameterValues[Parameter::sustain].load();
    adsrParams.release = parameterValues[Parameter::release].load();
    adsr.setParameters (adsrParams);

    const auto detune = parameterValues[Parameter::detune].load();
    const auto resonance = parameterValues[Parameter::resonance].load();
    const auto motion = parameterValues[Parameter::motion].load();
    const auto toGain = [] (float decibels) { return juce::Decibels::decibelsToGain (decibels); };
    const auto toRatio = [] (float semitones) { return std::pow (2.0, (double) semitones / 12.0); };

    settings.waveform1 = juce::roundToInt (parameterValues[Parameter::waveform].load());
    settings.waveform2 = juce::roundToInt (parameterValues[Parameter::waveform2].load());
    settings.voiceIndex = voiceIndex;
    settings.oscMix = parameterValues[Parameter::oscMix].load();
    settings.noise = parameterValues[Parameter::noise].load();
    settings.cutoff = parameterValues[Parameter::cutoff].load();
    settings.highestCutoff = highestCutoffFor (sampleRate);
    settings.filterEnv = parameterValues[Parameter::filterEnv].load();
    settings.driveGain = driveGain (parameterValues[Parameter::drive].load(), toGain);
    settings.spread = parameterValues[Parameter::spread].load();
    settings.depth = parameterValues[Parameter::depth].load();
    settings.outputGain = outputGain (parameterValues[Parameter::gain].load(), toGain);
    settings.velocity = velocity;
    settings.resonanceReciprocal = (float) (1.0 / resonance); // the TPT filter's R2, kept as a float
    settings.sampleRate = sampleRate;
    settings.orbitStep = ((double) motion * 0.45 + 0.02) * twoPi / sampleRate;
    settings.phaseStep1 = phaseIncrement;
    settings.phaseStep2 = detuneRatio (detune, toRatio) * phaseIncrement;
    settings.exactHeight = heightHeard;

    lanes.resonanceReciprocal[lane] = settings.resonanceReciprocal;
    lanes.s1[lane] = filter.s1;
    lanes.s2[lane] = filter.s2;
    return true;
}

void SynthVoice::prepareChunk (int numSamples, voicekernels::FilterLanes& lanes, int lane)
{
    // A held voice stands still where the view puts it; a hold that comes mid-chunk counts from the next.
    chunk.numSamples = numSamples;
    chunk.orbitTurns = ! held.load();

    // The steps that need the sample before, one sample at a time, all in one loop so that their chains of
    // dependent steps overlap. The noise generator advances every sample too, so switching noise on never
    // replays the same stretch.
    // Everything runs on local copies: the chunk's arrays are members too, so through every store into them
    // the compiler would have to assume the envelope, the phases or the angle had changed, and take each
    // back from memory every sample.
    const auto turns = chunk.orbitTurns;
    const auto orbitStep = settings.orbitStep;
    const auto phaseStep1 = phaseIncrement;
    const auto phaseStep2 = settings.phaseStep2;
    auto theta = orbitAngle;
    auto envelope = adsr;
    auto p1 = phase1;
    auto p2 = phase2;

    for (int k = 0; k < numSamples; ++k)
    {
        if (turns)
        {
            chunk.theta[k] = theta;
            theta = nextOrbitAngle (theta, orbitStep);
        }

        chunk.envelope[k] = envelope.getNextSample();

        chunk.phase1[k] = p1;
        p1 = advancePhase (p1, phaseStep1);
        chunk.phase2[k] = p2;
        p2 = advancePhase (p2, phaseStep2);
    }

    orbitAngle = theta;
    adsr = envelope;
    phase1 = p1;
    phase2 = p2;

    // Pressure and slide only where they are not at rest, so a note played without them is computed exactly
    // as it always was. The slide lifts an orbiting voice where its height is heard; a held one stays where
    // the hand puts it. A change that lands inside the chunk takes its ramp on from its own sample.
    const auto chunkEnd = callPosition + numSamples;
    auto retargetsEnd = nextRetarget;
    auto pressureMoves = ! pressure.isAtRest();
    auto slideMoves = ! slide.isAtRest();

    for (; retargetsEnd < numRetargets && retargets[(size_t) retargetsEnd].at < chunkEnd; ++retargetsEnd)
    {
        pressureMoves = pressureMoves || ! std::equal_to<float>() (retargets[(size_t) retargetsEnd].pressure, 0.0f);
        slideMoves = slideMoves || ! std::equal_to<float>() (retargets[(size_t) retargetsEnd].slide, 0.0f);
    }

    chunk.pressed = pressureMoves;

    // The filter hears the pressure in stretches counted from the note's start, so the same however the host
    // cuts its blocks (voice/VoiceKernels.h).
    constexpr auto stretch = voicekernels::cutoffStretch;
    chunk.firstStretch = (stretch - stretchPosition) % stretch;
    chunk.heldPressure = cutoffPressure;

    fillAcross (pressure, &Retarget::pressure, chunk.pressed ? chunk.pressure : nullptr, numSamples, retargetsEnd);

    if (chunk.pressed)
    {
        if (chunk.firstStretch < numSamples)
            cutoffPressure = chunk.pressure[chunk.firstStretch + (numSamples - 1 - chunk.firstStretch) / stretch * stretch];
    }
    else
    {
        cutoffPressure = 0.0f;
    }

    stretchPosition = (stretchPosition + numSamples) % stretch;

    chunk.lifted = turns && settings.exactHeight && slideMoves;
    fillAcross (slide, &Retarget::slide, chunk.lifted ? chunk.lift : nullptr, numSamples, retargetsEnd);

    nextRetarget = retargetsEnd;
    callPosition = chunkEnd;

    auto seed = (juce::uint64) random.getSeed();
    drawNoise (seed, chunk.random, numSamples);
    random.setSeed ((juce::int64) seed);

    voicekernels::prepareVoiceChunk (settings, chunk, rotationTables);

    for (int k = 0; k < numSamples; ++k)
    {
        const auto at = k * voicekernels::maxLanes + lane;
        lanes.driven[at] = chunk.driven[k];
        lanes.g[at] = chunk.g[k];
        lanes.h[at] = chunk.h[k];
    }
}

void SynthVoice::finishChunk (const voicekernels::FilterLanes& lanes, int lane, float* left, float* right)
{
    takeChunkBack (lanes, lane);
    voicekernels::finishVoiceChunk (settings, chunk, left, right);
}

void SynthVoice::handChunkOn (const voicekernels::FilterLanes& lanes, int lane, PlacedSoundSink& sink, int startSample)
{
    takeChunkBack (lanes, lane);

    alignas (64) float out[voicekernels::maxChunkSize];
    static_assert (voicekernels::maxChunkSize == PlacedChunk::paddedSamples,
                   "the chunk's arrays are readable in whole vectors up to their end");
    voicekernels::voiceOutput (settings, chunk, out);

    PlacedChunk placed;
    placed.voiceIndex = voiceIndex;
    placed.noteStartsHere = placeIsFresh;
    placed.startSample = startSample;
    placed.numSamples = chunk.numSamples;
    placed.out = out;
    placed.x = chunk.x;
    placed.y = chunk.y;
    placed.z = chunk.z;
    sink.addChunk (placed);

    placeIsFresh = placeIsFresh && chunk.numSamples == 0;
}

void SynthVoice::takeChunkBack (const voicekernels::FilterLanes& lanes, int lane)
{
    const auto numSamples = chunk.numSamples;

    for (int k = 0; k < numSamples; ++k)
        chunk.filtered[k] = lanes.filtered[k * voicekernels::maxLanes + lane];

    // Published every sample as before: the view reads whichever is the latest. A held voice is placed
    // wherever the view has put it by this sample. A hold that came after the chunk began counts for the
    // sound from the next chunk, but the orbit must not overwrite the place the view has just given it: the
    // view takes no lock, so its grab can land while this loop runs, and the hold is looked at every sample.
    if (chunk.orbitTurns)
    {
        int k = 0;

        for (; k < numSamples && ! held.load(); ++k)
        {
            orbitX.store (chunk.x[k], std::memory_order_relaxed);
            orbitY.store (chunk.y[k], std::memory_order_relaxed);
            orbitZ.store (chunk.z[k], std::memory_order_relaxed);
            level.store (chunk.envelope[k] * velocity, std::memory_order_relaxed);
        }

        for (; k < numSamples; ++k)
            level.store (chunk.envelope[k] * velocity, std::memory_order_relaxed);
    }
    else
    {
        // The height too: only the spatial output hears it.
        for (int k = 0; k < numSamples; ++k)
        {
            chunk.x[k] = orbitX.load (std::memory_order_relaxed);
            chunk.y[k] = orbitY.load (std::memory_order_relaxed);
            chunk.z[k] = orbitZ.load (std::memory_order_relaxed);
            level.store (chunk.envelope[k] * velocity, std::memory_order_relaxed);
        }
    }
}

void SynthVoice::endCall (const voicekernels::FilterLanes& lanes, int lane)
{
    filter.s1 = lanes.s1[lane];
    filter.s2 = lanes.s2[lane];
    numRetargets = nextRetarget = 0;

    if (! adsr.isActive())
    {
        clearCurrentNote();
        active.store (false);
        level.store (0.0f);
    }
}

//==============================================================================
void SynthVoice::setHeld (bool shouldHold)
{
    held.store (shouldHold);

    if (! shouldHold && releasePending.exchange (false))
        releaseRequested.store (true);
}

void SynthVoice::setOrbitPosition (float x, float y, float z)
{
    // A drag over a zero-sized view divides by zero; such a position must never reach the pan or depth gain.
    if (! (std::isfinite (x) && std::isfinite (y) && std::isfinite (z)))
        return;

    orbitX.store (juce::jlimit (-1.0f, 1.0f, x));
    orbitY.store (juce::jlimit (-1.0f, 1.0f, y));
    orbitZ.store (juce::jlimit (-1.0f, 1.0f, z));
}

void SynthVoice::setNoiseSeed (juce::int64 seed)
{
    random.setSeed (seed);
}

VoiceSnapshot SynthVoice::getSnapshot() const
{
    VoiceSnapshot snapshot;
    snapshot.voiceIndex = voiceIndex;
    snapshot.active = active.load();
    snapshot.held = held.load();
    snapshot.noteNumber = noteNumber.load();
    snapshot.x = orbitX.load();
    snapshot.y = orbitY.load();
    snapshot.z = orbitZ.load();
    snapshot.level = level.load();
    return snapshot;
}
