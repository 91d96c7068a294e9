#pragma once

#include <cstddef>

/** The gate in front of JUCE's XML reader for state text (patch files, the app's settings and state files, a
    host's saved state). JUCE's reader is lenient and has read past the end of its text, or looped for ever, on
    text that is not XML at all, so a state's text reaches it only once expat, a strict and heavily fuzzed
    parser, has found it well-formed.
*/
namespace StateTextCheck
{
    /** True when `text` (at most `length` bytes, ending early at a zero byte, where JUCE stops reading) is a
        well-formed UTF-8 XML document, whatever encoding it declares, with no processing instruction besides
        its XML declaration.
    */
    bool isSafeToParse (const char* text, std::size_t length);
}
