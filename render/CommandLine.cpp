#include "render/CommandLine.h"

#include "processor/ListenerSettings.h"

#include "spatial/BinauralDecoder.h"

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
        const auto utf8 = text.toStdString();

        if (utf8.empty() || std::isspace ((unsigned char) utf8.front()))
            return std::nullopt;

        errno = 0;
        char* end = nullptr;
        const auto value = std::strtoll (utf8.c_str(), &end, 10);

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

        char* end = nullptr;
        const auto value = std::strtod (utf8.c_str(), &end);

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
        struct stat infoA, infoB;
        return ::stat (a.getFullPathName().toRawUTF8(), &infoA) == 0
               && ::stat (b.getFullPathName().toRawUTF8(), &infoB) == 0 && infoA.st_dev == infoB.st_dev
               && infoA.st_ino == infoB.st_ino;
    }
}

ParsedCommandLine parseCommandLine (const juce::StringArray& arguments)
{
    ParsedCommandLine parsed;
    auto& options = parsed.commandLine;
    juce::StringArray inputs;
    bool outputGiven = false;
    bool channelsGiven = false;
    bool spaceGiven = false;
    bool optionsEnded = false;

    auto fail = [&parsed] (const juce::String& message)
    {
        parsed.error = message;
        return parsed;
    };

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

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

        if (argument.startsWith ("--") && argument.containsChar ('='))
        {
            name = argument.upToFirstOccurrenceOf ("=", false, false);
            value = argument.fromFirstOccurrenceOf ("=", false, false);
            hasInlineValue = true;
        }

        const auto takesValue = juce::StringArray { "-o",      "--output", "--patch",    "--preset", "--set", "--rate",
                                                    "--block", "--bits",   "--channels", "--tail",   "--seed",
                                                    "--max-length", "--space",  "--hrtf" }
                                    .contains (name);

        if (! takesValue)
        {
            if (hasInlineValue)
                return fail ("option " + name + " takes no value");

            if (name == "-h" || name == "--help")
                options.mode = CommandLine::Mode::help;
            else if (name == "--version")
                options.mode = CommandLine::Mode::version;
            else if (name == "--list-params")
                options.mode = CommandLine::Mode::listParams;
            else if (name == "--list-presets")
                options.mode = CommandLine::Mode::listPresets;
            else if (name == "-q" || name == "--quiet")
                options.quiet = true;
            else
                return fail ("unknown option " + quoted (argument) + " (try --help)");

            continue;
        }

        if (! hasInlineValue)
        {
            if (i + 1 >= arguments.size())
                return fail ("option " + name + " needs a value");

            value = arguments[++i];
        }

        if (value.isEmpty())
            return fail ("option " + name + " needs a value");

        if (name == "-o" || name == "--output")
        {
            // "-" is standard output, as sox and ffmpeg have it; "./-" names a file called "-".
            options.toStandardOutput = value == "-";
            options.output = options.toStandardOutput ? juce::File() : fileFromArgument (value);
            outputGiven = true;
        }
        else if (name == "--patch")
        {
            options.patch = fileFromArgument (value);
        }
        else if (name == "--hrtf")
        {
            options.hrtf = fileFromArgument (value);
        }
        else if (name == "--space")
        {
            if (! spatial::modeFromName (value, options.space))
                return fail ("--space must be stereo, binaural, ambix1, ambix2 or ambix3, not " + quoted (value));

            spaceGiven = true;
        }
        else if (name == "--preset")
        {
            options.preset = value;
        }
        else if (name == "--set")
        {
            const auto id = value.upToFirstOccurrenceOf ("=", false, false).trim();

            if (! value.containsChar ('=') || id.isEmpty())
                return fail ("--set needs ID=VALUE, not " + quoted (value));

            const auto number = readNumber (value.fromFirstOccurrenceOf ("=", false, false).trim());

            if (! number)
                return fail ("--set " + id + ": " + quoted (value.fromFirstOccurrenceOf ("=", false, false))
                             + " is not a number");

            options.settings.push_back ({ id, *number });
        }
        else if (name == "--rate")
        {
            const auto rate = readInteger (value);

            if (! rate || *rate < CommandLine::minSampleRate || *rate > CommandLine::maxSampleRate)
                return fail ("--rate must be a whole number of Hz from " + juce::String (CommandLine::minSampleRate)
                             + " to " + juce::String (CommandLine::maxSampleRate) + ", not " + quoted (value));

            options.sampleRate = (int) *rate;
        }
        else if (name == "--block")
        {
            const auto block = readInteger (value);

            if (! block || *block < 1 || *block > CommandLine::maxBlockSize)
                return fail ("--block must be a whole number of samples from 1 to "
                             + juce::String (CommandLine::maxBlockSize) + ", not " + quoted (value));

            options.blockSize = (int) *block;
        }
        else if (name == "--bits")
        {
            if (value == "16" || value == "24")
                options.bitsPerSample = value.getIntValue();
            else if (value.equalsIgnoreCase ("32f"))
                options.bitsPerSample = 32;
            else
                return fail ("--bits must be 16, 24 or 32f, not " + quoted (value));
        }
        else if (name == "--channels")
        {
            if (value != "1" && value != "2")
                return fail ("--channels must be 1 or 2, not " + quoted (value));

            options.numChannels = value.getIntValue();
            channelsGiven = true;
        }
        else if (name == "--tail")
        {
            if (value.equalsIgnoreCase ("auto"))
            {
                options.autoTail = true;
            }
            else
            {
                const auto seconds = readNumber (value);

                if (! seconds || *seconds < 0.0 || *seconds > CommandLine::maxTailSeconds)
                    return fail ("--tail must be auto or a number of seconds from 0 to "
                                 + juce::String ((int) CommandLine::maxTailSeconds) + ", not " + quoted (value));

                options.autoTail = false;
                options.tailSeconds = *seconds;
            }
        }
        else if (name == "--max-length")
        {
            const auto seconds = readNumber (value);

            if (! seconds || *seconds <= 0.0 || *seconds > CommandLine::maxMaxLengthSeconds)
                return fail ("--max-length must be a number of seconds above 0 and at most "
                             + juce::String ((int) CommandLine::maxMaxLengthSeconds) + " (a week), not "
                             + quoted (value));

            options.maxLengthSeconds = *seconds;
        }
        else if (name == "--seed")
        {
            const auto seed = readInteger (value);

            if (! seed)
                return fail ("--seed must be a whole number, not " + quoted (value));

            options.seed = *seed;
        }
    }

    if (options.patch != juce::File() && options.preset.isNotEmpty())
        return fail ("--patch and --preset cannot be used together");

    if (spaceGiven && options.space != SpatialMode::stereo)
    {
        const auto spaceChannels = spatial::numChannelsOf (options.space);

        if (channelsGiven && options.numChannels != spaceChannels)
            return fail ("--channels " + juce::String (options.numChannels) + " cannot be used with --space "
                         + spatial::nameOf (options.space) + ", which writes " + juce::String (spaceChannels)
                         + " channels");

        options.numChannels = spaceChannels;
    }

    if (options.hrtf != juce::File() && options.space != SpatialMode::binaural)
        return fail ("--hrtf is only for --space binaural");

    if (options.mode != CommandLine::Mode::render)
        return parsed;

    if (inputs.isEmpty())
        return fail ("no MIDI file given (try --help)");

    if (inputs.size() > 1)
        return fail ("one MIDI file at a time, not " + quoted (inputs[0]) + " and " + quoted (inputs[1]));

    options.input = fileFromArgument (inputs[0]);

    if (! outputGiven)
        return fail ("no output file given (-o OUTPUT.wav)");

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

    for (const auto& [file, what] : inputFiles)
        if (file != juce::File() && (options.output == file || isSameFile (options.output, file)))
            return fail ("-o " + quoted (options.output.getFullPathName()) + " would overwrite " + what);

    return parsed;
}

juce::String helpText()
{
    return "Renders a Standard MIDI File through oskelsynth into a WAV file.\n"
           "\n"
           "usage: oskelsynth-render INPUT.mid -o OUTPUT.wav [--patch FILE.oskelpatch | --preset NAME]\n"
           "                         [--set ID=VALUE ...] [--rate 48000] [--block 512] [--bits 16|24|32f]\n"
           "                         [--channels 1|2] [--tail SECONDS|auto] [--seed N] [--max-length SECONDS]\n"
           "                         [--quiet] [--space stereo|binaural|ambix1|ambix2|ambix3 [--hrtf FILE.sofa]]\n"
           "       oskelsynth-render --help | --version | --list-params | --list-presets\n"
           "\n"
           "  -o, --output FILE   the WAV file; written beside itself first and moved into place when complete\n"
           "                      (through a symbolic link, into the file it names). A FIFO or a character\n"
           "                      device is written as a stream, and -o - writes to standard output; a\n"
           "                      stream's header gives the final sizes only with a fixed --tail\n"
           "  --patch FILE        a patch saved by the app's SAVE, read exactly as LOAD reads it\n"
           "  --preset NAME       a factory preset by name (any case) or index (see --list-presets)\n"
           "  --set ID=VALUE      a parameter in its own units, after the patch (see --list-params); repeatable\n"
           "  --rate HZ           sample rate, 8000 to 192000 (default 48000)\n"
           "  --block SAMPLES     processing block, 1 to 8192 (default 512)\n"
           "  --bits 16|24|32f    16- or 24-bit integer (clipped at full scale) or 32-bit float (default 24)\n"
           "  --channels 1|2      mono or stereo (default 2)\n"
           "  --space NAME        what the file carries (default stereo):\n"
           "                      stereo    the voices panned left to right, as the synth plays them\n"
           "                      binaural  two ears for headphones: each voice heard from its place around\n"
           "                                the listener (in front, behind, above), through an HRTF\n"
           "                      ambix1, ambix2, ambix3\n"
           "                                the sound field as AmbiX (ACN order, SN3D) of order 1, 2 or 3:\n"
           "                                4, 9 or 16 channels, W first, for ambisonic mixers and decoders.\n"
           "                                The listener sits at the orbit's centre facing into the screen.\n"
           "                                The WAV is WAVE_FORMAT_EXTENSIBLE with channel mask 0: ambisonic\n"
           "                                channels are not speaker feeds, so no speaker positions are named\n"
           "  --hrtf FILE.sofa    with --space binaural: the head-related transfer functions to listen\n"
           "                      through (default: the listener's own, chosen in the headphones synth;\n"
           "                      without one /usr/share/libmysofa/default.sofa, the MIT KEMAR set)\n"
           "  --tail SECONDS|auto after the last MIDI event: a fixed time, or until every voice has died away\n"
           "                      (auto, the default; at most 60 s)\n"
           "  --seed N            seed of the voices' noise; the same seed gives the same file (default 1)\n"
           "  --max-length SECONDS\n"
           "                      refuse a MIDI file whose last event comes later than this: default 21600\n"
           "                      (six hours), at most 604800 (a week); the tail comes on top\n"
           "  -q, --quiet         no progress bar and no summary line\n"
           "  --list-params       the parameters: id, value, range, default, unit; with --patch, --preset or\n"
           "                      --set, the values they give\n"
           "  --list-presets      the factory presets' indices and names\n"
           "\n"
           "Exit codes: 0 rendered, 1 usage error, 2 input error (MIDI file, patch, preset, parameter,\n"
           "HRTF file), 3 output error (nothing replaced), 129 hung up (SIGHUP), 130 interrupted (SIGINT or\n"
           "SIGTERM; nothing written).\n";
}
