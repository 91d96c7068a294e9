#include "processor/OskelSynthAudioProcessor.h"

#include "editor/OskelSynthAudioProcessorEditor.h"
#include "processor/ListenerHrtf.h"
#include "processor/PatchFile.h"
#include "processor/StateTextCheck.h"
#include "spatial/BinauralDecoder.h"
#include "voice/SynthSound.h"
#include "voice/SynthVoice.h"

namespace
{
    constexpr int numVoices = 16;

    const juce::StringArray waveformChoices { "Saw", "Square", "Sine" };

    std::unique_ptr<juce::AudioParameterFloat> makeFloat (const char* id, const char* name, float start, float end,
                                                          float step, float skew, float defaultValue,
                                                          const char* label = "")
    {
        return std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { id, 1 }, name, juce::NormalisableRange<float> (start, end, step, skew), defaultValue,
            juce::AudioParameterFloatAttributes().withLabel (label));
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

// Row 0 is exactly the parameters' defaults, so INIT ORBIT restores a fresh processor's patch.
// One row per preset, one column per parameter.
// clang-format off
const FactoryPreset factoryPresets[4] = {
    // name            wave wave2  mix    detune  noise  attack  decay  sustain release cutoff   reso   fEnv    drive  spread depth motion gain
    { "INIT ORBIT",   0, 2, 0.25f, 7.0f,   0.0f,  0.02f,  0.25f, 0.7f,  0.4f,  4000.0f, 0.2f,  0.35f,  2.0f,  0.75f, 0.7f, 0.25f, -8.0f },
    { "WIDE SWARM",   0, 1, 0.46f, -12.0f, 0.08f, 0.01f,  0.55f, 0.48f, 1.8f,  1800.0f, 0.58f, 0.62f,  8.0f,  0.96f, 0.9f, 0.72f, -10.0f },
    { "GLASS PLANET", 2, 2, 0.5f,  12.0f,  0.02f, 0.35f,  1.2f,  0.62f, 3.4f,  7600.0f, 0.32f, -0.28f, 1.0f,  0.88f, 1.0f, 0.16f, -9.0f },
    { "ANGRY MOONS",  1, 0, 0.32f, 0.13f,  0.14f, 0.005f, 0.12f, 0.25f, 0.22f, 980.0f,  0.76f, 0.78f,  15.0f, 1.0f,  0.45f, 0.94f, -12.0f }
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

    // One line per parameter.
    // clang-format off
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "waveform", 1 }, "Waveform", waveformChoices, 0),
                std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "waveform2", 1 }, "Oscillator 2 Waveform", waveformChoices, 2),
                makeFloat ("oscMix", "Oscillator Mix", 0.0f, 1.0f, 0.001f, 1.0f, 0.25f),
                makeFloat ("detune", "Oscillator 2 Detune", -24.0f, 24.0f, 0.01f, 1.0f, 7.0f, "st"),
                makeFloat ("noise", "Noise Level", 0.0f, 1.0f, 0.001f, 1.0f, 0.0f),
                makeFloat ("attack", "Attack", 0.005f, 5.0f, 0.001f, 0.35f, 0.02f, "s"),
                makeFloat ("decay", "Decay", 0.005f, 5.0f, 0.001f, 0.35f, 0.25f, "s"),
                makeFloat ("sustain", "Sustain", 0.0f, 1.0f, 0.001f, 1.0f, 0.7f),
                makeFloat ("release", "Release", 0.01f, 8.0f, 0.001f, 0.35f, 0.4f, "s"),
                makeFloat ("cutoff", "Cutoff", 40.0f, 20000.0f, 1.0f, 0.25f, 4000.0f, "Hz"),
                makeFloat ("resonance", "Resonance", 0.1f, 1.0f, 0.001f, 1.0f, 0.2f),
                makeFloat ("filterEnv", "Filter Envelope", -1.0f, 1.0f, 0.001f, 1.0f, 0.35f),
                makeFloat ("drive", "Drive", 0.0f, 24.0f, 0.1f, 1.0f, 2.0f, "dB"),
                makeFloat ("spread", "Orbit Spread", 0.0f, 1.0f, 0.001f, 1.0f, 0.75f),
                makeFloat ("depth", "Orbit Depth", 0.0f, 1.0f, 0.001f, 1.0f, 0.7f),
                makeFloat ("motion", "Orbit Motion", 0.0f, 1.0f, 0.001f, 1.0f, 0.25f),
                makeFloat ("gain", "Output", -36.0f, 0.0f, 0.1f, 1.0f, -8.0f, "dB"));
    // clang-format on

    return layout;
}

//==============================================================================
// The fixed answers, one per line.
// clang-format off
const juce::String OskelSynthAudioProcessor::getName() const { return instrument::nameOf (instrument); }
bool OskelSynthAudioProcessor::acceptsMidi() const { return true; }
bool OskelSynthAudioProcessor::producesMidi() const { return false; }
bool OskelSynthAudioProcessor::hasEditor() const { return true; }
int OskelSynthAudioProcessor::getNumPrograms() { return 1; }
int OskelSynthAudioProcessor::getCurrentProgram() { return 0; }
void OskelSynthAudioProcessor::setCurrentProgram (int) {}
const juce::String OskelSynthAudioProcessor::getProgramName (int) { return {}; }
void OskelSynthAudioProcessor::changeProgramName (int, const juce::String&) {}
void OskelSynthAudioProcessor::releaseResources() {}
// clang-format on

double OskelSynthAudioProcessor::getTailLengthSeconds() const
{
    return (double) parameters.getRawParameterValue ("release")->load();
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

    // Ambisonic outputs carry the voices' sound field as AmbiX (spatial/SpatialOutput.h).
    for (int order = 1; order <= spatial::maxAmbisonicOrder; ++order)
        if (output == juce::AudioChannelSet::ambisonic (order))
            return true;

    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

juce::AudioProcessorEditor* OskelSynthAudioProcessor::createEditor()
{
    return new OskelSynthAudioProcessorEditor (*this);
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

    spatialOutput.prepare (synth, outputAsRendered(), samplesPerBlock);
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
void OskelSynthAudioProcessor::setParameterValue (const juce::String& parameterID, float value)
{
    if (auto* parameter = parameters.getParameter (parameterID))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void OskelSynthAudioProcessor::applyFactoryPreset (int presetIndex)
{
    const auto& preset = factoryPresets[juce::jlimit (0, 3, presetIndex)];

    setParameterValue ("waveform", (float) preset.waveform);
    setParameterValue ("waveform2", (float) preset.waveform2);
    setParameterValue ("oscMix", preset.oscMix);
    setParameterValue ("detune", preset.detune);
    setParameterValue ("noise", preset.noise);
    setParameterValue ("attack", preset.attack);
    setParameterValue ("decay", preset.decay);
    setParameterValue ("sustain", preset.sustain);
    setParameterValue ("release", preset.release);
    setParameterValue ("cutoff", preset.cutoff);
    setParameterValue ("resonance", preset.resonance);
    setParameterValue ("filterEnv", preset.filterEnv);
    setParameterValue ("drive", preset.drive);
    setParameterValue ("spread", preset.spread);
    setParameterValue ("depth", preset.depth);
    setParameterValue ("motion", preset.motion);
    setParameterValue ("gain", preset.gain);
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

    setParameterValue ("waveform", (float) random.nextInt (3));
    setParameterValue ("waveform2", (float) random.nextInt (3));
    setParameterValue ("oscMix", u());
    setParameterValue ("detune", u() * 24.0f - 12.0f);

    const auto noiseA = u();
    const auto noiseB = u();
    setParameterValue ("noise", noiseA * noiseB * 0.3f);

    const auto attackA = u();
    const auto attackB = u();
    setParameterValue ("attack", attackA * attackB * 1.8f + 0.005f);

    setParameterValue ("decay", u() * 1.8f + 0.05f);
    setParameterValue ("sustain", u() * 0.74f + 0.18f);
    setParameterValue ("release", u() * 3.8f + 0.08f);
    setParameterValue ("cutoff", 180.0f * std::pow (90.0f, u()));
    setParameterValue ("resonance", u() * 0.72f + 0.12f);
    setParameterValue ("filterEnv", u() * 1.35f - 0.45f);
    setParameterValue ("drive", u() * 16.0f);
    setParameterValue ("spread", u() * 0.65f + 0.35f);
    setParameterValue ("depth", u() * 0.8f + 0.2f);
    setParameterValue ("motion", u() * 0.92f + 0.04f);
    setParameterValue ("gain", u() * 7.0f - 14.0f);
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
