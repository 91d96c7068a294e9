#include "engine/PatchState.h"

#include "engine/PatchFile.h"
#include "engine/StateTextCheck.h"

#include <cmath>

namespace
{
    // Checks the text of framed state bytes (magic, length, text) before JUCE's XML reader sees it: text that
    // is not well-formed XML is refused as not being a state at all. Bytes too short to hold a text are left
    // to the framing checks, which refuse them.
    bool isTextSafeToParse (const void* data, int sizeInBytes)
    {
        if (sizeInBytes <= 8)
            return true;

        const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
        const auto length = (size_t) juce::jlimit (0, sizeInBytes - 8, declaredLength);
        return StateTextCheck::isSafeToParse (static_cast<const char*> (data) + 8, length);
    }

    // The framing as AudioProcessor::getXmlFromBinary reads it (JUCE 8.0.6, juce_AudioProcessor.cpp), written
    // out here so the renderer reads states without the plug-in module: the text is the declared length or what
    // the bytes hold, whichever is shorter. StateBytesTest holds this and the processor's reading to the same
    // values for the same bytes.
    std::unique_ptr<juce::XmlElement> xmlFromFramedBytes (const void* data, int sizeInBytes)
    {
        if (sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != PatchState::magicXmlNumber)
            return nullptr;

        const auto textLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

        if (textLength <= 0)
            return nullptr;

        return juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (data) + 8,
                                                        juce::jmin (sizeInBytes - 8, textLength)));
    }

    // JUCE's number reader (CharacterFunctions::readDoubleValue, 8.0.6) gathers an exponent's digits into an int
    // and overflows it, which is undefined behaviour, on an exponent of ten digits or more ("1e39777777777").
    // No number a patch holds has an exponent past six significant digits, so text with one is no value: it is
    // looked at wherever an exponent could start, before any of JUCE's readers parses it.
    bool hasExponentTooLongToRead (const juce::String& text)
    {
        constexpr int maxExponentDigits = 6;

        for (auto e = text.indexOfAnyOf ("eE"); e >= 0; e = text.indexOfAnyOf ("eE", e + 1))
        {
            auto i = e + 1;

            if (text[i] == '+' || text[i] == '-')
                ++i;

            while (text[i] == '0')
                ++i;

            auto digits = 0;

            for (; juce::CharacterFunctions::isDigit (text[i]); ++i)
                if (++digits > maxExponentDigits)
                    return true;
        }

        return false;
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

namespace PatchState
{
    std::unique_ptr<juce::XmlElement> read (const void* data, int sizeInBytes)
    {
        // A host's saved session has no size of its own to check, unlike a patch file: the same bound holds for
        // both, so no state, from wherever it comes, makes the reader chew through megabytes of text.
        if (sizeInBytes > PatchFile::maxSizeInBytes || ! isTextSafeToParse (data, sizeInBytes))
            return nullptr;

        auto xml = xmlFromFramedBytes (data, sizeInBytes);

        // Compared without regard to case, but without XmlElement::hasTagName, which asserts on a case mismatch.
        if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (rootTag))
            return nullptr;

        // A value that reads as NaN or infinity would slip past the range clamp and reach the audio as NaN, and
        // one with an exponent too long for JUCE's reader cannot be read at all: such a value counts as missing,
        // so its parameter takes its default.
        for (auto* child : xml->getChildIterator())
            if (child->hasAttribute ("value")
                && (hasExponentTooLongToRead (child->getStringAttribute ("value"))
                    || ! std::isfinite (child->getDoubleAttribute ("value"))))
                child->removeAttribute ("value");

        removeTextElements (*xml);
        return xml;
    }
}
