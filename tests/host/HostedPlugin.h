#pragma once

// The synth as a host sees it: the VST3 and LV2 bundles built in this tree, loaded by path through JUCE's own
// hosting classes, exactly as a DAW built on JUCE would load them. Nothing of the synth is linked here: every
// call crosses the plug-in format's boundary. Each test runs once per format, from the table below.

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "reliability/OutputBound.h"

#include <cmath>
#include <memory>

// One step of JUCE's own message loop (the build allows no modal loops, so there is no runDispatchLoopUntil).
namespace juce::detail
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace host_tests
{
    /** What differs between the two formats as JUCE's hosting classes see them. */
    struct PluginFormatCase
    {
        const char* name;
        const char* bundlePath;
        // JUCE's LV2 host reports no tail and no parameter units (LV2 has no tail; JUCE leaves units "TODO").
        bool hostReportsTail;
        bool hostReportsUnits;
        // LV2 ports are fixed when the bundle is written: the stereo pair is the only layout.
        bool offersMono;
        // JUCE's LV2 UI tells hosts ui:noUserResize, so a host leaves its size alone.
        bool hostResizesEditor;
        // JUCE's VST3 host reads every parameter back from the plug-in while it restores a state. Its LV2 host
        // learns a restored value only from the plug-in's next processed block (see PluginStateRestoreTest).
        bool hostRereadsParametersOnRestore;
    };

    inline const PluginFormatCase formatCases[] {
        { "VST3", OSKEL_VST3_BUNDLE, true, true, true, true, true },
        { "LV2", OSKEL_LV2_BUNDLE, false, false, false, false, false },
    };

    // Test logs name the format, not the table row's bytes.
    inline void PrintTo (const PluginFormatCase& format, std::ostream* out)
    {
        *out << format.name;
    }

    inline std::string formatCaseName (const testing::TestParamInfo<PluginFormatCase>& info)
    {
        return info.param.name;
    }

    /** The synth's 17 parameters as a host lists them: display name, plain range, default and unit. */
    struct HostParameterRow
    {
        const char* id;
        const char* name;
        float start, end, defaultValue;
        const char* unit;
        bool isChoice;
    };

    // clang-format off
    inline const HostParameterRow parameterRows[] {
        { "waveform",  "Waveform",              0.0f,   2.0f,     0.0f,    "",   true },
        { "waveform2", "Oscillator 2 Waveform", 0.0f,   2.0f,     2.0f,    "",   true },
        { "oscMix",    "Oscillator Mix",        0.0f,   1.0f,     0.25f,   "",   false },
        { "detune",    "Oscillator 2 Detune",   -24.0f, 24.0f,    7.0f,    "st", false },
        { "noise",     "Noise Level",           0.0f,   1.0f,     0.0f,    "",   false },
        { "attack",    "Attack",                0.005f, 5.0f,     0.02f,   "s",  false },
        { "decay",     "Decay",                 0.005f, 5.0f,     0.25f,   "s",  false },
        { "sustain",   "Sustain",               0.0f,   1.0f,     0.7f,    "",   false },
        { "release",   "Release",               0.01f,  8.0f,     0.4f,    "s",  false },
        { "cutoff",    "Cutoff",                40.0f,  20000.0f, 4000.0f, "Hz", false },
        { "resonance", "Resonance",             0.1f,   1.0f,     0.2f,    "",   false },
        { "filterEnv", "Filter Envelope",       -1.0f,  1.0f,     0.35f,   "",   false },
        { "drive",     "Drive",                 0.0f,   24.0f,    2.0f,    "dB", false },
        { "spread",    "Orbit Spread",          0.0f,   1.0f,     0.75f,   "",   false },
        { "depth",     "Orbit Depth",           0.0f,   1.0f,     0.7f,    "",   false },
        { "motion",    "Orbit Motion",          0.0f,   1.0f,     0.25f,   "",   false },
        { "gain",      "Output",                -36.0f, 0.0f,     -8.0f,   "dB", false },
    };
    // clang-format on

    inline const char* choiceNames[] { "Saw", "Square", "Sine" };

    /** Loads one instance of the bundle of `format`, prepared for `sampleRate` and `blockSize`. */
    inline std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const PluginFormatCase& format,
                                                                  double sampleRate = 48000.0, int blockSize = 512)
    {
        juce::AudioPluginFormatManager formats;
        formats.addDefaultFormats();

        for (auto* pluginFormat : formats.getFormats())
        {
            if (pluginFormat->getName() != format.name)
                continue;

            juce::OwnedArray<juce::PluginDescription> found;
            pluginFormat->findAllTypesForFile (found, format.bundlePath);

            if (found.isEmpty())
            {
                ADD_FAILURE() << format.name << ": no plug-in found in " << format.bundlePath;
                return {};
            }

            juce::String error;
            auto instance = formats.createPluginInstance (*found[0], sampleRate, blockSize, error);

            if (instance == nullptr)
                ADD_FAILURE() << format.name << ": " << error;

            return instance;
        }

        ADD_FAILURE() << "JUCE was built without the " << format.name << " host";
        return {};
    }

    /** The host-side parameter whose display name is the row's (VST3 ids are hashes, LV2 ids full URIs). */
    inline juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const HostParameterRow& row)
    {
        for (auto* parameter : plugin.getParameters())
            if (parameter->getName (128) == row.name)
                return parameter;

        return nullptr;
    }

    inline juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const char* id)
    {
        for (auto& row : parameterRows)
            if (juce::String (row.id) == id)
                return findParameter (plugin, row);

        return nullptr;
    }

    /** Sets a parameter by its plain value, through the host's own text-to-value conversion. */
    inline void setPlainValue (juce::AudioPluginInstance& plugin, const char* id, float plainValue)
    {
        if (auto* parameter = findParameter (plugin, id))
            parameter->setValueNotifyingHost (parameter->getValueForText (juce::String (plainValue)));
        else
            ADD_FAILURE() << "no parameter " << id;
    }

    /** The plain value a host shows for a parameter, read back from its text. */
    inline float plainValueOf (juce::AudioProcessorParameter& parameter)
    {
        const auto text = parameter.getCurrentValueAsText();

        for (int i = 0; i < 3; ++i)
            if (text == choiceNames[i])
                return (float) i;

        return text.getFloatValue();
    }

    /** The patch bytes inside a host's saved state: the VST3 component's stream (before JUCE's private
        trailer, which carries the bypass flag), or the LV2 state property JUCE stores them under.
    */
    inline juce::MemoryBlock patchBytesInside (const juce::MemoryBlock& hostState, const juce::String& format)
    {
        juce::MemoryBlock patch;

        if (format == "VST3")
        {
            const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

            if (xml != nullptr)
                if (auto* component = xml->getChildByName ("IComponent"))
                    patch.fromBase64Encoding (component->getAllSubText().trim());

            // The component stream is the patch followed by JUCE's private trailer; the patch frames its length.
            if (patch.getSize() >= 8)
            {
                const auto length = juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (patch.getData(), 4));
                patch.setSize (juce::jmin (patch.getSize(), (size_t) length + 9));
            }
        }
        else
        {
            // Turtle: ... <urn:oskel:oskelsynth:StateString> "1234.base64text" ...
            const auto turtle = hostState.toString();
            const auto value = turtle.fromFirstOccurrenceOf (":StateString>", false, false)
                                   .fromFirstOccurrenceOf ("\"", false, false)
                                   .upToFirstOccurrenceOf ("\"", false, false);
            patch.fromBase64Encoding (value);
        }

        return patch;
    }

    /** Renders `numBlocks` blocks of `blockSize`, with `notes` struck at the start of the first block. */
    inline juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, int numBlocks, int blockSize,
                                            std::initializer_list<int> notes = {})
    {
        const auto numChannels = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
        juce::AudioBuffer<float> recording (numChannels, numBlocks * blockSize);
        juce::AudioBuffer<float> block (numChannels, blockSize);

        for (int b = 0; b < numBlocks; ++b)
        {
            juce::MidiBuffer midi;

            if (b == 0)
                for (auto note : notes)
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

            block.clear();
            plugin.processBlock (block, midi);

            for (int ch = 0; ch < numChannels; ++ch)
                recording.copyFrom (ch, b * blockSize, block, ch, 0, blockSize);
        }

        return recording;
    }

    /** Lets the message thread run for a while: window events, the editors' timers, the hosts' callbacks. */
    inline void pumpMessages (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

        while (juce::Time::getMillisecondCounter() < end)
            if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    }

    /** Every sample finite and within the bound that sixteen voices can reach. */
    inline void expectFiniteAndBounded (const juce::AudioBuffer<float>& audio)
    {
        const auto bound = outputBound::forVoices (16);

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                const auto sample = audio.getSample (ch, i);

                if (! std::isfinite (sample) || std::abs (sample) > bound)
                {
                    ADD_FAILURE() << "sample " << i << " of channel " << ch << " is " << sample;
                    return;
                }
            }
    }
}
