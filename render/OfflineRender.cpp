#include "render/OfflineRender.h"

#include "engine/ParameterStore.h"
#include "engine/SynthEngine.h"
#include "render/TailRule.h"

#include <cmath>
#include <cstring>
#include <iterator>

namespace
{
    /**
        Fills a block's MIDI buffer with events that come in time order, each in constant time.

        MidiBuffer::addEvent looks for an event's place from the start of the buffer, so n events in one block
        cost n * n / 2 steps: nothing for music, but a file can put 400,000 events at one instant, and that
        block alone would take minutes. In time order every event belongs at the end, so it is appended there
        in the buffer's own layout: a 32-bit sample position, a 16-bit size, the message's bytes. JUCE keeps
        that layout in MidiBuffer's public `data` but does not promise it, so it is checked once, against
        addEvent itself, before the first append; should JUCE ever change it, every event goes through
        addEvent again (slow for such files, right for all). The render tests' timing checks and the many-notes
        render test (against its time limit) fail if either path goes wrong.
    */
    class InOrderMidiFiller
    {
    public:
        static void add (juce::MidiBuffer& buffer, const StandardMidiFile::ChannelMessage& message, int sample)
        {
            if (layoutMatches())
                append (buffer, message.bytes, message.getSize(), sample);
            else
                buffer.addEvent (message.bytes, message.getSize(), sample);
        }

    private:
        static void append (juce::MidiBuffer& buffer, const juce::uint8* bytes, int numBytes, int sample)
        {
            const auto at = buffer.data.size();
            buffer.data.resize (at + (int) (sizeof (juce::int32) + sizeof (juce::uint16)) + numBytes);
            auto* d = buffer.data.getRawDataPointer() + at;
            juce::writeUnaligned<juce::int32> (d, (juce::int32) sample);
            juce::writeUnaligned<juce::uint16> (d + sizeof (juce::int32), (juce::uint16) numBytes);
            std::memcpy (d + sizeof (juce::int32) + sizeof (juce::uint16), bytes, (size_t) numBytes);
        }

        static bool layoutMatches()
        {
            static const bool matches = []
            {
                const juce::MidiMessage messages[] { juce::MidiMessage::noteOn (3, 60, (juce::uint8) 100),
                                                     juce::MidiMessage::programChange (16, 7),
                                                     juce::MidiMessage::noteOff (1, 127) };
                const int samples[] { 0, 5, 5 };
                juce::MidiBuffer byJuce, byUs;

                for (size_t i = 0; i < std::size (messages); ++i)
                {
                    byJuce.addEvent (messages[i], samples[i]);
                    append (byUs, messages[i].getRawData(), messages[i].getRawDataSize(), samples[i]);
                }

                return byJuce.data == byUs.data;
            }();

            return matches;
        }
    };
}

OfflineRender::OfflineRender (SynthEngine& engineToUse, const ParameterStore& patchToUse, const CommandLine& commandLine)
    : engine (engineToUse),
      patch (patchToUse),
      options (commandLine)
{
}

namespace
{
    bool isSilent (const juce::AudioBuffer<float>& block)
    {
        for (int channel = 0; channel < block.getNumChannels(); ++channel)
        {
            const auto* samples = block.getReadPointer (channel);

            for (int i = 0; i < block.getNumSamples(); ++i)
                if (! juce::exactlyEqual (samples[i], 0.0f))
                    return false;
        }

        return true;
    }
}

int OfflineRender::countSoundingVoices() const
{
    int sounding = 0;

    for (int i = 0; i < engine.synth.getNumVoices(); ++i)
        if (engine.synth.getVoice (i)->isVoiceActive())
            ++sounding;

    return sounding;
}

namespace
{
    /** A fixed tail's length, or the auto tail's cap. */
    juce::int64 tailSamples (const CommandLine& commandLine)
    {
        const auto seconds = commandLine.autoTail ? OfflineRender::maxAutoTailSeconds : commandLine.tailSeconds;
        return Score::secondsToSamples (seconds, (double) commandLine.sampleRate);
    }
}

juce::int64 OfflineRender::getLongestLength (const Score& score, const CommandLine& commandLine)
{
    // Each term is at most Score::maxSamples, so the sum cannot overflow.
    return score.getEndSample() + tailSamples (commandLine);
}

OfflineRender::Outcome OfflineRender::run (const Score& score, WavOutput& output, const ProgressCallback& progress,
                                           const std::atomic<bool>& stopRequested)
{
    const auto sampleRate = (double) options.sampleRate;
    const auto blockSize = options.blockSize;

    // Mono is the engine's own mono (each voice unpanned), not a fold-down of its stereo. AmbiX is the
    // engine's ambisonic output; binaural is its stereo output with the decoder Main gave it.
    const auto order = spatial::ambisonicOrderOf (options.space);
    const auto outputChannels = order > 0 ? juce::AudioChannelSet::ambisonic (order)
                                          : (options.numChannels == 1 ? juce::AudioChannelSet::mono()
                                                                      : juce::AudioChannelSet::stereo());
    const auto numChannels = outputChannels.size();

    engine.prepare (sampleRate, blockSize, outputChannels, numChannels);
    engine.seedVoiceNoise (options.seed);

    // The head's turn (--listener), in force from the first sample: the field's first rotation after prepare
    // is taken at once, not glided into. Whole turns come off in double first, so an angle of any size reaches
    // the engine's floats as the same direction (and 360 as exactly 0). Without the option all three are 0,
    // which leaves the field as it is; only binaural output hears any of it.
    const auto wrapped = [] (double degrees) { return (float) std::fmod (degrees, 360.0); };
    engine.setListenerOrientation (wrapped (options.listenerYaw), wrapped (options.listenerPitch),
                                   wrapped (options.listenerRoll));

    if (options.mpeLowerMembers > 0 || options.mpeUpperMembers > 0)
        engine.requestMpeZones ({ options.mpeLowerMembers, options.mpeUpperMembers });

    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    const auto endSample = score.getEndSample();

    // The binaural decoder hears a note `latency` samples after it is played. The render runs that much
    // longer and drops as much from the start, so a note at t sounds at t in the file, as in every other mode
    // (where the latency is 0 and none of this changes anything).
    const auto latency = (juce::int64) juce::jmax (0, engine.getLatencySamples());

    TailRule::Settings tailSettings;
    tailSettings.scoreEnd = endSample;
    tailSettings.automatic = options.autoTail;
    tailSettings.tailSamples = tailSamples (options);
    tailSettings.latency = latency;
    tailSettings.decoderRings = engine.getSpatialMode() == SpatialMode::binaural;
    tailSettings.maxDecoderRing = (juce::int64) std::llround (maxDecoderRingSeconds * sampleRate);
    TailRule tail (tailSettings);

    // While an auto tail decays, the release time is the best guess of how much is left.
    const auto releaseSeconds = (double) patch.get (Parameter::release);
    const auto expectedEnd = options.autoTail ? endSample + Score::secondsToSamples (releaseSeconds, sampleRate)
                                              : getLongestLength (score, options);

    const auto& events = score.getEvents();
    size_t nextEvent = 0;
    juce::int64 position = 0;
    voicesCut = 0;

    for (;;)
    {
        if (stopRequested.load())
            return Outcome::interrupted;

        const auto sounding = countSoundingVoices();
        const auto decision = tail.decide (position, sounding, nextEvent == events.size());

        if (decision == TailRule::Decision::cutAtCap)
            voicesCut = sounding;

        if (decision != TailRule::Decision::renderBlock)
            break;

        const auto blockEnd = tail.getBlockEnd (position, blockSize);
        const auto numSamples = (int) (blockEnd - position);

        midi.clear();

        for (; nextEvent < events.size() && events[nextEvent].sample < blockEnd; ++nextEvent)
            InOrderMidiFiller::add (midi, events[nextEvent].message, (int) (events[nextEvent].sample - position));

        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, numSamples);
        engine.render (block, midi);

        if (tail.listensForSilence())
            tail.blockRendered (isSilent (block));

        // What the block holds from `skip` on lands in the file at position - latency + skip.
        const auto skip = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, latency - position);

        if (skip < numSamples)
        {
            const juce::AudioBuffer<float> kept (block.getArrayOfWritePointers(), numChannels, skip, numSamples - skip);

            if (! output.write (kept, numSamples - skip, tail.isTrimmable (position)))
                return Outcome::writeFailed;
        }

        position = blockEnd;

        if (progress != nullptr)
            progress (position, juce::jmax (expectedEnd, position));
    }

    return Outcome::rendered;
}
