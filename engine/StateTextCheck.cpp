#include "engine/StateTextCheck.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace
{
    struct ParserDeleter
    {
        void operator() (XML_Parser parser) const { XML_ParserFree (parser); }
    };

    struct Check
    {
        XML_Parser parser = nullptr;
        bool refused = false;
        int depth = 0;

        void refuse()
        {
            refused = true;
            XML_StopParser (parser, XML_FALSE);
        }
    };

    Check& checkOf (void* userData)
    {
        return *static_cast<Check*> (userData);
    }

    // Well-formed XML, but a processing instruction inside an element makes JUCE's reader loop for ever, and a
    // state never holds one (its XML declaration is not a processing instruction).
    void XMLCALL onProcessingInstruction (void* userData, const XML_Char*, const XML_Char*)
    {
        checkOf (userData).refuse();
    }

    // A state never has a document type declaration, and JUCE's reader gets them wrong: it skips one by
    // counting angle brackets, even inside quoted entity values, so a '>' there ends it early and the rest of
    // the entity is read as content (expat sees only an entity's text, JUCE a processing instruction); and it
    // expands entities that name each other until the stack overflows.
    void XMLCALL onDoctype (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        checkOf (userData).refuse();
    }

    void XMLCALL onElementStart (void* userData, const XML_Char*, const XML_Char**)
    {
        auto& check = checkOf (userData);

        if (++check.depth > StateTextCheck::maxDepth)
            check.refuse();
    }

    void XMLCALL onElementEnd (void* userData, const XML_Char*)
    {
        --checkOf (userData).depth;
    }
}

bool StateTextCheck::isSafeToParse (const char* text, std::size_t length)
{
    length = (std::size_t) (std::find (text, text + length, '\0') - text);

    if (length == 0 || length > (std::size_t) INT_MAX)
        return false;

    // JUCE reads every state as UTF-8, so expat must too, whatever the text's declaration says: a text
    // declaring Latin-1 could otherwise pass with bytes that are broken UTF-8.
    const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser (XML_ParserCreate ("UTF-8"));

    if (parser == nullptr)
        return false;

    Check check { parser.get() };
    XML_SetUserData (parser.get(), &check);
    XML_SetProcessingInstructionHandler (parser.get(), onProcessingInstruction);
    XML_SetStartDoctypeDeclHandler (parser.get(), onDoctype);
    XML_SetElementHandler (parser.get(), onElementStart, onElementEnd);

    const auto status = XML_Parse (parser.get(), text, (int) length, XML_TRUE);
    return status == XML_STATUS_OK && ! check.refused;
}
