// The state bytes: what the processor writes (framing, XML, defaults), what it reads back, what it refuses,
// and how it settles values that are missing, out of range or not numbers at all.
#include <gtest/gtest.h>

#include "engine/PatchFile.h"
#include "engine/StateTextCheck.h"
#include "state/ParameterTable.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

using namespace state_tests;

namespace
{
    constexpr std::uint8_t magicBytes[] { 0x56, 0x43, 0x32, 0x21 }; // "VC2!"
    // Four magic bytes and four length bytes; the text starts at this offset. With the final zero
    // byte, a complete state is nine bytes longer than its text.
    constexpr size_t headerSize = 8;

    // Builds the number by shifting, so the result does not depend on the machine's own byte
    // order. Each byte is widened first, as shifting a plain int by 24 could run into its sign
    // bit. The bytes 2C 01 00 00 give 300.
    std::uint32_t readLittleEndian32 (const std::uint8_t* bytes)
    {
        return (std::uint32_t) bytes[0] | ((std::uint32_t) bytes[1] << 8) | ((std::uint32_t) bytes[2] << 16)
               | ((std::uint32_t) bytes[3] << 24);
    }

    /** Frames text by hand: magic, the length field (the text's length unless given), the text, a zero byte. */
    // Frames raw text bytes, which need not be valid UTF-8.
    juce::MemoryBlock frameBytes (const std::string& textBytes,
                                  std::optional<std::uint32_t> lengthField = std::nullopt,
                                  bool finalZero = true,
                                  const std::uint8_t* magic = magicBytes)
    {
        // A given length field is written as it stands, even when it disagrees with the text; that
        // is how the cases below claim too much or too little.
        const auto length = lengthField.value_or ((std::uint32_t) textBytes.size());

        juce::MemoryBlock block;
        block.append (magic, 4);

        // Lowest byte first, the reverse of readLittleEndian32: 300 becomes 2C 01 00 00.
        const std::uint8_t lengthBytes[] { (std::uint8_t) (length & 0xff), (std::uint8_t) ((length >> 8) & 0xff),
                                           (std::uint8_t) ((length >> 16) & 0xff), (std::uint8_t) (length >> 24) };
        block.append (lengthBytes, 4);
        // Appended by size and not as a C string, so a zero byte inside the text would not cut it
        // short.
        block.append (textBytes.data(), textBytes.size());

        // The empty literal still holds its terminator, and that is the one zero byte appended.
        if (finalZero)
            block.append ("", 1);

        return block;
    }

    // Frames a juce::String as UTF-8, so the default length field counts bytes and not characters.
    juce::MemoryBlock frame (const juce::String& text,
                             std::optional<std::uint32_t> lengthField = std::nullopt,
                             bool finalZero = true,
                             const std::uint8_t* magic = magicBytes)
    {
        return frameBytes (text.toStdString(), lengthField, finalZero, magic);
    }

    // Wraps children in the declaration and root the processor itself writes, with a space and no
    // line break between the two. A case passes another rootTag to test how the root's name is
    // matched.
    juce::String patchText (const juce::String& children, const juce::String& rootTag = "PARAMETERS")
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + rootTag + ">" + children + "</" + rootTag + ">";
    }

    juce::MemoryBlock stateOf (OskelSynthAudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    // Compares within a quarter step, which absorbs float rounding but not a neighbouring step.
    // The ASSERT leaves only this helper: the remaining parameters are skipped, while the calling
    // test carries on.
    void expectPlainValues (const PlainValues& actual, const PlainValues& expected)
    {
        for (size_t i = 0; i < parameterTable.size(); ++i)
        {
            SCOPED_TRACE (parameterTable[i].id);
            ASSERT_TRUE (std::isfinite (actual[i]));
            EXPECT_NEAR (actual[i], expected[i], sameValueTolerance (parameterTable[i]));
        }
    }

    // Matches the id exactly, including case, and returns null for an unknown one. The pointer
    // leads into parameterTable itself, so subtracting the table's start gives the row's index.
    const ParameterRow* findRow (const juce::String& id)
    {
        for (auto& row : parameterTable)
            if (id == row.id)
                return &row;

        return nullptr;
    }

    // The id must be in the table, because a null row has no position to subtract from. For
    // "cutoff" the result is 9.
    size_t indexOf (const char* id)
    {
        return (size_t) (findRow (id) - parameterTable.data());
    }
}

//==============================================================================
TEST (StateBytes, FreshStateIsFramedSingleLineXmlHoldingTheDefaults)
{
    OskelSynthAudioProcessor processor;
    const auto state = stateOf (processor);
    const auto* bytes = static_cast<const std::uint8_t*> (state.getData());

    // An ASSERT, since the reads below need the header to be there. More than nine bytes also
    // means the text is not empty.
    ASSERT_GT (state.getSize(), headerSize + 1);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);

    const auto length = readLittleEndian32 (bytes + 4);
    // The length field counts the text alone, without the eight header bytes or the final zero: a
    // state of 100 bytes must say 91.
    EXPECT_EQ ((size_t) length, state.getSize() - 9);
    EXPECT_EQ (bytes[state.getSize() - 1], 0);

    // Built with an explicit length, so a zero byte inside the text would be kept and the search
    // below could find it.
    const std::string text (reinterpret_cast<const char*> (bytes) + headerSize, length);
    EXPECT_EQ (text.find ('\0'), std::string::npos);
    EXPECT_EQ (text.find ('\n'), std::string::npos);
    EXPECT_EQ (text.find ('\r'), std::string::npos);
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // "starts with" check.
    EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS", 0), 0u) << text;

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMETERS");
    EXPECT_EQ (xml->getNumAttributes(), 0);
    ASSERT_EQ (xml->getNumChildElements(), numParameters);

    // Counts how often each parameter appears. The number of children alone would not notice one
    // parameter written twice in place of another.
    std::array<int, numParameters> timesSeen {};

    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        ASSERT_EQ (child->getNumAttributes(), 2);
        EXPECT_EQ (child->getAttributeName (0), "id");
        EXPECT_EQ (child->getAttributeName (1), "value");

        const auto id = child->getStringAttribute ("id");
        SCOPED_TRACE (id);
        const auto* row = findRow (id);
        // Must stop here for an unknown id: the next line subtracts pointers and needs a row
        // inside the table.
        ASSERT_NE (row, nullptr);
        ++timesSeen[(size_t) (row - parameterTable.data())];

        // Written in full double precision: compare numbers, not texts.
        const auto value = child->getStringAttribute ("value");
        // The allowed characters leave out the comma and the letters of "nan" and "inf", so a
        // decimal comma or a non-number fails here.
        EXPECT_TRUE (value.containsOnly ("0123456789.-eE")) << value;
        // The tolerance grows with the default but never drops below one millionth: 0.004 for
        // cutoff's 4000, and 0.000001 for noise's 0.
        EXPECT_NEAR (value.getDoubleValue(), (double) row->defaultValue, 1.0e-6 * std::max (1.0f, std::abs (row->defaultValue)));
    }

    for (size_t i = 0; i < timesSeen.size(); ++i)
        EXPECT_EQ (timesSeen[i], 1) << parameterTable[i].id;
}

TEST (StateBytes, ChangedPatchRoundTripsIntoAFreshProcessor)
{
    OskelSynthAudioProcessor source;
    setPlainValues (source, distinctPatch);
    // Shows that the source really holds the patch. Had the settings not taken, two processors
    // full of defaults would agree and the round trip would prove nothing.
    expectPlainValues (readPlainValues (source), distinctPatch);

    const auto state = stateOf (source);

    OskelSynthAudioProcessor fresh;
    fresh.setStateInformation (state.getData(), (int) state.getSize());

    // Compared with what the source holds rather than with distinctPatch. Both sides have then
    // been through the same snapping, so the check can be nearly exact instead of a quarter step
    // wide.
    const auto sent = readPlainValues (source);
    const auto received = readPlainValues (fresh);

    for (size_t i = 0; i < parameterTable.size(); ++i)
        EXPECT_FLOAT_EQ (received[i], sent[i]) << parameterTable[i].id;
}

TEST (StateBytes, StateWithoutItsFinalZeroByteIsStillAccepted)
{
    OskelSynthAudioProcessor source;
    setPlainValues (source, distinctPatch);
    const auto state = stateOf (source);

    OskelSynthAudioProcessor fresh;
    // One byte less drops only the final zero; the length field still matches the text exactly.
    EXPECT_TRUE (fresh.applyStateBytes (state.getData(), (int) state.getSize() - 1));

    const auto sent = readPlainValues (source);
    const auto received = readPlainValues (fresh);

    for (size_t i = 0; i < parameterTable.size(); ++i)
        EXPECT_FLOAT_EQ (received[i], sent[i]) << parameterTable[i].id;
}

//==============================================================================
namespace
{
    // Bytes that applyStateBytes must refuse, with a name for the failure trace. Each case owns
    // its own copy of the bytes.
    struct RejectedCase
    {
        const char* name;
        juce::MemoryBlock bytes;
    };

    // Framed state bytes the state fuzzer stopped on: a mangled patch whose "&#xbc" reference is followed by a
    // zero byte, where JUCE's reader stepped over the end of the text.
    juce::MemoryBlock fuzzedStateWithCutReference()
    {
        // The adjacent literals join into one run of hex digits, two to a byte. Magic and length
        // are already among them, so this state does not go through frame.
        const char* hex = "56433221fc0000003c3f786d6c2076657273696f6e3d22312e302220656e636f3c504152414d45544552533e6469673d225554462d38"
                          "223f3e203c504152414d45544552533e3c504152414d2069643d226375746f6666222076616c75653d226e616e222f3e3c504152414d"
                          "2069643d226472697665222076616c75653d22696e66222f3e3c504152414d2069643d226761696e222076616c75653d222d32653339"
                          "222f3e5d3c504152414d2069643d22646574757370726561646e65223b76613f7565262378626300000008222f3e3c4f504152414d20"
                          "69643d2277617665666f726d222076616c75653d2237222f3e3cfeffffff504152414d2069643d22626f677573222076616c75653d22"
                          "33222f3e3c2f504152414d45544552533e00";
        juce::MemoryBlock bytes;
        bytes.loadFromHexString (hex);
        return bytes;
    }

    /** `depth` elements, each inside the one before: the root, then unknown children down to the given depth. */
    juce::String nestedText (int depth)
    {
        // The root counts as the first level, so only depth - 1 children are added: a depth of 3
        // gives the root and two nested elements. The cutoff element closes before the nesting
        // begins and gives the accepted case a value to check. Each added level costs seven bytes,
        // so 140,000 levels take about 980,000.
        return "<PARAMETERS><PARAM id=\"cutoff\" value=\"1234\"/>" + juce::String::repeatedString ("<a>", depth - 1)
             + juce::String::repeatedString ("</a>", depth - 1) + "</PARAMETERS>";
    }

    /** A valid state whose text is padded with a comment to exactly `size` bytes of state. */
    juce::MemoryBlock stateOfSize (size_t size)
    {
        const auto head = juce::String ("<PARAMETERS><PARAM id=\"cutoff\" value=\"1234\"/><!--");
        const auto tail = juce::String ("--></PARAMETERS>");
        // What remains after the header, the final zero and the fixed text. Head and tail are 49
        // and 16 plain ASCII characters, so a size of 1000 leaves 926 for padding. The size must
        // be at least 74, or this unsigned subtraction wraps round to a huge number.
        const auto padding = size - headerSize - 1 - (size_t) (head.length() + tail.length());
        return frame (head + juce::String::repeatedString ("x", (int) padding) + tail);
    }

    std::vector<RejectedCase> rejectedCases()
    {
        const auto text = patchText ("<PARAM id=\"cutoff\" value=\"1234\"/><PARAM id=\"gain\" value=\"-3\"/>");
        const auto length = (std::uint32_t) text.getNumBytesAsUTF8();
        // Differs from the real magic only in its last byte, so a check that stopped after three
        // would let it through.
        const std::uint8_t otherMagic[] { 0x56, 0x43, 0x32, 0x22 };

        // Cut down to the bare header: the magic is right and the length field promises text, but
        // none follows.
        auto eightBytes = frame (text);
        eightBytes.setSize (8);

        // The whole text is 126 characters long, so the first 63 end inside the first parameter's
        // id and the root is never closed. The case using it keeps the full length and leaves out
        // the final zero.
        const auto cutText = text.substring (0, text.length() / 2);

        // The cases move from broken framing to broken text, then to text JUCE's reader cannot
        // cope with, and end at the limits. Depth and size are each tried one past their limit
        // here and exactly at it in acceptedCases, so moving either limit check by one fails a
        // test. A length with its top bit set would be negative if read as a signed int.
        return {
            { "empty", {} },
            { "eight bytes", eightBytes },
            { "wrong magic", frame (text, std::nullopt, true, otherMagic) },
            { "length zero", frame (text, 0u) },
            { "length with its top bit set", frame (text, length | 0x80000000u) },
            { "text that is not XML", frame ("this is not a patch, just words") },
            { "another root tag", frame (patchText ("<PARAM id=\"cutoff\" value=\"1234\"/>", "FOO")) },
            { "length beyond the bytes, text cut inside the root", frame (cutText, length, false) },
            // Texts that JUCE's XML reader mishandles (reading past the text, or never returning).
            { "a multi-byte character cut off at the end", frameBytes ("<?\xf2-\xf2\xf2\xf2\xf2\xf2\xf2\xf2-?>", 14u, false) },
            { "a lone UTF-8 lead byte", frameBytes ("\xc3") },
            { "a surrogate encoded as UTF-8", frameBytes (patchText ("<PARAM id=\"cutoff\" value=\"1234\"/>").toStdString() + "\xed\xa0\x80") },
            { "a processing instruction inside the root", frame ("<PARAMETERS><?x?>a</PARAMETERS>") },
            { "an attribute given twice", frame (patchText ("<PARAM id=\"cutoff\" value=\"1234\" value=\"99\"/>")) },
            { "text ending in an unfinished character reference", frame ("<PARAMETERS>&#x") },
            { "a fuzzer's state whose character reference runs into a zero byte", fuzzedStateWithCutReference() },
            // Well-formed XML that JUCE's reader still gets wrong. It skips a document type declaration by
            // counting angle brackets, so the '>' in this entity value ends it early and it then loops for
            // ever on what it takes for a processing instruction inside the root (a 132-byte patch that hung
            // the app).
            { "a DOCTYPE whose entity value holds '>'",
              frame ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> "
                     "<!DOCTYPE PARAMETERS [<!ENTITY x \">><PARAMETERS><?p?>x</PARAMETERS>\">]><PARAMETERS/>") },
            { "a DOCTYPE whose entity gives a value",
              frame ("<!DOCTYPE PARAMETERS [ <!ENTITY b \"1\" > <!ENTITY a \"4&b;\" > ]>"
                     "<PARAMETERS><PARAM id=\"cutoff\" value=\"&a;\"/></PARAMETERS>") },
            // Every level is a recursion in JUCE's reader and the value tree: this many overflow the stack.
            { "elements nested 140,000 deep, under the size bound", frame (nestedText (140000)) },
            { "elements nested one level deeper than a state may", frame (nestedText (StateTextCheck::maxDepth + 1)) },
            { "a valid state one byte larger than a patch may be",
              stateOfSize ((size_t) PatchFile::maxSizeInBytes + 1) },
        };
    }
}

TEST (StateBytes, RejectedBytesChangeNothingAndReportRefusal)
{
    for (const auto& rejected : rejectedCases())
    {
        SCOPED_TRACE (rejected.name);

        OskelSynthAudioProcessor processor;
        // Starting away from the defaults makes both kinds of damage visible: a value taken from
        // the refused bytes, and a reset to defaults.
        setPlainValues (processor, distinctPatch);
        const auto before = readPlainValues (processor);

        // A real (non-null) pointer even for the empty case: only the size says there is nothing.
        const char spare = 0;
        const void* data = rejected.bytes.isEmpty() ? &spare : rejected.bytes.getData();

        EXPECT_FALSE (processor.applyStateBytes (data, (int) rejected.bytes.getSize()));

        const auto after = readPlainValues (processor);

        // Exact comparison, without the usual step tolerance: after a refusal the values must be
        // the very same floats.
        for (size_t i = 0; i < parameterTable.size(); ++i)
            EXPECT_EQ (after[i], before[i]) << parameterTable[i].id;
    }
}

//==============================================================================
namespace
{
    // Bytes that must be accepted although their form is unusual. Each sets cutoff alone, so one
    // number describes the whole expected patch.
    struct AcceptedCase
    {
        const char* name;
        juce::MemoryBlock bytes;
        float expectedCutoff;
    };

    std::vector<AcceptedCase> acceptedCases()
    {
        // The cutoffs used in this list all differ from the default 4000 and from the 777 in
        // distinctPatch, so the expected number can only have come from the text.
        const auto text = patchText ("<PARAM id=\"cutoff\" value=\"1234\"/>");
        const auto lowerCase = patchText ("<PARAM id=\"cutoff\" value=\"2345\"/>", "parameters");
        const auto length = (std::uint32_t) text.getNumBytesAsUTF8();

        // A length field may claim more than there is as long as the text itself is complete. With
        // one byte too many, the claimed text takes in the final zero. The character references
        // stand for the digits 1 and 3, which makes the value 1234. Inside CDATA the question
        // marks are plain text, whereas a real processing instruction in the root is refused.
        return {
            { "length beyond the bytes, complete text", frame (text, length + 1000u, false), 1234.0f },
            { "length beyond the bytes by one, final zero present", frame (text, length + 1u, true), 1234.0f },
            { "root tag in lower case", frame (lowerCase), 2345.0f },
            { "no declaration", frame ("<PARAMETERS><PARAM id=\"cutoff\" value=\"3456\"/></PARAMETERS>"), 3456.0f },
            { "character references in a value", frame (patchText ("<PARAM id=\"cutoff\" value=\"&#x31;2&#51;4\"/>")), 1234.0f },
            { "a comment and a CDATA note inside the root",
              frame (patchText ("<!-- my bass --><![CDATA[<?not an instruction?>]]><PARAM id=\"cutoff\" value=\"1234\"/>")), 1234.0f },
            { "unknown children nested as deep as a state may", frame (nestedText (StateTextCheck::maxDepth)), 1234.0f },
            { "a valid state exactly as large as a patch may be", stateOfSize ((size_t) PatchFile::maxSizeInBytes), 1234.0f },
        };
    }
}

TEST (StateBytes, AcceptedFramingsApplyTheParsedText)
{
    for (const auto& accepted : acceptedCases())
    {
        SCOPED_TRACE (accepted.name);

        OskelSynthAudioProcessor processor;
        setPlainValues (processor, distinctPatch);

        EXPECT_TRUE (processor.applyStateBytes (accepted.bytes.getData(), (int) accepted.bytes.getSize()));

        // Parameters the text does not name must go to their defaults, not keep what distinctPatch
        // had set: loading replaces the whole patch.
        auto expected = defaultValues();
        expected[indexOf ("cutoff")] = accepted.expectedCutoff;
        expectPlainValues (readPlainValues (processor), expected);
    }
}

TEST (StateBytes, SetStateInformationAppliesAcceptedBytesLikeApplyStateBytes)
{
    const auto bytes = frame (patchText ("<PARAM id=\"drive\" value=\"12.3\"/>"));

    OskelSynthAudioProcessor processor;
    setPlainValues (processor, distinctPatch);
    // This call returns nothing, so the values afterwards are the only evidence. Drive was 17.3
    // before and defaults to 2, so 12.3 must come from the bytes.
    processor.setStateInformation (bytes.getData(), (int) bytes.getSize());

    auto expected = defaultValues();
    expected[indexOf ("drive")] = 12.3f;
    expectPlainValues (readPlainValues (processor), expected);
}

//==============================================================================
namespace
{
    /** Children of a PARAMETERS root, and the one value that differs from the defaults afterwards. */
    struct ValueCase
    {
        const char* name;
        // Raw XML that patchText places inside the root, so it may hold several elements, loose
        // text or nothing.
        const char* children;
        // Must be an id from the table, since indexOf looks it up. Where a value counts as
        // missing, changedValue is simply that parameter's default.
        const char* changedId;
        float changedValue;
    };

    // A finite number outside the range is moved to the nearer end, while a missing, non-finite or
    // unreadable one becomes the default. So a cutoff of -5 gives 40, but "inf" gives 4000 and not
    // 20000. Snapping counts steps from the range's start: drive 12.34 is 123.4 steps of 0.1,
    // rounded to 123, which is 12.3. Ids are case-sensitive, so "Cutoff" does not overwrite
    // "cutoff".
    const ValueCase valueCases[] {
        { "only cutoff", R"(<PARAM id="cutoff" value="1234"/>)", "cutoff", 1234.0f },
        { "cutoff above its range ends at the top", R"(<PARAM id="cutoff" value="100000"/>)", "cutoff", 20000.0f },
        { "cutoff below its range ends at the bottom", R"(<PARAM id="cutoff" value="-5"/>)", "cutoff", 40.0f },
        { "cutoff between steps lands on whole hertz", R"(<PARAM id="cutoff" value="1234.4"/>)", "cutoff", 1234.0f },
        { "drive lands on tenths", R"(<PARAM id="drive" value="12.34"/>)", "drive", 12.3f },
        { "waveform index above the choices", R"(<PARAM id="waveform" value="7"/>)", "waveform", 2.0f },
        { "cutoff without a value takes its default", R"(<PARAM id="cutoff"/>)", "cutoff", 4000.0f },
        { "cutoff nan counts as missing", R"(<PARAM id="cutoff" value="nan"/>)", "cutoff", 4000.0f },
        { "cutoff inf counts as missing", R"(<PARAM id="cutoff" value="inf"/>)", "cutoff", 4000.0f },
        { "gain -inf counts as missing", R"(<PARAM id="gain" value="-inf"/>)", "gain", -8.0f },
        { "waveform2 nan counts as missing", R"(<PARAM id="waveform2" value="NaN"/>)", "waveform2", 2.0f },
        { "detune beyond double range counts as missing", R"(<PARAM id="detune" value="1e400"/>)", "detune", 7.0f },
        { "detune beyond double range, with its exponent's leading zeros", R"(<PARAM id="detune" value="1e+0000000000400"/>)",
          "detune", 7.0f },
        // An exponent too long for JUCE's number reader, which would overflow an int reading it.
        { "gain with an endless exponent counts as missing", R"(<PARAM id="gain" value="-127777771e397777777777777"/>)",
          "gain", -8.0f },
        { "cutoff with an endless negative exponent counts as missing", R"(<PARAM id="cutoff" value="5E-39777777777"/>)",
          "cutoff", 4000.0f },
        { "an exponent within reach is read", R"(<PARAM id="cutoff" value="1.234e+003"/>)", "cutoff", 1234.0f },
        { "unknown ids are ignored",
          R"(<PARAM id="bogus" value="3"/><PARAM id="cutoff" value="1234"/><PARAM id="Cutoff" value="99"/>)",
          "cutoff", 1234.0f },
        { "other attributes are ignored", R"(<PARAM id="cutoff" value="1234" unit="Hz" value2="5"/>)", "cutoff", 1234.0f },
        { "no children at all", "", "cutoff", 4000.0f },
        { "loose text beside the children is ignored", R"(a note<PARAM id="cutoff" value="1234"/>more)", "cutoff", 1234.0f },
        { "text inside a child is ignored", R"(<PARAM id="cutoff" value="1234">a note</PARAM>)", "cutoff", 1234.0f },
    };
}

TEST (StateBytes, MissingParametersTakeDefaultsAndValuesSettleInsideTheirRanges)
{
    for (const auto& valueCase : valueCases)
    {
        SCOPED_TRACE (valueCase.name);

        OskelSynthAudioProcessor processor;
        setPlainValues (processor, distinctPatch);

        const auto bytes = frame (patchText (valueCase.children));
        // Odd values do not make a state invalid: these bytes are accepted, and only the single
        // value is settled.
        EXPECT_TRUE (processor.applyStateBytes (bytes.getData(), (int) bytes.getSize()));

        auto expected = defaultValues();
        expected[indexOf (valueCase.changedId)] = valueCase.changedValue;
        expectPlainValues (readPlainValues (processor), expected);

        // Checks the normalised side too, for every parameter and not only the one named: hosts
        // see this number and it must stay within 0 to 1.
        for (auto* parameter : processor.getParameters())
        {
            EXPECT_TRUE (std::isfinite (parameter->getValue()));
            EXPECT_GE (parameter->getValue(), 0.0f);
            EXPECT_LE (parameter->getValue(), 1.0f);
        }
    }
}

TEST (StateBytes, NextSaveWritesTheSettledValueNotTheLoadedText)
{
    OskelSynthAudioProcessor processor;
    // One value beyond its range and one between steps, so text merely kept and written back would
    // differ from the settled numbers.
    const auto bytes = frame (patchText (R"(<PARAM id="cutoff" value="100000"/><PARAM id="drive" value="12.34"/>)"));
    ASSERT_TRUE (processor.applyStateBytes (bytes.getData(), (int) bytes.getSize()));

    const auto state = stateOf (processor);
    const auto* stateBytes = static_cast<const std::uint8_t*> (state.getData());
    // Takes the text's length from the header, which leaves the final zero byte out of the parsed
    // text.
    const auto xml = juce::parseXML (juce::String::fromUTF8 (reinterpret_cast<const char*> (stateBytes) + headerSize,
                                                             (int) readLittleEndian32 (stateBytes + 4)));
    ASSERT_NE (xml, nullptr);

    auto* cutoff = xml->getChildByAttribute ("id", "cutoff");
    auto* drive = xml->getChildByAttribute ("id", "drive");
    ASSERT_NE (cutoff, nullptr);
    ASSERT_NE (drive, nullptr);
    EXPECT_NEAR (cutoff->getDoubleAttribute ("value"), 20000.0, 0.25);
    // A quarter of drive's step. The loaded 12.34 is 0.04 away from 12.3, so writing it back
    // unsettled would fail.
    EXPECT_NEAR (drive->getDoubleAttribute ("value"), 12.3, 0.025);
}
