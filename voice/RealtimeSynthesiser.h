#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "expression/MidiExpression.h"
#include "voice/VoiceKernels.h"

#include <array>
#include <atomic>

class PlacedSoundSink;

/** JUCE's synthesiser with its voice stealing made allocation-free.

    The framework's own findVoiceToSteal empties its list of candidate voices with Array::clear(), which gives
    the list's storage back to the heap, so every stolen note freed and allocated memory on the audio thread.
    This class chooses the same voice by the same rules (same-note voice first, then the oldest released voice,
    then the oldest voice without a key down, then the oldest unprotected one; the lowest and highest held notes
    are protected) from a list whose storage is reserved when the sample rate is set and never given back.
    It also renders its SynthVoices together, so that their filters share the vector registers (any other
    kind of voice renders on its own, as the framework does it), and lets touch through without cutting its
    render calls: the framework renders up to every MIDI event before it plays it, and an MPE controller sends
    pressure and slide for every finger every few milliseconds. Those messages (channel pressure, polyphonic
    aftertouch and CC 74) are kept aside instead and reach the expression, the framework's own handling and the
    SynthVoices at their own samples inside the render call (SynthVoice::followExpressionFrom). Every other
    message splits and plays exactly as in the framework's synthesiser, with its default settings.
*/
class RealtimeSynthesiser : public juce::Synthesiser
{
public:
    /** Message thread, before audio starts: also reserves room for every voice in the stealing list. */
    void setCurrentPlaybackSampleRate (double newRate) override;

    /** Message thread, while nothing renders: where the voices' sound goes instead of their pan. With nullptr
        (the default) every SynthVoice pans itself into the buffer, stereo or mono, as always; with a sink
        every SynthVoice hands its sound and its place to the sink instead, for every render call whose
        buffer the sink can take (PlacedSoundSink::beginRender). The sink must outlive its use here.
    */
    void setPlacedSoundSink (PlacedSoundSink* sink) noexcept;

    /** How each note is played: bend ranges, MPE zones, pressure and slide per channel, kept up to date from
        every MIDI message before the voices hear it. SynthVoices built with it read it at every render call.
    */
    const MidiExpression& getExpression() const noexcept { return expression; }

    /** Audio thread, between blocks: sets up MPE zones as an MPE Configuration Message on channel 1 and then
        one on channel 16 would (0 members: no zone). A message in the MIDI later sets them again.
    */
    void setMpeZones (int lowerZoneMembers, int upperZoneMembers) noexcept;

    /** Audio thread: the framework's renderNextBlock, but with touch kept out of the cuts (see above). MIDI
        without touch renders exactly as there, event for event and cut for cut.
    */
    void renderNextBlock (juce::AudioBuffer<float>& outputAudio, const juce::MidiBuffer& inputMidi, int startSample,
                          int numSamples);

    /** The framework's setting, which the render above follows too. */
    void setMinimumRenderingSubdivisionSize (int numSamples, bool shouldBeStrict = false) noexcept;

protected:
    /** Audio thread: the expression hears every message first (and which notes start and end on which
        channel), then the framework's synthesiser plays it as always.
    */
    void handleMidiEvent (const juce::MidiMessage& message) override;

    /** Audio thread, inside noteOn with the synthesiser's lock held: no allocation, no further lock. */
    juce::SynthesiserVoice* findVoiceToSteal (juce::SynthesiserSound* soundToPlay, int midiChannel,
                                              int midiNoteNumber) const override;

    /** Audio thread, with the synthesiser's lock held: every voice's next numSamples, added into the buffer
        in the order of the voice list, as the framework adds them.
    */
    void renderVoices (juce::AudioBuffer<float>& outputAudio, int startSample, int numSamples) override;
    using juce::Synthesiser::renderVoices;

private:
    /** A touch message kept aside for its sample. */
    struct Touch
    {
        int samplePosition = 0;
        int numBytes = 0;
        juce::uint8 bytes[3] {};
    };

    static bool isTouch (const juce::MidiMessageMetadata& event) noexcept;

    /** Plays the kept touches up to (not including) index `end`, in their order. */
    void playTouches (int end) noexcept;

    MidiExpression expression;

    // The touches of the block being rendered: those before touchesPlayed have been played.
    std::array<Touch, 256> touches;
    int numTouches = 0, touchesPlayed = 0;
    bool onlySynthVoices = false;

    // The framework keeps its own copy private; these are its defaults (juce_Synthesiser.h).
    int minimumSubBlockSize = 32;
    bool subBlockSubdivisionIsStrict = false;

    mutable juce::Array<juce::SynthesiserVoice*> stealCandidates;
    voicekernels::FilterLanes filterLanes;
    std::atomic<PlacedSoundSink*> placedSoundSink { nullptr };
};
