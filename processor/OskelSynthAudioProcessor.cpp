#include "processor/OskelSynthAudioProcessor.h"

#include "engine/ListenerHrtf.h"
#include "engine/Patches.h"
#include "engine/PlayerSettings.h"
#include "engine/ParameterStore.h"
#include "engine/PatchState.h"
#include "spatial/BinauralDecoder.h"

namespace
{
    /** The version hint of every parameter's juce::ParameterID: all 17 came with the first version. */
    constexpr int versionHint = 1;

    /** One row of the parameter table as the host's parameter: a choice, or a float with its unit label. */
    std::unique_ptr<juce::RangedAudioParameter> makeParameter (Parameter p)
    {
        const auto& spec = parameter::specOf (p);

        if (spec.isChoice())
            return std::make_unique<juce::AudioParameterChoice> (
                juce::ParameterID { spec.id, versionHint }, spec.name,
                juce::StringArray (spec.choices.data(), (int) spec.choices.size()), (int) spec.defaultValue);

        return std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { spec.id, versionHint }, spec.name,
            ParameterStore::rangeOf (p), spec.defaultValue,
            juce::AudioParameterFloatAttributes().withLabel (spec.label));
    }
}

//==============================================================================
/** The app's MPE zones: what its command line says (oskelsynth --mpe lower|upper|off), else what the player's
    settings remember, requested from the engine at the start; then, once a second, whatever the engine plays
    in (a controller's MPE Configuration Message changes it) is remembered for the next start. Nothing is
    written while the zones stay as they were. Message thread.
*/
class OskelSynthAudioProcessor::RememberedMpeZones : private juce::Timer
{
public:
    explicit RememberedMpeZones (SynthEngine& engineToFollow)
        : engine (engineToFollow)
    {
        zones = PlayerSettings::mpeZones();

        if (const auto told = PlayerSettings::mpeZonesFromCommandLine (
                juce::JUCEApplicationBase::getCommandLineParameterArray()))
        {
            zones = *told;
            PlayerSettings::setMpeZones (zones);
        }

        if (! (zones == SynthEngine::MpeZones {}))
            engine.requestMpeZones (zones);

        startTimer (1000);
    }

    ~RememberedMpeZones() override { stopTimer(); }

private:
    void timerCallback() override
    {
        if (const auto now = engine.getMpeZones(); ! (now == zones))
        {
            zones = now;
            PlayerSettings::setMpeZones (zones);
        }
    }

    SynthEngine& engine;
    SynthEngine::MpeZones zones;
};

//==============================================================================
OskelSynthAudioProcessor::OskelSynthAudioProcessor (Instrument instrumentToBe)
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", instrument::defaultOutputOf (instrumentToBe), true)),
      parameters (*this, nullptr, PatchState::rootTag, createParameterLayout()),
      engine (liveParameters()),
      instrument (instrumentToBe)
{
    prepareKeyboardStateForTheAudioThread();

    if (instrument == Instrument::headphones)
    {
        listenerHrtf = std::make_unique<ListenerHrtf> (engine.getOutput());

        // Added to the host's list after the patch's parameters, outside the parameter tree, so the state
        // bytes stay the patch's alone.
        const auto angle = [this] (const char* id, const char* name, float limit)
        {
            auto* p = new juce::AudioParameterFloat (juce::ParameterID { id, versionHint }, name,
                                                     juce::NormalisableRange<float> (-limit, limit), 0.0f,
                                                     juce::AudioParameterFloatAttributes().withLabel (juce::CharPointer_UTF8 ("\xc2\xb0")));
            addParameter (p);
            return p;
        };

        head.yaw = angle ("headYaw", "Head Yaw", 180.0f);
        head.pitch = angle ("headPitch", "Head Pitch", 90.0f);
        head.roll = angle ("headRoll", "Head Roll", 180.0f);
        headTracking = std::make_unique<HeadTracking>();
    }

    if (wrapperType == wrapperType_Standalone)
        rememberedMpeZones = std::make_unique<RememberedMpeZones> (engine);
}

LiveParameters OskelSynthAudioProcessor::liveParameters()
{
    // The voices read the parameter tree's plain values, and start from each default as the tree holds it.
    LiveParameters live;

    for (auto p : parameter::all)
    {
        const auto* host = parameters.getParameter (parameter::idOf (p));
        live[(size_t) p] = { parameters.getRawParameterValue (parameter::idOf (p)),
                             host->convertFrom0to1 (host->getDefaultValue()) };
    }

    return live;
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
    // The HRTF hands the engine's output its decoder for this rate first.
    if (listenerHrtf != nullptr)
        listenerHrtf->prepare (sampleRate, samplesPerBlock);

    engine.prepare (sampleRate, samplesPerBlock, outputAsRendered(), getTotalNumOutputChannels());
    setLatencySamples (engine.getLatencySamples());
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
    engine.setBinauralDecoder (std::move (decoder));
}

SpatialMode OskelSynthAudioProcessor::getSpatialMode() const noexcept
{
    return engine.getSpatialMode();
}

void OskelSynthAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    // Audio thread: no allocation, no locks of our own.
    keyboardState.processNextMidiBuffer (midiMessages, 0, buffer.getNumSamples(), true);

    if (headTracking != nullptr)
    {
        const auto facing = headTracking->orientationFor (midiMessages, { head.yaw->get(), head.pitch->get(), head.roll->get() });
        engine.setListenerOrientation (facing.yaw, facing.pitch, facing.roll);
    }

    engine.render (buffer, midiMessages);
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
    const auto xml = PatchState::read (data, sizeInBytes);

    if (xml == nullptr)
        return false;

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
    Patches::applyFactoryPreset (presetIndex, [this] (Parameter p, float value) { setParameterValue (p, value); });
}

void OskelSynthAudioProcessor::randomizePatch()
{
    juce::Random random; // seeded from the clock: every press gives a new patch
    randomizePatch (random);
}

void OskelSynthAudioProcessor::randomizePatch (juce::Random& random)
{
    Patches::drawRandomPatch (random, [this] (Parameter p, float value) { setParameterValue (p, value); });
}

void OskelSynthAudioProcessor::seedVoiceNoise (juce::int64 seed)
{
    engine.seedVoiceNoise (seed);
}

//==============================================================================
std::vector<VoiceSnapshot> OskelSynthAudioProcessor::getVoiceSnapshots() const
{
    return engine.getVoiceSnapshots();
}

bool OskelSynthAudioProcessor::grabVoice (int voiceIndex)
{
    return engine.grabVoice (voiceIndex);
}

void OskelSynthAudioProcessor::dropVoice (int voiceIndex)
{
    engine.dropVoice (voiceIndex);
}

void OskelSynthAudioProcessor::setVoiceOrbitPosition (int voiceIndex, float x, float y, float z)
{
    engine.setVoiceOrbitPosition (voiceIndex, x, y, z);
}
