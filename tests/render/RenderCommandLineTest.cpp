// The command line as the tool reads it: every option --help names is one the tool knows, the usage lines
// name every option the list below them describes, and a malformed option gets its own exact line.
#include <gtest/gtest.h>

#include "RenderToolSupport.h"

using namespace RenderToolSupport;

namespace
{
    /** An option's name as --help writes it: a dash or two, then a lowercase letter ("24-bit" is none). */
    bool isOptionName (const juce::String& token)
    {
        // Stripping the leading dashes and comparing lengths counts them: "--list-presets" is 14
        // characters and its name 12, so two dashes. Dashes inside the name stay.
        const auto name = token.trimCharactersAtStart ("-");
        const auto dashes = token.length() - name.length();
        // The emptiness check turns away a bare "--" before its first character is read. A token
        // that still carries a value, such as "--rate=7999", fails on the '='.
        return (dashes == 1 || dashes == 2) && name.isNotEmpty() && juce::CharacterFunctions::isLowerCase (name[0])
               && name.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789-");
    }

    // Names come back in order of first appearance and without repeats, so the size of the result
    // counts different names.
    juce::StringArray optionNamesIn (const juce::String& text)
    {
        juce::StringArray names;

        // Neighbouring delimiters leave empty tokens. They have no dashes, so isOptionName drops
        // them.
        for (const auto& token : juce::StringArray::fromTokens (text, " \n[]|,()", ""))
            if (isOptionName (token))
                names.addIfNotAlreadyThere (token);

        return names;
    }

    juce::String helpText()
    {
        const auto run = runTool ({ "--help" }, 0, 60.0, 10);
        // An ASSERT cannot be used in a function that returns a value, so after a failure here the
        // caller goes on with whatever text was printed.
        EXPECT_EQ (run.exitCode, 0) << run.err;
        return run.out;
    }
}

TEST (RenderCommandLine, EveryOptionHelpNamesIsOneTheToolKnows)
{
    const auto names = optionNamesIn (helpText());
    // Without a minimum, a help text that yielded no names would let the loop below pass without
    // testing anything.
    ASSERT_GE (names.size(), 18) << names.joinIntoString (" ");

    for (const auto& name : names)
    {
        SCOPED_TRACE (name);

        // Alone, each is a mode, a switch that then misses the MIDI file, or an option that misses its value;
        // never one the tool has not heard of.
        const auto run = runTool ({ name }, 0, 60.0, 10);
        // The exit code is not checked because it differs by option: --help alone ends with 0,
        // --quiet alone with 1.
        EXPECT_FALSE (run.timedOut);
        EXPECT_FALSE (run.err.contains ("unknown option")) << run.err;
    }
}

TEST (RenderCommandLine, UsageLinesNameEveryOptionTheListDescribes)
{
    const auto lines = juce::StringArray::fromLines (helpText());
    // Blank lines divide the help into a heading, the usage lines and the option list. A search
    // that finds none returns -1, and the two assertions below stop the test if the sections are
    // not where they should be.
    const auto usageStart = lines.indexOf ("", false, 1) + 1;
    const auto listStart = lines.indexOf ("", false, usageStart) + 1;
    const auto listEnd = lines.indexOf ("", false, listStart);
    ASSERT_TRUE (lines[usageStart].startsWith ("usage: ")) << lines[usageStart];
    ASSERT_GT (listEnd, listStart);

    juce::StringArray usageLines;
    usageLines.addArray (lines, usageStart, listStart - 1 - usageStart);
    const auto usageNames = optionNamesIn (usageLines.joinIntoString ("\n"));

    int described = 0;

    for (int i = listStart; i < listEnd; ++i)
    {
        // "  -o, --output FILE   the WAV file..." describes one option by its names; other lines go on.
        if (! lines[i].startsWith ("  -"))
            continue;

        juce::StringArray names;

        // "  -o, --output FILE" splits into "-o", "--output" and "FILE" with empty tokens between.
        // The empty ones are skipped, and "FILE" ends the names, so an option mentioned later in
        // the description is not counted as one of them.
        for (const auto& token : juce::StringArray::fromTokens (lines[i], " ,", ""))
        {
            if (token.isEmpty())
                continue;

            if (! isOptionName (token))
                break;

            names.add (token);
        }

        SCOPED_TRACE (lines[i]);
        ASSERT_FALSE (names.isEmpty());
        ++described;

        auto named = false;

        // One of the names is enough: a usage line that shows -o also covers --output.
        for (const auto& name : names)
            named = named || usageNames.contains (name);

        EXPECT_TRUE (named) << names.joinIntoString (", ") << " missing from the usage lines";
    }

    // This fails if the list changes its indentation and the loop skips its lines as
    // continuations.
    EXPECT_GE (described, 16);
}

// The files named in these cases are not created here, so exit code 1 rather than the 2 of an
// unreadable input also shows that the arguments are judged before a file is opened.
TEST (RenderCommandLine, MalformedOptionGetsItsExactLineAndExitCodeOne)
{
    struct Case
    {
        std::vector<juce::String> arguments;
        // The message without the program's prefix and the closing line break, which the
        // comparison adds.
        const char* line;
    };

    // clang-format off
    const Case cases[] {
        { { "--quiet=yes" },            "option --quiet takes no value" },
        { { "--list-presets=1" },       "option --list-presets takes no value" },
        { { "--rate=" },                "option --rate needs a value" },
        { { "in.mid", "-o" },           "option -o needs a value" },
        { { "in.mid", "--seed", "" },   "option --seed needs a value" },
        { { "-x" },                     "unknown option '-x' (try --help)" },
        { { "-o=out.wav" },             "unknown option '-o=out.wav' (try --help)" },
        { { "--rate=7999" },            "--rate must be a whole number of Hz from 8000 to 192000, not '7999'" },
        { { "--block", "8193" },        "--block must be a whole number of samples from 1 to 8192, not '8193'" },
        { { "--bits", "32" },           "--bits must be 16, 24 or 32f, not '32'" },
        { { "--channels", "0" },        "--channels must be 1 or 2, not '0'" },
        { { "--space", "ambix4" },      "--space must be stereo, binaural, ambix1, ambix2 or ambix3, not 'ambix4'" },
        { { "--tail", "3601" },         "--tail must be auto or a number of seconds from 0 to 3600, not '3601'" },
        { { "--seed", "1.5" },          "--seed must be a whole number, not '1.5'" },
        { { "--max-length", "-1" },     "--max-length must be a number of seconds above 0 and at most 604800 (a week), not '-1'" },
        { { "--set", "=3" },            "--set needs ID=VALUE, not '=3'" },
        { { "--set", "cutoff= 1k" },    "--set cutoff: ' 1k' is not a number" },
        { { "--patch", "a", "--preset", "b" }, "--patch and --preset cannot be used together" },
        { { "--channels", "1", "--space", "ambix1" },
          "--channels 1 cannot be used with --space ambix1, which writes 4 channels" },
        { { "--hrtf", "a.sofa" },       "--hrtf is only for --space binaural" },
        { { "a.mid", "b.mid" },         "one MIDI file at a time, not 'a.mid' and 'b.mid'" },
        { { "--quiet" },                "no MIDI file given (try --help)" },
        { { "in.mid" },                 "no output file given (-o OUTPUT.wav)" },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        // Arguments are passed on one by one, not as a joined string, so the empty value after
        // --seed and the space in "cutoff= 1k" reach the tool intact.
        juce::StringArray arguments;

        for (const auto& argument : c.arguments)
            arguments.add (argument);

        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto run = runTool (arguments, 0, 60.0, 10);
        EXPECT_FALSE (run.timedOut);
        EXPECT_EQ (run.exitCode, 1);
        // Comparing the whole of stderr also rules out a second message or a usage text after the
        // line.
        EXPECT_EQ (run.err, "oskelsynth-render: " + juce::String (c.line) + "\n");
        EXPECT_TRUE (run.out.isEmpty()) << run.out;
    }
}
