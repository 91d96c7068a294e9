/*
 * Turns the program's arguments into a filled-in CommandLine or a single error message, and builds
 * the --help text. parseCommandLine walks the arguments once, left to right: findOption picks a
 * row of optionTable, and the row's apply function checks the value and stores it through a
 * Reading. Rules that involve several options wait until the walk is over, so the order of the
 * arguments does not affect them. The flags in Reading carry over what the stored values alone
 * cannot tell, namely whether an option was given or still has its default. The first error ends
 * the parse. helpText prints the same table, so a row added there is both parsed and described.
 */
#include "render/CommandLine.h"

#include "engine/ListenerSettings.h"

#include "spatial/BinauralDecoder.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <utility>

namespace
{
    /** A whole argument as an integer, or nothing: "48k", "1e3", "" and overflowing numbers are refused. */
    std::optional<juce::int64> readInteger (const juce::String& text)
    {
        // A named copy, because the end pointer below points into its characters and is compared
        // with its address.
        const auto utf8 = text.toStdString();

        // strtoll skips leading white space, so " 5" would pass without this test. An empty text
        // would pass as 0, since the end pointer would equal both the start and the end of the
        // string.
        if (utf8.empty() || std::isspace ((unsigned char) utf8.front()))
            return std::nullopt;

        // strtoll sets errno on overflow but does not clear it on success, so a value left by an
        // earlier call would look like a failure here.
        errno = 0;
        char* end = nullptr;
        const auto value = std::strtoll (utf8.c_str(), &end, 10);

        // The end pointer must have reached the end of the text: for "48k" it stops at the k, for
        // "1e3" at the e. Base 10 also means that "010" is ten and "0x10" is refused.
        if (errno != 0 || end != utf8.c_str() + utf8.size())
            return std::nullopt;

        return (juce::int64) value;
    }

    /** A whole argument as a finite number ("1200", "-3.5", "2e-3"), or nothing. */
    std::optional<double> readNumber (const juce::String& text)
    {
        const auto utf8 = text.toStdString();

        if (utf8.empty() || std::isspace ((unsigned char) utf8.front()))
            return std::nullopt;

        // errno is not consulted here, unlike in readInteger: an overflow shows in the value
        // itself, and a number too small to represent is accepted as strtod returns it.
        char* end = nullptr;
        const auto value = std::strtod (utf8.c_str(), &end);

        // strtod also reads "inf" and "nan", and returns infinity for "1e999". The isfinite test
        // refuses all three, so the range checks of the callers do not have to consider NaN, which
        // compares false with everything.
        if (end != utf8.c_str() + utf8.size() || ! std::isfinite (value))
            return std::nullopt;

        return value;
    }

    juce::File fileFromArgument (const juce::String& path)
    {
        // juce::File wants absolute paths; getChildFile keeps an absolute one as it is.
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    juce::String quoted (const juce::String& text)
    {
        return "'" + text + "'";
    }

    /** Both names lead to one existing file, whatever links lie on the way. */
    bool isSameFile (const juce::File& a, const juce::File& b)
    {
        // stat follows symbolic links, so a link and its target compare equal. Both calls must
        // succeed: an output that does not exist yet matches nothing. The device belongs to the
        // comparison because inode numbers are unique only within one file system.
        struct stat infoA, infoB;
        return ::stat (a.getFullPathName().toRawUTF8(), &infoA) == 0
               && ::stat (b.getFullPathName().toRawUTF8(), &infoB) == 0 && infoA.st_dev == infoB.st_dev
               && infoA.st_ino == infoB.st_ino;
    }

    /** The command line being read, and which options it has given so far (for the checks made at its end). */
    struct Reading
    {
        // Refers to the CommandLine inside parseCommandLine's result, so apply functions write
        // straight into what is returned; a Reading must not outlive it.
        CommandLine& options;
        bool outputGiven = false;
        // Needed because 2 is also the default: "--channels 2" conflicts with a four-channel
        // --space, while an untouched 2 is simply replaced.
        bool channelsGiven = false;
        bool spaceGiven = false;
        // Set for "0,0,0" as well, which could not be told from an untouched listener by its
        // angles.
        bool listenerGiven = false;
    };

    /**
        One option of the command line. The parser looks options up here and --help describes them from here,
        in this order: an option's names, its value and what it does are written down once. (Only the usage
        lines at the top of --help, which group and nest options, are written out by hand; the render tests
        hold them to this list.)

        An option takes a value when it has a placeholder: "--rate 44100" or "--rate=44100". Its apply reads
        the value into the command line and returns the one line that says what is wrong with it, or nothing.
    */
    struct Option
    {
        // Compared as a whole argument, so "-oFILE" is not split into an option and its value.
        const char* shortName;   // "-o", or nullptr
        const char* longName;    // "--output"
        const char* placeholder; // "FILE" in --help; nullptr when the option takes no value
        const char* help;        // its lines in --help; nullptr for --help and --version, which only the usage names
        // A plain function pointer, so the table's lambdas can capture nothing and reach the parse
        // only through Reading. An empty string means success; options without a placeholder are
        // called with an empty value.
        juce::String (*apply) (Reading&, const juce::String& value);
    };

    // The shared wording for a refused value: "--channels must be 1 or 2, not '3'".
    juce::String mustBe (const char* option, const juce::String& what, const juce::String& value)
    {
        return juce::String (option) + " must be " + what + ", not " + quoted (value);
    }

    /** "90,0,0" or "-30.5,10,0": exactly three finite numbers between commas, each as readNumber takes it. */
    std::optional<std::array<double, 3>> readThreeNumbers (const juce::String& text)
    {
        std::array<double, 3> numbers {};
        auto rest = text;

        for (size_t i = 0; i < numbers.size(); ++i)
        {
            // Comparing the two booleans catches both mistakes. "90,0" fails at the second number,
            // which has no comma though a third is due; "1,2,3,4" fails at the third, where "3,4"
            // still has one.
            const auto isLast = i + 1 == numbers.size();

            // Too few commas for the numbers still to come, or one more after the last.
            if (rest.containsChar (',') == isLast)
                return std::nullopt;

            // Without a comma this yields the whole rest, which is how the last number is read. An
            // empty field as in "1,,3", or a space after a comma as in "90, 0,0", is refused by
            // readNumber.
            const auto number = readNumber (rest.upToFirstOccurrenceOf (",", false, false));

            if (! number)
                return std::nullopt;

            numbers[i] = *number;
            rest = rest.fromFirstOccurrenceOf (",", false, false);
        }

        return numbers;
    }

    // clang-format off
    const Option optionTable[] {
        { "-h", "--help", nullptr, nullptr,
          [] (Reading& r, const juce::String&) { r.options.mode = CommandLine::Mode::help; return juce::String(); } },

        { nullptr, "--version", nullptr, nullptr,
          [] (Reading& r, const juce::String&) { r.options.mode = CommandLine::Mode::version; return juce::String(); } },

        { "-o", "--output", "FILE",
          "the WAV file; written beside itself first and moved into place when complete\n"
          "(through a symbolic link, into the file it names). A FIFO or a character\n"
          "device is written as a stream, and -o - writes to standard output; a\n"
          "stream's header gives the final sizes only with a fixed --tail",
          [] (Reading& r, const juce::String& value)
          {
              // "-" is standard output, as sox and ffmpeg have it; "./-" names a file called "-".
              r.options.toStandardOutput = value == "-";
              // Both fields are written each time, so the last -o wins completely: "-o a.wav -o -"
              // leaves no file behind, and "-o - -o a.wav" turns standard output off again.
              r.options.output = r.options.toStandardOutput ? juce::File() : fileFromArgument (value);
              r.outputGiven = true;
              return juce::String();
          } },

        { nullptr, "--patch", "FILE",
          "a patch saved by the app's SAVE, read exactly as LOAD reads it",
          [] (Reading& r, const juce::String& value)
          {
              // Only the path is resolved here; a file that is absent or is no patch raises no
              // error in the parser.
              r.options.patch = fileFromArgument (value);
              return juce::String();
          } },

        { nullptr, "--preset", "NAME",
          "a factory preset by name (any case) or index (see --list-presets)",
          [] (Reading& r, const juce::String& value)
          {
              // Kept as typed: whether it is a known name or index is not checked here.
              r.options.preset = value;
              return juce::String();
          } },

        { nullptr, "--set", "ID=VALUE",
          "a parameter in its own units, after the patch (see --list-params); repeatable",
          [] (Reading& r, const juce::String& value)
          {
              // Without an equals sign this is the whole value, so an id alone does not prove the
              // form is right; the next test looks for the sign as well.
              const auto id = value.upToFirstOccurrenceOf ("=", false, false).trim();

              if (! value.containsChar ('=') || id.isEmpty())
                  return "--set needs ID=VALUE, not " + quoted (value);

              // Trimmed because readNumber refuses leading white space, so "ID= 5" is accepted.
              // Everything after the first equals sign belongs to the number, so "ID=1=2" fails on
              // "1=2".
              const auto number = readNumber (value.fromFirstOccurrenceOf ("=", false, false).trim());

              if (! number)
                  return "--set " + id + ": " + quoted (value.fromFirstOccurrenceOf ("=", false, false))
                         + " is not a number";

              // Appended in the order given, duplicates included. The id is not compared with the
              // synth's parameters at this point.
              r.options.settings.push_back ({ id, *number });
              return juce::String();
          } },

        { nullptr, "--rate", "HZ",
          "sample rate, 8000 to 192000 (default 48000)",
          [] (Reading& r, const juce::String& value)
          {
              const auto rate = readInteger (value);

              if (! rate || *rate < CommandLine::minSampleRate || *rate > CommandLine::maxSampleRate)
                  return mustBe ("--rate", "a whole number of Hz from " + juce::String (CommandLine::minSampleRate)
                                               + " to " + juce::String (CommandLine::maxSampleRate), value);

              r.options.sampleRate = (int) *rate;
              return juce::String();
          } },

        { nullptr, "--block", "SAMPLES",
          "processing block, 1 to 8192 (default 512)",
          [] (Reading& r, const juce::String& value)
          {
              const auto block = readInteger (value);

              if (! block || *block < 1 || *block > CommandLine::maxBlockSize)
                  return mustBe ("--block", "a whole number of samples from 1 to "
                                                + juce::String (CommandLine::maxBlockSize), value);

              // Narrowed to int only after the range check on 64 bits: 4294967297 cast first would
              // become 1, a block size that passes.
              r.options.blockSize = (int) *block;
              return juce::String();
          } },

        { nullptr, "--bits", "16|24|32f",
          "16- or 24-bit integer (clipped at full scale) or 32-bit float (default 24)",
          [] (Reading& r, const juce::String& value)
          {
              // The exact comparison comes first because getIntValue is lenient and would read
              // "24x" as 24. A bare "32" is refused, since only "32f" says that the samples are
              // float.
              if (value == "16" || value == "24")
                  r.options.bitsPerSample = value.getIntValue();
              else if (value.equalsIgnoreCase ("32f"))
                  r.options.bitsPerSample = 32;
              else
                  return mustBe ("--bits", "16, 24 or 32f", value);

              return juce::String();
          } },

        { nullptr, "--channels", "1|2",
          "mono or stereo (default 2)",
          [] (Reading& r, const juce::String& value)
          {
              if (value != "1" && value != "2")
                  return mustBe ("--channels", "1 or 2", value);

              r.options.numChannels = value.getIntValue();
              r.channelsGiven = true;
              return juce::String();
          } },

        { nullptr, "--space", "NAME",
          "what the file carries (default stereo):\n"
          "stereo    the voices panned left to right, as the synth plays them\n"
          "binaural  two ears for headphones: each voice heard from its place around\n"
          "          the listener (in front, behind, above), through an HRTF\n"
          "ambix1, ambix2, ambix3\n"
          "          the sound field as AmbiX (ACN order, SN3D) of order 1, 2 or 3:\n"
          "          4, 9 or 16 channels, W first, for ambisonic mixers and decoders.\n"
          "          The listener sits at the orbit's centre facing into the screen.\n"
          "          The WAV is WAVE_FORMAT_EXTENSIBLE with channel mask 0: ambisonic\n"
          "          channels are not speaker feeds, so no speaker positions are named",
          [] (Reading& r, const juce::String& value)
          {
              if (! spatial::modeFromName (value, r.options.space))
                  return mustBe ("--space", "stereo, binaural, ambix1, ambix2 or ambix3", value);

              // The channel count is not adjusted yet, because a --channels may still follow;
              // parseCommandLine settles the two after its loop.
              r.spaceGiven = true;
              return juce::String();
          } },

        { nullptr, "--hrtf", "FILE.sofa",
          "with --space binaural: the head-related transfer functions to listen\n"
          "through (default: the listener's own, chosen in the headphones synth;\n"
          "without one /usr/share/libmysofa/default.sofa, the MIT KEMAR set)",
          [] (Reading& r, const juce::String& value)
          {
              r.options.hrtf = fileFromArgument (value);
              return juce::String();
          } },

        { nullptr, "--listener", "YAW,PITCH,ROLL",
          "with --space binaural: head turned left, nose up, right ear down, in degrees",
          [] (Reading& r, const juce::String& value)
          {
              const auto degrees = readThreeNumbers (value);

              if (! degrees)
                  return mustBe ("--listener", "three numbers of degrees (YAW,PITCH,ROLL)", value);

              // The angles have no range check: any finite number of degrees is stored as given.
              r.options.listenerYaw = (*degrees)[0];
              r.options.listenerPitch = (*degrees)[1];
              r.options.listenerRoll = (*degrees)[2];
              r.listenerGiven = true;
              return juce::String();
          } },

        { nullptr, "--mpe", "lower|upper|off",
          "the MPE zone for a file recorded without one (default off): lower takes\n"
          "channel 1 as the master channel and 2 to 16 as the notes' own, upper\n"
          "takes 16 and 15 down to 1. Each note then bends (48 semitones by default),\n"
          "swells and slides by its own channel. A file that sets its zones (an MPE\n"
          "Configuration Message, RPN 6) plays in those from where it sets them",
          [] (Reading& r, const juce::String& value)
          {
              // One of the sixteen MIDI channels is the zone's master, which leaves 15 for the
              // notes.
              constexpr int allMembers = 15;

              if (value != "lower" && value != "upper" && value != "off")
                  return mustBe ("--mpe", "lower, upper or off", value);

              // Each use writes both counts, so a repeated option replaces the zone instead of
              // adding a second: after "--mpe lower --mpe upper" the lower count is 0 and the
              // upper 15. "off" clears both.
              r.options.mpeLowerMembers = value == "lower" ? allMembers : 0;
              r.options.mpeUpperMembers = value == "upper" ? allMembers : 0;
              return juce::String();
          } },

        { nullptr, "--tail", "SECONDS|auto",
          "after the last MIDI event: a fixed time, or until every voice has died away\n"
          "(auto, the default; at most 60 s)",
          [] (Reading& r, const juce::String& value)
          {
              if (value.equalsIgnoreCase ("auto"))
              {
                  // tailSeconds keeps whatever it had, as in "--tail 5 --tail auto", so it means
                  // something only while autoTail is false.
                  r.options.autoTail = true;
                  return juce::String();
              }

              const auto seconds = readNumber (value);

              if (! seconds || *seconds < 0.0 || *seconds > CommandLine::maxTailSeconds)
                  return mustBe ("--tail", "auto or a number of seconds from 0 to "
                                               + juce::String ((int) CommandLine::maxTailSeconds), value);

              r.options.autoTail = false;
              r.options.tailSeconds = *seconds;
              return juce::String();
          } },

        { nullptr, "--seed", "N",
          "seed of the voices' noise; the same seed gives the same file (default 1)",
          [] (Reading& r, const juce::String& value)
          {
              const auto seed = readInteger (value);

              if (! seed)
                  return mustBe ("--seed", "a whole number", value);

              // Any 64-bit integer is accepted, negative ones and zero included.
              r.options.seed = *seed;
              return juce::String();
          } },

        { nullptr, "--max-length", "SECONDS",
          "refuse a MIDI file whose last event comes later than this: default 21600\n"
          "(six hours), at most 604800 (a week); the tail comes on top",
          [] (Reading& r, const juce::String& value)
          {
              const auto seconds = readNumber (value);

              // Zero is refused here, unlike for --tail, while fractions such as 0.5 are accepted.
              if (! seconds || *seconds <= 0.0 || *seconds > CommandLine::maxMaxLengthSeconds)
                  return mustBe ("--max-length", "a number of seconds above 0 and at most "
                                                     + juce::String ((int) CommandLine::maxMaxLengthSeconds)
                                                     + " (a week)", value);

              r.options.maxLengthSeconds = *seconds;
              return juce::String();
          } },

        { "-q", "--quiet", nullptr,
          "no progress bar and no summary line",
          [] (Reading& r, const juce::String&) { r.options.quiet = true; return juce::String(); } },

        { nullptr, "--list-params", nullptr,
          "the parameters: id, value, range, default, unit; with --patch, --preset or\n"
          "--set, the values they give",
          [] (Reading& r, const juce::String&) { r.options.mode = CommandLine::Mode::listParams; return juce::String(); } },

        { nullptr, "--list-presets", nullptr,
          "the factory presets' indices and names",
          [] (Reading& r, const juce::String&) { r.options.mode = CommandLine::Mode::listPresets; return juce::String(); } },
    };
    // clang-format on

    const Option* findOption (const juce::String& name)
    {
        // Names must match in full and in case; abbreviations such as "--out" are not found. The
        // returned pointer leads into the constant table, so it stays valid for the whole run.
        for (const auto& option : optionTable)
            if (name == option.longName || (option.shortName != nullptr && name == option.shortName))
                return &option;

        return nullptr;
    }
}

// Reads all arguments first, then checks how they fit together. A single-valued option given twice
// keeps its last value, while --set accumulates. Files are not opened here; at most their identity
// is compared, to keep the output from replacing an input.
ParsedCommandLine parseCommandLine (const juce::StringArray& arguments)
{
    ParsedCommandLine parsed;
    auto& options = parsed.commandLine;
    Reading reading { options };
    juce::StringArray inputs;
    bool optionsEnded = false;

    // Returns a copy of the result with the error set. The options read so far are still in it, so
    // a caller has to look at the error before using them.
    auto fail = [&parsed] (const juce::String& message)
    {
        parsed.error = message;
        return parsed;
    };

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        // A lone "-" counts as an input name here; after -o it is taken as that option's value
        // before it can reach this test. Once "--" has been seen, names that start with a dash are
        // inputs too.
        if (optionsEnded || ! argument.startsWith ("-") || argument == "-")
        {
            inputs.add (argument);
            continue;
        }

        if (argument == "--")
        {
            optionsEnded = true;
            continue;
        }

        // "--rate=44100" and "--rate 44100" are the same option.
        auto name = argument;
        juce::String value;
        bool hasInlineValue = false;

        // Only long options have this form. The split is at the first equals sign, so "--set=ID=5"
        // gives the name "--set" and the value "ID=5".
        if (argument.startsWith ("--") && argument.containsChar ('='))
        {
            name = argument.upToFirstOccurrenceOf ("=", false, false);
            value = argument.fromFirstOccurrenceOf ("=", false, false);
            hasInlineValue = true;
        }

        const auto* option = findOption (name);

        // Options without a value share this branch with unknown names. A known one passes through
        // with an empty value and is applied below.
        if (option == nullptr || option->placeholder == nullptr)
        {
            if (hasInlineValue)
                return fail ("option " + name + " takes no value");

            if (option == nullptr)
                return fail ("unknown option " + quoted (argument) + " (try --help)");
        }
        else
        {
            if (! hasInlineValue)
            {
                if (i + 1 >= arguments.size())
                    return fail ("option " + name + " needs a value");

                // Advances the loop's own index, so the value is not read again as an argument. It
                // may start with a dash, which lets "--listener -30,0,0" and "-o -" work.
                value = arguments[++i];
            }

            // Covers "--rate=" and an empty argument after "--rate" alike. The checks after the
            // loop depend on it: an empty preset there means that none was given.
            if (value.isEmpty())
                return fail ("option " + name + " needs a value");
        }

        if (const auto error = option->apply (reading, value); error.isNotEmpty())
            return fail (error);
    }

    if (options.patch != juce::File() && options.preset.isNotEmpty())
        return fail ("--patch and --preset cannot be used together");

    // Plain stereo is left out so that "--space stereo --channels 1" remains possible.
    if (reading.spaceGiven && options.space != SpatialMode::stereo)
    {
        // The space dictates the channel count: "--space ambix2" alone changes the default 2 to 9,
        // and together with "--channels 2" it is an error.
        const auto spaceChannels = spatial::numChannelsOf (options.space);

        if (reading.channelsGiven && options.numChannels != spaceChannels)
            return fail ("--channels " + juce::String (options.numChannels) + " cannot be used with --space "
                         + spatial::nameOf (options.space) + ", which writes " + juce::String (spaceChannels)
                         + " channels");

        options.numChannels = spaceChannels;
    }

    if (options.hrtf != juce::File() && options.space != SpatialMode::binaural)
        return fail ("--hrtf is only for --space binaural");

    // Even 0,0,0: only the two ears have a head to turn, so anywhere else the option is a mistake, not a no-op.
    if (reading.listenerGiven && options.space != SpatialMode::binaural)
        return fail ("--listener is only for --space binaural");

    // Help, version and the lists need no MIDI file or output, so the checks below do not apply to
    // them; the conflicts above are still reported. Each of these options sets the same mode, so
    // the last one given decides.
    if (options.mode != CommandLine::Mode::render)
        return parsed;

    if (inputs.isEmpty())
        return fail ("no MIDI file given (try --help)");

    if (inputs.size() > 1)
        return fail ("one MIDI file at a time, not " + quoted (inputs[0]) + " and " + quoted (inputs[1]));

    options.input = fileFromArgument (inputs[0]);

    // Tests the flag and not the file, because "-o -" leaves options.output empty on purpose.
    if (! reading.outputGiven)
        return fail ("no output file given (-o OUTPUT.wav)");

    // Standard output has no path that could be compared with the inputs.
    if (options.toStandardOutput)
        return parsed;

    // The same file by any name (a link to its folder, a hard link): the device and inode tell, not the path.
    const std::pair<juce::File, const char*> inputFiles[] {
        { options.input, "the MIDI file" },
        { options.patch, "the --patch file" },
        { options.space == SpatialMode::binaural && options.hrtf == juce::File() ? ListenerSettings::hrtfFile()
                                                                                  : options.hrtf,
          "the HRTF file" },
    };

    // Files that were not given are empty and skipped. The paths are compared as well as the
    // inodes, because isSameFile answers false while the file does not exist. For binaural output
    // without --hrtf, the file from ListenerSettings is protected too.
    for (const auto& [file, what] : inputFiles)
        if (file != juce::File() && (options.output == file || isSameFile (options.output, file)))
            return fail ("-o " + quoted (options.output.getFullPathName()) + " would overwrite " + what);

    return parsed;
}

juce::String helpText()
{
    // Where every option's description starts; an option too wide for the column has its own line.
    constexpr int descriptionColumn = 22;

    juce::String text (
        "Renders a Standard MIDI File through oskelsynth into a WAV file.\n"
        "\n"
        "usage: oskelsynth-render INPUT.mid -o OUTPUT.wav [--patch FILE.oskelpatch | --preset NAME]\n"
        "                         [--set ID=VALUE ...] [--rate 48000] [--block 512] [--bits 16|24|32f]\n"
        "                         [--channels 1|2] [--tail SECONDS|auto] [--seed N] [--max-length SECONDS]\n"
        "                         [--quiet] [--space stereo|binaural|ambix1|ambix2|ambix3 [--hrtf FILE.sofa]\n"
        "                         [--listener YAW,PITCH,ROLL]] [--mpe lower|upper|off]\n"
        "       oskelsynth-render --help | --version | --list-params | --list-presets\n"
        "\n");

    for (const auto& option : optionTable)
    {
        if (option.help == nullptr)
            continue;

        juce::String usage ("  ");

        if (option.shortName != nullptr)
            usage << option.shortName << ", ";

        usage << option.longName;

        if (option.placeholder != nullptr)
            usage << " " << option.placeholder;

        // "  -o, --output FILE" has 19 characters and shares its line with the description; "
        // --listener YAW,PITCH,ROLL" has 27 and stands alone. A width of exactly 22 also gets its
        // own line, since no space would be left before the description.
        if (usage.length() >= descriptionColumn)
        {
            text << usage << "\n";
            usage.clear();
        }

        const auto lines = juce::StringArray::fromLines (option.help);

        for (const auto& line : lines)
        {
            // Padding brings the text to the column whether usage holds the option or is empty, so
            // the first line and the later ones align.
            text << usage.paddedRight (' ', descriptionColumn) << line << "\n";
            // Cleared after the first line, so that the option is printed once and the lines that
            // follow get 22 spaces instead.
            usage.clear();
        }
    }

    return text
           + "\n"
             "Exit codes: 0 rendered, 1 usage error, 2 input error (MIDI file, patch, preset, parameter,\n"
             "HRTF file), 3 output error (nothing replaced), 129 hung up (SIGHUP), 130 interrupted (SIGINT or\n"
             "SIGTERM; nothing written).\n";
}
