// Feeds arbitrary bytes to the state loader, the way a damaged patch file, a stray file picked in LOAD or a
// mangled settings entry would arrive, and checks what a player relies on:
//  - whatever the bytes, the processor still has its 17 parameters, each finite, inside its range and on
//    its step grid;
//  - bytes that cannot even be a state (too short, another magic, no text length) change nothing;
//  - the state the processor then saves is well framed and, loaded into a fresh processor, gives the same
//    17 values.
// Any violation, and any JUCE assertion on the way (but for a few in JUCE's own XML code, listed below),
// traps, so libFuzzer keeps the input.
//
// Each input starts from fresh processors, so a kept input replays on its own: state_fuzzer <file>.
#include "processor/OskelSynthAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace
{
    constexpr int numParameters = 17;

    // The factory patches the two processors start from: far from the defaults and from each other, so a
    // load that silently failed (values left as they were) can never pass for one that worked.
    constexpr int loaderStartPreset = 3;
    constexpr int mirrorStartPreset = 1;

    // The state framing: "VC2!", a 32-bit little-endian text length N, N bytes of text, a zero byte.
    constexpr std::uint32_t stateMagic = 0x21324356;
    constexpr std::size_t headerSize = 8;

    [[noreturn]] void fail (const juce::String& what)
    {
        std::fprintf (stderr, "state fuzzer: %s\n", what.toRawUTF8());
        __builtin_trap();
    }

    /** JUCE assertions that arbitrary text reaches inside JUCE's own XML code and that say nothing about
        ours: the parser reads tag and attribute names by looser rules than XmlElement's name check (a name
        may start with a digit, '-' or '.'), so it builds an element or attribute and then asserts on its
        name (lines 84 and 115); the value tree keeps the name, and saving it back asserts again (lines 78
        and 109). Release builds compile the checks out and nothing else happens. Every other assertion traps.
    */
    constexpr const char* toleratedAssertions[] = {
        "juce_XmlElement.cpp:78",  // attribute name from a value tree property, on save
        "juce_XmlElement.cpp:84",  // attribute name, in the parser
        "juce_XmlElement.cpp:109", // element name from a value tree type, on save
        "juce_XmlElement.cpp:115", // element name, in the parser
    };

    /** The fuzz build logs assertions even though it is optimised; one that fires is as bad as a crash.
        To look past an assertion (does a memory error hide behind it?), run with OSKEL_FUZZ_ASSERTIONS=print:
        they are then printed and the input goes on.
    */
    class TrapOnAssertion : public juce::Logger
    {
    public:
        void logMessage (const juce::String& message) override
        {
            if (! message.startsWith ("JUCE Assertion failure"))
                return;

            for (const auto* site : toleratedAssertions)
                if (message.endsWith (juce::String (" ") + site))
                    return;

            if (! onlyPrint)
                fail (message);

            std::fprintf (stderr, "state fuzzer: %s (going on)\n", message.toRawUTF8());
        }

    private:
        const bool onlyPrint = juce::SystemStats::getEnvironmentVariable ("OSKEL_FUZZ_ASSERTIONS", {}) == "print";
    };

    /** JUCE for the whole run (the parameter state's timer needs a message manager), shut down at exit. */
    class Runtime
    {
    public:
        Runtime()
        {
            juce::initialiseJuce_GUI();
            juce::Logger::setCurrentLogger (&logger);

            // A processor built and dropped here brings JUCE's lazily made statics (the timer thread, the
            // list of objects deleted at shutdown) to life before this object is complete, so at exit this
            // object is destroyed, and shuts JUCE down, while they still exist.
            OskelSynthAudioProcessor warmUp;
        }

        ~Runtime()
        {
            juce::shutdownJuce_GUI();
            juce::Logger::setCurrentLogger (nullptr);
        }

    private:
        TrapOnAssertion logger;
    };

    std::uint32_t readLittleEndian32 (const std::uint8_t* bytes)
    {
        return (std::uint32_t) bytes[0] | ((std::uint32_t) bytes[1] << 8) | ((std::uint32_t) bytes[2] << 16)
             | ((std::uint32_t) bytes[3] << 24);
    }

    /** True for bytes that the framing alone rules out: fewer than nine, another magic, or a text length
        that is 0 or has its top bit set. Such bytes must leave every parameter as it was.
    */
    bool framingRulesOut (const std::uint8_t* data, std::size_t size)
    {
        if (size <= headerSize)
            return true;

        const auto textLength = (std::int32_t) readLittleEndian32 (data + 4);
        return readLittleEndian32 (data) != stateMagic || textLength <= 0;
    }

    using PlainValues = std::array<float, numParameters>;

    juce::RangedAudioParameter& parameterAt (OskelSynthAudioProcessor& processor, int index)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);

        if (ranged == nullptr)
            fail ("parameter " + juce::String (index) + " has no range");

        return *ranged;
    }

    /** Checks count, range, grid and normalised value of every parameter, and returns the plain values. */
    PlainValues checkEveryParameter (OskelSynthAudioProcessor& processor, const char* which)
    {
        if (processor.getParameters().size() != numParameters)
            fail (juce::String (which) + ": " + juce::String (processor.getParameters().size()) + " parameters");

        PlainValues values {};

        for (int i = 0; i < numParameters; ++i)
        {
            auto& parameter = parameterAt (processor, i);
            const auto& range = parameter.getNormalisableRange();
            const auto plain = processor.parameters.getRawParameterValue (parameter.paramID)->load();
            const auto normalised = parameter.getValue();
            const auto where = juce::String (which) + ": " + parameter.paramID;

            if (! std::isfinite (plain) || plain < range.start || plain > range.end)
                fail (where + " holds " + juce::String (plain, 9));

            if (! std::isfinite (normalised) || normalised < 0.0f || normalised > 1.0f)
                fail (where + " normalised to " + juce::String (normalised, 9));

            // On the grid: a whole number of steps above the start, give or take float rounding.
            if (range.interval > 0.0f)
            {
                const auto steps = (plain - range.start) / range.interval;

                if (std::abs (steps - std::round (steps)) > 0.01f)
                    fail (where + " holds " + juce::String (plain, 9) + ", off its step grid");
            }

            values[(size_t) i] = plain;
        }

        return values;
    }

    /** The saved bytes must be a state as any loader expects it: magic, N = size - 9, a final zero byte. */
    void checkFraming (const juce::MemoryBlock& saved)
    {
        const auto* bytes = static_cast<const std::uint8_t*> (saved.getData());
        const auto size = saved.getSize();

        if (size <= headerSize + 1)
            fail ("saved state has only " + juce::String ((int) size) + " bytes");

        if (readLittleEndian32 (bytes) != stateMagic)
            fail ("saved state does not start with VC2!");

        if ((std::size_t) readLittleEndian32 (bytes + 4) != size - headerSize - 1)
            fail ("saved state's text length is not its size minus 9");

        if (bytes[size - 1] != 0)
            fail ("saved state does not end with a zero byte");
    }

    void checkSameValues (const PlainValues& expected, const PlainValues& actual, OskelSynthAudioProcessor& processor,
                          const char* what)
    {
        for (int i = 0; i < numParameters; ++i)
        {
            // Both sides sit on the same step of the grid; a hundredth of a step absorbs float rounding.
            auto& parameter = parameterAt (processor, i);
            const auto tolerance = parameter.getNormalisableRange().interval * 0.01f;
            const auto e = expected[(size_t) i];
            const auto a = actual[(size_t) i];

            if (! (std::abs (e - a) <= tolerance))
                fail (juce::String (what) + ": " + parameter.paramID + " was " + juce::String (e, 9) + ", is "
                      + juce::String (a, 9));
        }
    }
}

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static Runtime runtime;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return 0;

    OskelSynthAudioProcessor loader;
    loader.applyFactoryPreset (loaderStartPreset);
    const auto before = checkEveryParameter (loader, "loader before");

    loader.setStateInformation (data, (int) size);
    const auto loaded = checkEveryParameter (loader, "loader");

    if (framingRulesOut (data, size))
        checkSameValues (before, loaded, loader, "bytes that are no state changed a parameter");

    juce::MemoryBlock saved;
    loader.getStateInformation (saved);
    checkFraming (saved);

    OskelSynthAudioProcessor mirror;
    mirror.applyFactoryPreset (mirrorStartPreset);
    mirror.setStateInformation (saved.getData(), (int) saved.getSize());
    const auto reloaded = checkEveryParameter (mirror, "mirror");

    checkSameValues (loaded, reloaded, mirror, "saved state reloads differently");
    return 0;
}
