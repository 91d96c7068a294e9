#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** A patch as bytes: the XML of the 17 parameters, framed as JUCE's AudioProcessor::copyXmlToBinary frames it
    (a magic number, the text's length, then the text). These are the bytes a host saves in its session, a patch
    file holds and the app keeps in its settings; the plug-in's processor and the renderer's ParameterStore read
    them through the one gate below.
*/
namespace PatchState
{
    /** The root element's tag (compared without regard to case), the parameter tree's type. */
    inline constexpr const char* rootTag = "PARAMETERS";

    /** The framing's magic number, JUCE's own (juce_AudioProcessor.cpp); a state without it is not read. */
    inline constexpr juce::uint32 magicXmlNumber = 0x21324356;

    /** The state's XML, ready to be applied, or nullptr when the bytes are not a patch: larger than a patch file
        may be (PatchFile::maxSizeInBytes), not framed, text that is not well-formed XML (StateTextCheck), or a
        root element other than PARAMETERS. Cleaned on the way: a value that reads as NaN or infinity is taken
        out (its parameter then takes its default), and so is any text between elements.
    */
    std::unique_ptr<juce::XmlElement> read (const void* data, int sizeInBytes);
}
