#pragma once

#include <cstddef>

/** The gate in front of JUCE's XML reader for state text (patch files, the app's settings and state files, a
    host's saved state). JUCE's reader is lenient and has read past the end of its text, or looped for ever, on
    text that is not XML at all, so a state's text reaches it only once expat, a strict and heavily fuzzed
    parser, has found it well-formed, and free of what JUCE's reader still mishandles in well-formed XML.
*/
namespace StateTextCheck
{
    /** The deepest element a state's text may hold. A state is two levels deep (PARAMETERS, then one PARAM
        per parameter); unknown children are kept by the loader, so a hand-edited or newer patch may nest a
        little further. JUCE's reader, the value tree and our own clean-up each recurse once per level, so
        text nested far deeper (a megabyte holds some 150,000 levels) would overflow the stack.
    */
    inline constexpr int maxDepth = 64;

    /** True when `text` (at most `length` bytes, ending early at a zero byte, where JUCE stops reading) is a
        well-formed UTF-8 XML document, whatever encoding it declares, with no processing instruction besides
        its XML declaration, no document type declaration and no element deeper than maxDepth.
    */
    bool isSafeToParse (const char* text, std::size_t length);
}
