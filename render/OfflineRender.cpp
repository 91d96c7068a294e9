#include "render/OfflineRender.h"

#include "processor/OskelSynthAudioProcessor.h"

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

OfflineRender::OfflineRender (OskelSynthAudioProcessor& processorToUse, const CommandLine& commandLine)
    : processor (processorToUse),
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

    for (int i = 0; i < processor.synth.getNumVoices(); ++i)
        if (processor.synth.getVoice (i)->isVoiceActive())
            ++sounding;

    return sounding;
}

juce::int64 OfflineRender::getLongestLength (const Score& score, const CommandLine& commandLine)
{
    // Each term is at most Score::maxSamples, so the sum cannot overflow.
    const auto tailSeconds = commandLine.autoTail ? maxAutoTailSeconds : commandLine.tailSeconds;
    return score.getEndSample() + Score::secondsToSamples (tailSeconds, (double) commandLine.sampleRate);
}

OfflineRender::Outcome OfflineRender::run (const Score& score, WavOutput& output, const ProgressCallback& progress,
                                           const std::atomic<bool>& stopRequested)
{
    const auto sampleRate = (double) options.sampleRate;
    const auto blockSize = options.blockSize;

    // Mono is the processor's own mono (each voice unpanned), not a fold-down of its stereo. AmbiX is the
    // processor's ambisonic output; binaural is its stereo output with the decoder Main gave it.
    juce::AudioProcessor::BusesLayout layout;
    const auto order = spatial::ambisonicOrderOf (options.space);

    if (order > 0)
        layout.outputBuses.add (juce::AudioChannelSet::ambisonic (order));
    else
        layout.outputBuses.add (options.numChannels == 1 ? juce::AudioChannelSet::mono()
                                                         : juce::AudioChannelSet::stereo());

    processor.setBusesLayout (layout);
    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    processor.seedVoiceNoise (options.seed);

    const auto numChannels = processor.getTotalNumOutputChannels();
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    const auto endSample = score.getEndSample();
    const auto tailEnd = getLongestLength (score, options);

    // The binaural decoder hears a note `latency` samples after it is played. The render runs that much
    // longer and drops as much from the start, so a note at t sounds at t in the file, as in every other mode
    // (where the latency is 0 and none of this changes anything).
    const auto latency = (juce::int64) juce::jmax (0, processor.getLatencySamples());
    const auto decoderRings = processor.getSpatialMode() == SpatialMode::binaural;
    const auto maxDecoderRing = (juce::int64) std::llround (maxDecoderRingSeconds * sampleRate);
    juce::int64 silentSince = -1;
    auto lastBlockSilent = false;

    // While an auto tail decays, the release time is the best guess of how much is left.
    const auto releaseSeconds = (double) processor.parameters.getRawParameterValue ("release")->load();
    const auto expectedEnd =
        options.autoTail ? endSample + Score::secondsToSamples (releaseSeconds, sampleRate) : tailEnd;

    const auto& events = score.getEvents();
    size_t nextEvent = 0;
    juce::int64 position = 0;
    voicesCut = 0;

    for (;;)
    {
        if (stopRequested.load())
            return Outcome::interrupted;

        if (position >= endSample)
        {
            // The auto tail never ends before the events on the score's last sample are played: a note struck
            // there under the sustain pedal sounds on in the tail.
            const auto allPlayed = nextEvent == events.size();

            if (options.autoTail && countSoundingVoices() == 0)
            {
                if (! decoderRings)
                {
                    if (allPlayed)
                        break;
                }
                else
                {
                    // The decoder still plays what it heard: its latency, then its filters ring out. (Its
                    // latency is more than a sample, so by then the last sample's events have been played.)
                    if (silentSince < 0)
                        silentSince = position;

                    const auto heardItAll = allPlayed && position >= silentSince + latency;

                    if ((heardItAll && lastBlockSilent) || position >= silentSince + latency + maxDecoderRing)
                        break;
                }
            }

            if (position >= tailEnd + latency)
            {
                if (options.autoTail)
                    voicesCut = countSoundingVoices();

                break;
            }
        }

        // A block never straddles the last event, nor (with a latency) the place where the last event lands in
        // the file, so everything up to it is kept as it is and only the tail after it may end early on the
        // sample where the last voice fell silent.
        auto blockEnd = position < endSample ? juce::jmin (endSample, position + blockSize)
                                             : juce::jmin (tailEnd + latency, position + blockSize);

        if (position < endSample + latency)
            blockEnd = juce::jmin (blockEnd, endSample + latency);

        const auto numSamples = (int) (blockEnd - position);

        midi.clear();

        for (; nextEvent < events.size() && events[nextEvent].sample < blockEnd; ++nextEvent)
            InOrderMidiFiller::add (midi, events[nextEvent].message, (int) (events[nextEvent].sample - position));

        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, numSamples);
        processor.processBlock (block, midi);

        // What the block holds from `skip` on lands in the file at position - latency + skip.
        const auto skip = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, latency - position);
        const auto trimmable = options.autoTail && position - latency >= endSample;

        if (decoderRings)
            lastBlockSilent = isSilent (block);

        if (skip < numSamples)
        {
            const juce::AudioBuffer<float> kept (block.getArrayOfWritePointers(), numChannels, skip, numSamples - skip);

            if (! output.write (kept, numSamples - skip, trimmable))
                return Outcome::writeFailed;
        }

        position = blockEnd;

        if (progress != nullptr)
            progress (position, juce::jmax (expectedEnd, position));
    }

    return Outcome::rendered;
}
