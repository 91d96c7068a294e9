#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/PatchFile.h"
#include "engine/SynthEngine.h"
#include "parameters/Parameters.h"
#include "processor/HeadTracking.h"
#include "processor/Instrument.h"

class ListenerHrtf;

#include <array>
#include <functional>
#include <memory>
#include <vector>

//==============================================================================
/**
    The plug-in's processor: the 17 parameters as a host sees them, the synth engine (engine/SynthEngine.h)
    that plays them, and the on-screen keyboard's state.

    All sound lives in the engine; per block this only merges the keyboard's notes into the MIDI and lets the
    engine render. The editor and the orbit view reach the voices through the public operations below, on the
    message thread. `parameters`, `engine` and `keyboardState` are public members as well: the editor attaches
    its controls to the parameters and its keyboard to the keyboard state, and the tests set voices up through
    the engine's synthesiser, which no one but the audio thread's render may touch while audio runs.
*/
class OskelSynthAudioProcessor : public juce::AudioProcessor,
                                 public PatchFile::Receiver
{
public:
    explicit OskelSynthAudioProcessor (Instrument instrument = Instrument::oskelsynth);
    ~OskelSynthAudioProcessor() override;

    /** Which of the three instruments this is; fixed for its life. */
    Instrument getInstrument() const noexcept { return instrument; }

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Applies state bytes like setStateInformation, and tells whether they were accepted (a patch file
        whose bytes are rejected changes nothing, and the editor must not pretend it loaded).
    */
    bool applyStateBytes (const void* data, int sizeInBytes) override;

    //==============================================================================
    /** Loads one of the four factory presets; the index is clamped to 0..3. Message thread. */
    void applyFactoryPreset (int presetIndex);

    /** Draws a fresh random patch from the clock-seeded generator. Message thread. */
    void randomizePatch();

    /** The same draws from a generator the caller owns, so a seeded sequence gives known values. */
    void randomizePatch (juce::Random& random);

    /** The engine's seedVoiceNoise: noise that repeats to the byte. Only while nothing renders. */
    void seedVoiceNoise (juce::int64 seed);

    //==============================================================================
    /** One snapshot per voice, in voice order. Message thread; takes no lock (the voices' fields are atomics). */
    std::vector<VoiceSnapshot> getVoiceSnapshots() const;

    /** Holds a sounding voice so the orbit view can move it; false when there is no such sounding voice. */
    bool grabVoice (int voiceIndex);

    /** Lets a held voice go back to its orbit (and into its release, if its note ended meanwhile). */
    void dropVoice (int voiceIndex);

    /** Places a voice; each coordinate is limited to [-1, 1]. */
    void setVoiceOrbitPosition (int voiceIndex, float x, float y, float z);

    //==============================================================================
    /** How long a destructor running off the message thread waits for the message loop to answer before it
        goes on without holding it still.
    */
    static constexpr int teardownWaitMilliseconds = 2000;

    /** Message thread, before prepareToPlay: the engine's setBinauralDecoder, whose latency becomes ours. */
    void setBinauralDecoder (std::unique_ptr<BinauralDecoder> decoder);

    /** What the output carries since the last prepareToPlay: the pan, two ears, or AmbiX of order 1 to 3. */
    SpatialMode getSpatialMode() const noexcept;

    /** The headphones instrument's HRTF as the last prepareToPlay found it: the SOFA file it was asked to use,
        and, when no decoder could be fitted to it, why (the output is then the plain pan). Message thread.
    */
    juce::File getHrtfFile() const;
    juce::String getHrtfProblem() const;

    /** The headphones instrument, message thread: the listener chose another SOFA file. It is fitted in the
        background and faded in while the synth plays; a file that cannot be read leaves the HRTF in use, and
        getHrtfChoiceProblem says why. Other instruments ignore it.
    */
    void chooseHrtf (const juce::File& sofaFile);
    juce::String getHrtfChoiceProblem() const;
    bool isHrtfChanging() const;

    /** The headphones instrument's listener: where the head faces, in degrees (spatial/FieldRotation.h has the
        convention). Host parameters of that instrument alone, after the 17 of the patch and never in its state:
        they are the listener's, not the sound's. nullptr in the other two instruments.
    */
    struct HeadParameters
    {
        juce::AudioParameterFloat* yaw = nullptr;
        juce::AudioParameterFloat* pitch = nullptr;
        juce::AudioParameterFloat* roll = nullptr;
    };

    const HeadParameters& getHeadParameters() const noexcept { return head; }

    /** The headphones instrument's head tracking (message thread; nullptr in the other two): which source says
        where the head faces, with the parameters above as one of them.
    */
    HeadTracking* getHeadTracking() const noexcept { return headTracking.get(); }

    //==============================================================================
private:
    /** Keeps the message thread waiting between two messages while we are destroyed off it (see the
        destructor). Declared before every other member, so it lets go only after the last of them has gone.
    */
    class MessageThreadHold;
    std::unique_ptr<MessageThreadHold> teardownHold;

public:
    juce::AudioProcessorValueTreeState parameters;
    SynthEngine engine; // reads the parameters above, so it comes after them
    juce::MidiKeyboardState keyboardState;

private:
    const Instrument instrument;

    // The headphones instrument's HRTF (nullptr in the other two); it feeds the engine's output, so it comes
    // after the engine.
    std::unique_ptr<ListenerHrtf> listenerHrtf;
    HeadParameters head;
    std::unique_ptr<HeadTracking> headTracking;

    // The app's MPE zones, told once and remembered (nullptr in the plug-ins, which follow their host's MIDI).
    class RememberedMpeZones;
    std::unique_ptr<RememberedMpeZones> rememberedMpeZones;
    juce::AudioChannelSet outputAsRendered() const;

    LiveParameters liveParameters();
    void setParameterValue (Parameter p, float value);
    void prepareKeyboardStateForTheAudioThread();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OskelSynthAudioProcessor)
};
