// Feeds arbitrary bytes to the state loader, the way a damaged patch file, a stray file picked in LOAD, a
// mangled settings entry or a host's damaged session would arrive, and checks what a player relies on:
//  - whatever the bytes, the patch still has its 17 parameters, each finite, inside its range and on its step
//    grid;
//  - bytes that cannot even be a state (too short, another magic, no text length) change nothing;
//  - bytes that are a state give one patch, whatever patch they are loaded over.
// The loader is the engine's (PatchState and ParameterStore), which reads every state through the same gate and
// the same XML and value-tree code as the plug-in's processor, and keeps the same values (ParameterStoreTest),
// so the fuzz build needs none of JUCE's window or plug-in modules. Any violation, and any JUCE assertion on
// the way (but for a few in JUCE's own XML code, listed below), traps, so libFuzzer keeps the input.
//
// Each input starts from fresh patches, so a kept input replays on its own: state_fuzzer <file>.
#include "engine/ParameterStore.h"
#include "engine/Patches.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>

namespace
{
    constexpr int numParameters = 17;

    // The factory patches the two loaders start from: far from the defaults and from each other, so a load
    // that silently failed (values left as they were) can never pass for one that worked.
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
        name (lines 84 and 115). Release builds compile the checks out and nothing else happens. Every other
        assertion traps.
    */
    constexpr const char* toleratedAssertions[] = {
        "juce_XmlElement.cpp:84",  // attribute name, in the parser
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

    /** The assertion logger for the whole run. */
    class Runtime
    {
    public:
        Runtime() { juce::Logger::setCurrentLogger (&logger); }
        ~Runtime() { juce::Logger::setCurrentLogger (nullptr); }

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

    /** A patch loaded from a factory preset, as the loaders start. */
    std::unique_ptr<ParameterStore> startingFrom (int preset)
    {
        auto store = std::make_unique<ParameterStore>();
        Patches::applyFactoryPreset (preset, [&store] (Parameter p, float value) { store->set (p, value); });
        return store;
    }

    /** Checks range and grid of every parameter, and returns the plain values. */
    PlainValues checkEveryParameter (const ParameterStore& store, const char* which)
    {
        static_assert (parameter::count == numParameters);
        PlainValues values {};

        for (auto p : parameter::all)
        {
            const auto range = ParameterStore::rangeOf (p);
            const auto plain = store.get (p);
            const auto where = juce::String (which) + ": " + parameter::idOf (p);

            if (! std::isfinite (plain) || plain < range.start || plain > range.end)
                fail (where + " holds " + juce::String (plain, 9));

            // On the grid: a whole number of steps above the start, give or take float rounding.
            if (range.interval > 0.0f)
            {
                const auto steps = (plain - range.start) / range.interval;

                if (std::abs (steps - std::round (steps)) > 0.01f)
                    fail (where + " holds " + juce::String (plain, 9) + ", off its step grid");
            }

            values[(size_t) p] = plain;
        }

        return values;
    }

    void checkSameValues (const PlainValues& expected, const PlainValues& actual, const char* what)
    {
        for (auto p : parameter::all)
        {
            // Both sides sit on the same step of the grid; a hundredth of a step absorbs float rounding.
            const auto tolerance = ParameterStore::rangeOf (p).interval * 0.01f;
            const auto e = expected[(size_t) p];
            const auto a = actual[(size_t) p];

            if (! (std::abs (e - a) <= tolerance))
                fail (juce::String (what) + ": " + parameter::idOf (p) + " was " + juce::String (e, 9) + ", is "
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

    auto loader = startingFrom (loaderStartPreset);
    const auto before = checkEveryParameter (*loader, "loader before");

    const auto accepted = loader->applyStateBytes (data, (int) size);
    const auto loaded = checkEveryParameter (*loader, "loader");

    if (framingRulesOut (data, size) && accepted)
        fail ("bytes that are no state were accepted");

    if (! accepted)
    {
        checkSameValues (before, loaded, "refused bytes changed a parameter");
        return 0;
    }

    // The same state over another patch: the same patch again.
    auto mirror = startingFrom (mirrorStartPreset);

    if (! mirror->applyStateBytes (data, (int) size))
        fail ("bytes accepted once were refused the second time");

    checkSameValues (loaded, checkEveryParameter (*mirror, "mirror"), "the state loads differently over another patch");
    return 0;
}
