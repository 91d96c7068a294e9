#include "processor/OskelSynthAudioProcessor.h"

#include "processor/ListenerHrtf.h"
#include "processor/PatchFile.h"
#include "processor/StateTextCheck.h"
#include "spatial/BinauralDecoder.h"
#include "voice/SynthSound.h"
#include "voice/SynthVoice.h"

namespace
{
    constexpr int numVoices = 16;

    /** One row of the parameter table as the host's parameter: a choice, or a float with its unit label. */
    std::unique_ptr<juce::RangedAudioParameter> makeParameter (Parameter p)
    {
        const auto& spec = parameter::specOf (p);

        if (spec.isChoice())
            return std::make_unique<juce::AudioParameterChoice> (
                parameter::parameterIdOf (p), spec.name,
                juce::StringArray (spec.choices.data(), (int) spec.choices.size()), (int) spec.defaultValue);

        return std::make_unique<juce::AudioParameterFloat> (
            parameter::parameterIdOf (p), spec.name,
            juce::NormalisableRange<float> (spec.start, spec.end, spec.interval, spec.skew), spec.defaultValue,
            juce::AudioParameterFloatAttributes().withLabel (spec.label));
    }

    // Checks the text of framed state bytes (magic, length, text) before JUCE's XML reader sees it: text that
    // is not well-formed XML is refused as not being a state at all. Bytes too short to hold a text are left
    // to JUCE's framing checks, which refuse them.
    bool isTextSafeToParse (const void* data, int sizeInBytes)
    {
        if (sizeInBytes <= 8)
            return true;

        const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
        const auto length = (size_t) juce::jlimit (0, sizeInBytes - 8, declaredLength);
        return StateTextCheck::isSafeToParse (static_cast<const char*> (data) + 8, length);
    }

    // A value tree has no place for text between elements (JUCE asserts on it): a hand-edited patch with
    // a note typed into it still loads, without the note.
    void removeTextElements (juce::XmlElement& element)
    {
        element.deleteAllTextElements();

        for (auto* child : element.getChildIterator())
            removeTextElements (*child);
    }
}

// Row 0 is the parameters' defaults, so INIT ORBIT restores a fresh processor's patch.
// One row per preset, one column per parameter.
// clang-format off
const FactoryPreset factoryPresets[4] = {
    { "INIT ORBIT", parameter::defaultValues() },
    //                  wave wave2 mix    detune  noise  attack  decay  sustain release cutoff   reso   fEnv    drive  spread depth motion gain
    { "WIDE SWARM",   { 0,   1,    0.46f, -12.0f, 0.08f, 0.01f,  0.55f, 0.48f,  1.8f,   1800.0f, 0.58f, 0.62f,  8.0f,  0.96f, 0.9f, 0.72f, -10.0f } },
    { "GLASS PLANET", { 2,   2,    0.5f,  12.0f,  0.02f, 0.35f,  1.2f,  0.62f,  3.4f,   7600.0f, 0.32f, -0.28f, 1.0f,  0.88f, 1.0f, 0.16f, -9.0f } },
    { "ANGRY MOONS",  { 1,   0,    0.32f, 0.13f,  0.14f, 0.005f, 0.12f, 0.25f,  0.22f,  980.0f,  0.76f, 0.78f,  15.0f, 1.0f,  0.45f, 0.94f, -12.0f } }
};
// clang-format on

//==============================================================================
OskelSynthAudioProcessor::OskelSynthAudioProcessor (Instrument instrumentToBe)
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", instrument::defaultOutputOf (instrumentToBe), true)),
      parameters (*this, nullptr, "PARAMETERS", createParameterLayout()),
      instrument (instrumentToBe)
{
    static_assert (std::tuple_size_v<decltype (voices)> == numVoices);

    for (int i = 0; i < numVoices; ++i)
        voices[(size_t) i] = static_cast<SynthVoice*> (synth.addVoice (new SynthVoice (parameters, i)));

    synth.addSound (new SynthSound());
    prepareKeyboardStateForTheAudioThread();

    if (instrument == Instrument::headphones)
        listenerHrtf = std::make_unique<ListenerHrtf> (spatialOutput);
}

void OskelSynthAudioProcessor::prepareKeyboardStateForTheAudioThread()
{
    // The keyboard state tells its listeners (the on-screen keyboard) about every note, and JUCE's listener
    // list makes room for its call bookkeeping on its first call, and keeps it. If that first call were a
    // MIDI note arriving on the audio thread, it would allocate there; make it here instead, with a listener
    // that is gone again before anyone else registers. No note is queued, so nothing sounds.
    struct NoListener : juce::MidiKeyboardState::Listener
    {
        void handleNoteOn (juce::MidiKeyboardState*, int, int, float) override {}
        void handleNoteOff (juce::MidiKeyboardState*, int, int, float) override {}
    } noListener;

    keyboardState.addListener (&noListener);
    keyboardState.processNextMidiEvent (juce::MidiMessage::noteOn (1, 0, (juce::uint8) 1));
    keyboardState.processNextMidiEvent (juce::MidiMessage::noteOff (1, 0));
    keyboardState.removeListener (&noListener);
}

//==============================================================================
/*  Holding the message thread still while we are destroyed off it, for a bounded wait.

    The hold is a message that, once the message thread takes it, keeps that thread waiting inside it until
    the hold is released. JUCE's MessageManager::Lock does the same, but the only way out of its wait is
    abort(), and an abort that lands just after the message thread took the lock's message clears the lock's
    note that it was taken: exit() then never lets the message thread go, and the host's window freezes for
    good. So the hold has one atomic stage, which exactly one of the two threads moves on from `posted`:
    - the message thread, to `holding`, when it takes the message in time; it then waits to be released;
    - the destroying thread, to `givenUp`, when the time has run out; the message, whenever it is
      dispatched, then returns at once.
*/
class OskelSynthAudioProcessor::MessageThreadHold
{
public:
    /** Posts the hold and waits at most `milliseconds` for the message thread to take it. nullptr when it did
        not (the loop has stopped, or it is busy, or it is waiting for us), and then nothing is held.
    */
    static std::unique_ptr<MessageThreadHold> take (int milliseconds)
    {
        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

        if (messageManager == nullptr || messageManager->hasStopMessageBeenSent())
            return nullptr;

        // Shared with the message, which may be dispatched long after we stopped waiting for it.
        auto state = std::make_shared<State>();

        const auto posted = juce::MessageManager::callAsync (
            [state]
            {
                auto expected = Stage::posted;

                if (! state->stage.compare_exchange_strong (expected, Stage::holding))
                    return;

                state->taken.signal();
                state->released.wait();
            });

        if (! posted)
            return nullptr;

        if (! state->taken.wait ((double) milliseconds))
        {
            auto expected = Stage::posted;

            if (state->stage.compare_exchange_strong (expected, Stage::givenUp))
                return nullptr;

            // The message thread took the hold just as the time ran out: it is held.
        }

        return std::unique_ptr<MessageThreadHold> (new MessageThreadHold (std::move (state)));
    }

    ~MessageThreadHold() { state->released.signal(); }

private:
    enum class Stage
    {
        posted,
        holding,
        givenUp
    };

    struct State
    {
        std::atomic<Stage> stage { Stage::posted };
        juce::WaitableEvent taken, released;
    };

    explicit MessageThreadHold (std::shared_ptr<State> s)
        : state (std::move (s))
    {
    }

    const std::shared_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE (MessageThreadHold)
};

OskelSynthAudioProcessor::~OskelSynthAudioProcessor()
{
    // The parameter tree copies parameter values into its ValueTree from a timer on the message thread.
    // Some hosts destroy a plug-in on another thread while that thread keeps running (JUCE's LV2 wrapper
    // does: its message thread is its own), and stopping a timer does not wait for a callback already
    // under way, which would then read the tree's freed tables. So hold the message thread still, between
    // two messages, until every member is gone, as JUCE's VST3 wrapper does around its processor.
    // A host must never hang here, though: when its message loop has stopped, or is busy, or is itself
    // waiting for this thread, the wait ends after teardownWaitMilliseconds and we go on without the hold.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager != nullptr && ! messageManager->currentThreadHasLockedMessageManager())
        teardownHold = MessageThreadHold::take (teardownWaitMilliseconds);
}

juce::AudioProcessorValueTreeState::ParameterLayout OskelSynthAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // One parameter per row of the table, in its order, with no groups: the order gives the hosts' indices.
    for (auto p : parameter::all)
        layout.add (makeParameter (p));

    return layout;
}

//==============================================================================
// The fixed answers, one per line.
// clang-format off
const juce::String OskelSynthAudioProcessor::getName() const { return instrument::nameOf (instrument); }
bool OskelSynthAudioProcessor::acceptsMidi() const { return true; }
bool OskelSynthAudioProcessor::producesMidi() const { return false; }
bool OskelSynthAudioProcessor::hasEditor() const { return false; } // the instruments add the window (editor/OskelSynthPlugin.h)
int OskelSynthAudioProcessor::getNumPrograms() { return 1; }
int OskelSynthAudioProcessor::getCurrentProgram() { return 0; }
void OskelSynthAudioProcessor::setCurrentProgram (int) {}
const juce::String OskelSynthAudioProcessor::getProgramName (int) { return {}; }
void OskelSynthAudioProcessor::changeProgramName (int, const juce::String&) {}
void OskelSynthAudioProcessor::releaseResources() {}
// clang-format on

double OskelSynthAudioProcessor::getTailLengthSeconds() const
{
    return (double) parameters.getRawParameterValue (parameter::idOf (Parameter::release))->load();
}

bool OskelSynthAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    // The headphones instrument has two ears and nothing else.
    if (instrument == Instrument::headphones)
        return output == juce::AudioChannelSet::stereo();

    // The AmbiX instrument renders the sound field alone. A host that offers channels by count rather than an
    // ambisonic bus (plain discrete channels, or, as Ardour asks a VST3, "the first N speakers") gets AmbiX in
    // them when N is 4, 9 or 16.
    if (instrument == Instrument::ambix)
    {
        for (int order = 1; order <= spatial::maxAmbisonicOrder; ++order)
            if (output.size() == spatial::numAmbisonicChannels (order))
                return true;

        return false;
    }

    // Ambisonic outputs carry the voices' sound field as AmbiX (output/SpatialOutput.h).
    for (int order = 1; order <= spatial::maxAmbisonicOrder; ++order)
        if (output == juce::AudioChannelSet::ambisonic (order))
            return true;

    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

juce::AudioProcessorEditor* OskelSynthAudioProcessor::createEditor()
{
    return nullptr;
}

//==============================================================================
void OskelSynthAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // A change of rate hard-stops every voice the orbit view is not holding.
    synth.setCurrentPlaybackSampleRate (sampleRate);

    for (auto* voice : voices)
        voice->prepare (sampleRate, samplesPerBlock, getTotalNumOutputChannels());

    if (listenerHrtf != nullptr)
        listenerHrtf->prepare (sampleRate, samplesPerBlock);

    spatialOutput.prepare (synth, outputAsRendered(), sampleRate, samplesPerBlock);
    setLatencySamples (spatialOutput.getLatencySamples());
}

juce::AudioChannelSet OskelSynthAudioProcessor::outputAsRendered() const
{
    const auto output = getChannelLayoutOfBus (false, 0);

    // Whatever the host calls the AmbiX instrument's channels, they carry the sound field of the order their
    // count holds.
    if (instrument == Instrument::ambix)
        for (int order = 1; order <= spatial::maxAmbisonicOrder; ++order)
            if (output.size() == spatial::numAmbisonicChannels (order))
                return juce::AudioChannelSet::ambisonic (order);

    return output;
}

juce::File OskelSynthAudioProcessor::getHrtfFile() const
{
    return listenerHrtf != nullptr ? listenerHrtf->getFile() : juce::File();
}

juce::String OskelSynthAudioProcessor::getHrtfProblem() const
{
    return listenerHrtf != nullptr ? listenerHrtf->getProblem() : juce::String();
}

void OskelSynthAudioProcessor::chooseHrtf (const juce::File& sofaFile)
{
    if (listenerHrtf != nullptr)
        listenerHrtf->choose (sofaFile);
}

juce::String OskelSynthAudioProcessor::getHrtfChoiceProblem() const
{
    return listenerHrtf != nullptr ? listenerHrtf->getChoiceProblem() : juce::String();
}

bool OskelSynthAudioProcessor::isHrtfChanging() const
{
    return listenerHrtf != nullptr && listenerHrtf->isChanging();
}

void OskelSynthAudioProcessor::setBinauralDecoder (std::unique_ptr<BinauralDecoder> decoder)
{
    spatialOutput.setBinauralDecoder (std::move (decoder));
}

SpatialMode OskelSynthAudioProcessor::getSpatialMode() const noexcept
{
    return spatialOutput.getMode();
}

void OskelSynthAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    // Audio thread: no allocation, no locks of our own. Denormals are flushed for every voice's filter.
    juce::ScopedNoDenormals noDenormals;

    buffer.clear();
    keyboardState.processNextMidiBuffer (midiMessages, 0, buffer.getNumSamples(), true);
    spatialOutput.render (synth, buffer, midiMessages); // for mono and stereo: synth.renderNextBlock as it is
}

//==============================================================================
void OskelSynthAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void OskelSynthAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    applyStateBytes (data, sizeInBytes);
}

bool OskelSynthAudioProcessor::applyStateBytes (const void* data, int sizeInBytes)
{
    // A host's saved session has no size of its own to check, unlike a patch file: the same bound holds for
    // both, so no state, from wherever it comes, makes the reader chew through megabytes of text.
    if (sizeInBytes > PatchFile::maxSizeInBytes || ! isTextSafeToParse (data, sizeInBytes))
        return false;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    // Compared without regard to case, but without XmlElement::hasTagName, which asserts on a case mismatch.
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return false;

    // A value that reads as NaN or infinity would slip past the range clamp and reach the audio as NaN:
    // such a value counts as missing, so its parameter takes its default.
    for (auto* child : xml->getChildIterator())
        if (child->hasAttribute ("value") && ! std::isfinite (child->getDoubleAttribute ("value")))
            child->removeAttribute ("value");

    removeTextElements (*xml);
    parameters.replaceState (juce::ValueTree::fromXml (*xml));

    // The parameter tree tells the host only about the values that changed here. But a host may hold a value
    // we rounded to our own step (a waveform between two choices, a cutoff between two hertz), which this
    // state leaves as it was here, and an LV2 host cannot ask for a value: it learns one only when we announce
    // it. So every value of the new patch is announced, changed or not. (JUCE's VST3 wrapper drops these
    // announcements while the host restores a state, and reads every value back itself afterwards.)
    for (auto* parameter : getParameters())
        parameter->setValueNotifyingHost (parameter->getValue());

    return true;
}

//==============================================================================
void OskelSynthAudioProcessor::setParameterValue (Parameter p, float value)
{
    if (auto* target = parameters.getParameter (parameter::idOf (p)))
        target->setValueNotifyingHost (target->convertTo0to1 (value));
}

void OskelSynthAudioProcessor::applyFactoryPreset (int presetIndex)
{
    const auto& preset = factoryPresets[juce::jlimit (0, 3, presetIndex)];

    for (auto p : parameter::all)
        setParameterValue (p, preset.valueOf (p));
}

void OskelSynthAudioProcessor::randomizePatch()
{
    juce::Random random; // seeded from the clock: every press gives a new patch
    randomizePatch (random);
}

void OskelSynthAudioProcessor::randomizePatch (juce::Random& random)
{
    // Always the same 19 draws in the same order, each parameter set right after its own draws.
    // The bounds keep a random patch playable: no silent gain, no glacial attack, no extreme detune.
    auto u = [&random]
    {
        return random.nextFloat();
    };

    constexpr auto numWaveforms = (int) std::size (parameter::waveformNames);
    setParameterValue (Parameter::waveform, (float) random.nextInt (numWaveforms));
    setParameterValue (Parameter::waveform2, (float) random.nextInt (numWaveforms));
    setParameterValue (Parameter::oscMix, u());
    setParameterValue (Parameter::detune, u() * 24.0f - 12.0f);

    const auto noiseA = u();
    const auto noiseB = u();
    setParameterValue (Parameter::noise, noiseA * noiseB * 0.3f);

    const auto attackA = u();
    const auto attackB = u();
    setParameterValue (Parameter::attack, attackA * attackB * 1.8f + 0.005f);

    setParameterValue (Parameter::decay, u() * 1.8f + 0.05f);
    setParameterValue (Parameter::sustain, u() * 0.74f + 0.18f);
    setParameterValue (Parameter::release, u() * 3.8f + 0.08f);
    setParameterValue (Parameter::cutoff, 180.0f * std::pow (90.0f, u()));
    setParameterValue (Parameter::resonance, u() * 0.72f + 0.12f);
    setParameterValue (Parameter::filterEnv, u() * 1.35f - 0.45f);
    setParameterValue (Parameter::drive, u() * 16.0f);
    setParameterValue (Parameter::spread, u() * 0.65f + 0.35f);
    setParameterValue (Parameter::depth, u() * 0.8f + 0.2f);
    setParameterValue (Parameter::motion, u() * 0.92f + 0.04f);
    setParameterValue (Parameter::gain, u() * 7.0f - 14.0f);
}

void OskelSynthAudioProcessor::seedVoiceNoise (juce::int64 seed)
{
    // The render's seed and the voice's index stirred through a SplitMix64 step, so no two voices, and no two
    // nearby render seeds, start their noise from neighbouring states of JUCE's generator.
    for (int i = 0; i < (int) voices.size(); ++i)
    {
        auto z = (juce::uint64) seed + (juce::uint64) (i + 1) * 0x9e3779b97f4a7c15ull;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z = z ^ (z >> 31);

        voices[(size_t) i]->setNoiseSeed ((juce::int64) z);
    }
}

//==============================================================================
SynthVoice* OskelSynthAudioProcessor::voiceAt (int voiceIndex) const noexcept
{
    return juce::isPositiveAndBelow (voiceIndex, (int) voices.size()) ? voices[(size_t) voiceIndex] : nullptr;
}

std::vector<VoiceSnapshot> OskelSynthAudioProcessor::getVoiceSnapshots() const
{
    std::vector<VoiceSnapshot> snapshots;
    snapshots.reserve (voices.size());

    for (const auto* voice : voices)
        snapshots.push_back (voice->getSnapshot());

    return snapshots;
}

bool OskelSynthAudioProcessor::grabVoice (int voiceIndex)
{
    auto* voice = voiceAt (voiceIndex);

    // The voice may end between this check and setHeld; it then stays held, silent, until dropVoice.
    if (voice == nullptr || ! voice->getSnapshot().active)
        return false;

    voice->setHeld (true);
    return true;
}

void OskelSynthAudioProcessor::dropVoice (int voiceIndex)
{
    if (auto* voice = voiceAt (voiceIndex))
        voice->setHeld (false);
}

void OskelSynthAudioProcessor::setVoiceOrbitPosition (int voiceIndex, float x, float y, float z)
{
    if (auto* voice = voiceAt (voiceIndex))
        voice->setOrbitPosition (x, y, z);
}
