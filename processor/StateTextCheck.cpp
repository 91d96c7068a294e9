#include "processor/StateTextCheck.h"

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
        bool sawInstruction = false;
    };

    // Well-formed XML, but a processing instruction inside an element makes JUCE's reader loop for ever, and a
    // state never holds one (its XML declaration is not a processing instruction).
    void XMLCALL onProcessingInstruction (void* userData, const XML_Char*, const XML_Char*)
    {
        auto& check = *static_cast<Check*> (userData);
        check.sawInstruction = true;
        XML_StopParser (check.parser, XML_FALSE);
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

    const auto status = XML_Parse (parser.get(), text, (int) length, XML_TRUE);
    return status == XML_STATUS_OK && ! check.sawInstruction;
}
