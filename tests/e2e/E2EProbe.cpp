// Measuring tool for the end-to-end test of the standalone app. It reads what the test recorded and saved,
// so the shell script never has to parse audio or JUCE's formats itself.
//
//   E2EProbe analyse <file.wav> <startSeconds> <endSeconds>
//       prints "rmsLeft rmsRight dominantHz" for that stretch of the recording
//   E2EProbe onsets <file.wav>
//       prints the times in seconds where notes start (the signal rising above -60 dBFS after a quarter
//       second of silence), so the script can line its clock up with the recording's
//   E2EProbe state <file>
//       checks the file holds valid state bytes and prints one "id value" line per parameter
//   E2EProbe settings-state <oskelsynth.settings>
//       decodes the app's saved "filterState" and prints the parameters the same way
//   E2EProbe encoded-state <id> <value> [<id> <value> ...]
//       prints a "filterState" value (a base-64 memory block) for a default patch with those changes
//   E2EProbe find-colour <file.png> <x> <y> <w> <h>
//       prints the centre "x y count" of the orb-coloured pixels in that rectangle (a violet core, the
//       colour of notes 48 and 60)
#include "processor/OskelSynthAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <iostream>

namespace
{
    int fail (const juce::String& message)
    {
        std::cerr << "E2EProbe: " << message << std::endl;
        return 1;
    }

    double rms (const float* samples, int count)
    {
        double sum = 0.0;

        for (int i = 0; i < count; ++i)
            sum += (double) samples[i] * samples[i];

        return count > 0 ? std::sqrt (sum / count) : 0.0;
    }

    // Strongest spectral peak between 40 Hz and 4 kHz of the two channels summed, refined by a parabola
    // through the log magnitudes of the peak bin and its neighbours.
    double dominantFrequency (const juce::AudioBuffer<float>& audio, double sampleRate)
    {
        constexpr int fftOrder = 16;
        constexpr int fftSize = 1 << fftOrder;

        std::vector<float> data ((size_t) fftSize * 2, 0.0f);
        const auto count = juce::jmin (audio.getNumSamples(), fftSize);
        juce::dsp::WindowingFunction<float> window ((size_t) count, juce::dsp::WindowingFunction<float>::hann, false);

        for (int i = 0; i < count; ++i)
            for (int channel = 0; channel < audio.getNumChannels(); ++channel)
                data[(size_t) i] += audio.getSample (channel, i);

        window.multiplyWithWindowingTable (data.data(), (size_t) count);
        juce::dsp::FFT (fftOrder).performFrequencyOnlyForwardTransform (data.data());

        const auto binHz = sampleRate / fftSize;
        const auto firstBin = (int) std::ceil (40.0 / binHz);
        const auto lastBin = (int) std::floor (4000.0 / binHz);
        auto best = firstBin;

        for (int bin = firstBin; bin <= lastBin; ++bin)
            if (data[(size_t) bin] > data[(size_t) best])
                best = bin;

        const auto a = std::log (data[(size_t) best - 1] + 1e-12);
        const auto b = std::log (data[(size_t) best] + 1e-12);
        const auto c = std::log (data[(size_t) best + 1] + 1e-12);
        const auto denominator = a - 2.0 * b + c;
        const auto offset = std::abs (denominator) > 1e-12 ? 0.5 * (a - c) / denominator : 0.0;
        return (best + offset) * binHz;
    }

    int analyse (const juce::File& file, double start, double end)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            return fail ("cannot read " + file.getFullPathName());

        const auto first = (juce::int64) (start * reader->sampleRate);
        const auto last = juce::jmin ((juce::int64) (end * reader->sampleRate), reader->lengthInSamples);

        if (first < 0 || last <= first || reader->numChannels < 2)
            return fail ("the stretch " + juce::String (start) + " to " + juce::String (end) + " s is not in the recording");

        juce::AudioBuffer<float> audio (2, (int) (last - first));
        reader->read (&audio, 0, audio.getNumSamples(), first, true, true);

        std::cout << rms (audio.getReadPointer (0), audio.getNumSamples()) << ' '
                  << rms (audio.getReadPointer (1), audio.getNumSamples()) << ' '
                  << dominantFrequency (audio, reader->sampleRate) << std::endl;
        return 0;
    }

    int onsets (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            return fail ("cannot read " + file.getFullPathName());

        // A note starts where the signal rises above -60 dBFS after at least a quarter second below it.
        constexpr float threshold = 0.001f;
        constexpr int chunk = 4096;
        const auto quietNeeded = (juce::int64) (0.25 * reader->sampleRate);
        juce::AudioBuffer<float> audio ((int) reader->numChannels, chunk);
        juce::int64 quietSince = 0;
        auto quiet = true;
        auto found = 0;

        for (juce::int64 start = 0; start < reader->lengthInSamples; start += chunk)
        {
            reader->read (&audio, 0, chunk, start, true, true);

            for (int i = 0; i < chunk; ++i)
            {
                auto loud = false;

                for (int channel = 0; channel < audio.getNumChannels(); ++channel)
                    loud = loud || std::abs (audio.getSample (channel, i)) > threshold;

                const auto position = start + i;

                if (loud && quiet && position - quietSince >= quietNeeded)
                {
                    std::cout << (found++ > 0 ? " " : "") << (double) position / reader->sampleRate;
                }

                if (loud)
                    quiet = false;
                else if (! quiet)
                {
                    quiet = true;
                    quietSince = position;
                }
            }
        }

        std::cout << std::endl;
        return 0;
    }

    int printState (const juce::MemoryBlock& bytes)
    {
        const auto* data = static_cast<const juce::uint8*> (bytes.getData());
        const auto size = bytes.getSize();

        if (size < 9 || juce::ByteOrder::littleEndianInt (data) != 0x21324356
            || juce::ByteOrder::littleEndianInt (data + 4) != size - 9 || data[size - 1] != 0)
            return fail ("not state bytes (magic, length or final zero wrong)");

        OskelSynthAudioProcessor processor;

        if (! processor.applyStateBytes (bytes.getData(), (int) size))
            return fail ("the processor rejects these state bytes");

        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                std::cout << ranged->getParameterID() << ' ' << ranged->convertFrom0to1 (ranged->getValue()) << std::endl;

        return 0;
    }

    int settingsState (const juce::File& settingsFile)
    {
        juce::PropertiesFile::Options options;
        juce::PropertiesFile settings (settingsFile, options);
        const auto encoded = settings.getValue ("filterState");

        if (encoded.isEmpty())
            return fail ("no filterState in " + settingsFile.getFullPathName());

        juce::MemoryBlock bytes;

        if (! bytes.fromBase64Encoding (encoded))
            return fail ("filterState is not a base-64 memory block");

        return printState (bytes);
    }

    int encodedState (const juce::StringArray& changes)
    {
        OskelSynthAudioProcessor processor;

        for (int i = 0; i + 1 < changes.size(); i += 2)
        {
            auto* parameter = processor.parameters.getParameter (changes[i]);

            if (parameter == nullptr)
                return fail ("no parameter " + changes[i]);

            parameter->setValueNotifyingHost (parameter->convertTo0to1 (changes[i + 1].getFloatValue()));
        }

        juce::MemoryBlock bytes;
        processor.getStateInformation (bytes);
        std::cout << bytes.toBase64Encoding() << std::endl;
        return 0;
    }

    int findColour (const juce::File& file, juce::Rectangle<int> area)
    {
        const auto image = juce::ImageFileFormat::loadFrom (file);

        if (! image.isValid())
            return fail ("cannot read " + file.getFullPathName());

        // Notes 48 and 60 share a hue of about 265 degrees: blue well above green, red between them.
        // Against the dark panel even the farthest core (55 % opaque) keeps that shape; the glow does not.
        double sumX = 0.0, sumY = 0.0;
        int count = 0;
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

        for (auto y = juce::jmax (0, area.getY()); y < juce::jmin (image.getHeight(), area.getBottom()); ++y)
        {
            for (auto x = juce::jmax (0, area.getX()); x < juce::jmin (image.getWidth(), area.getRight()); ++x)
            {
                const auto colour = pixels.getPixelColour (x, y);
                const int r = colour.getRed(), g = colour.getGreen(), b = colour.getBlue();

                if (b > 130 && b > g + 60 && r > g + 15)
                {
                    sumX += x;
                    sumY += y;
                    ++count;
                }
            }
        }

        if (count == 0)
            return fail ("no orb colour in the area");

        std::cout << juce::roundToInt (sumX / count) << ' ' << juce::roundToInt (sumY / count) << ' ' << count << std::endl;
        return 0;
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::StringArray args (argv + 1, argc - 1);
    const auto command = args[0];

    if (command == "analyse" && args.size() == 4)
        return analyse (juce::File (args[1]), args[2].getDoubleValue(), args[3].getDoubleValue());

    if (command == "onsets" && args.size() == 2)
        return onsets (juce::File (args[1]));

    if (command == "state" && args.size() == 2)
    {
        juce::MemoryBlock bytes;

        if (! juce::File (args[1]).loadFileAsData (bytes))
            return fail ("cannot read " + args[1]);

        return printState (bytes);
    }

    if (command == "settings-state" && args.size() == 2)
        return settingsState (juce::File (args[1]));

    if (command == "encoded-state" && args.size() % 2 == 1)
        return encodedState (juce::StringArray (args.strings.begin() + 1, args.size() - 1));

    if (command == "find-colour" && args.size() == 6)
        return findColour (juce::File (args[1]),
                           { args[2].getIntValue(), args[3].getIntValue(), args[4].getIntValue(), args[5].getIntValue() });

    return fail ("usage: E2EProbe analyse <wav> <start> <end> | state <file> | settings-state <settings> "
                 "| encoded-state <id> <value>... | find-colour <png> <x> <y> <w> <h>");
}
