#pragma once

// A patch's bytes written here, not by the synth: the parameters' XML as the plug-in saves it, framed as JUCE's
// AudioProcessor::copyXmlToBinary frames a state (a magic number, the text's length, the text, a zero byte). The
// engine's tests write patch files with it without the plug-in's processor.

#include "engine/Patches.h"

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace patch_bytes
{
    using Values = std::vector<std::pair<juce::String, float>>;

    inline juce::MemoryBlock frame (const juce::String& text)
    {
        juce::MemoryBlock bytes;
        juce::MemoryOutputStream out (bytes, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) text.getNumBytesAsUTF8());
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        out.writeByte (0);
        out.flush();
        return bytes;
    }

    /** A PARAMETERS element with one PARAM (id, value) per entry, in order. */
    inline juce::MemoryBlock of (const Values& values)
    {
        juce::XmlElement xml ("PARAMETERS");

        for (const auto& [id, value] : values)
        {
            auto* param = xml.createNewChildElement ("PARAM");
            param->setAttribute ("id", id);
            param->setAttribute ("value", value);
        }

        return frame (xml.toString (juce::XmlElement::TextFormat().singleLine()));
    }

    /** A factory preset's values as a patch. */
    inline juce::MemoryBlock ofPreset (int index)
    {
        Values values;

        for (auto p : parameter::all)
            values.emplace_back (parameter::idOf (p), Patches::factoryPresets[index].valueOf (p));

        return of (values);
    }
}
