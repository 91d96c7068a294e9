#pragma once

#include <juce_core/juce_core.h>

#include "output/SpatialMode.h"

#include <vector>

/** The renderer's exit codes: what a script calling it can tell apart. */
namespace ExitCode
{
    inline constexpr int rendered = 0;
    inline constexpr int usage = 1;         // unknown option, missing or malformed value, value out of range
    inline constexpr int input = 2;         // MIDI file, patch, preset or parameter that cannot be used
    inline constexpr int output = 3;        // the WAV file cannot be written
    inline constexpr int hangUp = 129;      // stopped by SIGHUP (the terminal was closed); 128 + its number
    inline constexpr int interrupted = 130; // stopped by SIGINT or SIGTERM; the shell's own code for Ctrl-C
}

/** One `--set ID=VALUE`: the id as typed, the value already read as a number. */
struct ParameterSetting
{
    juce::String id;
    double value = 0.0;
};

/** Everything the command line asked for, checked for form and range (not yet for existence). */
struct CommandLine
{
    enum class Mode
    {
        render,
        help,
        version,
        listParams,
        listPresets
    };

    static constexpr int minSampleRate = 8000;
    static constexpr int maxSampleRate = 192000;
    static constexpr int maxBlockSize = 8192;
    static constexpr double maxTailSeconds = 3600.0;

    // A score may last six hours unless --max-length says otherwise (at most a week): longer than any real
    // piece, and a bound on what a file can make the renderer write (six hours of 24-bit stereo at 48 kHz
    // is 6.2 GB), where a few bytes of MIDI could otherwise ask for years.
    static constexpr double defaultMaxLengthSeconds = 6.0 * 3600.0;
    static constexpr double maxMaxLengthSeconds = 7.0 * 24.0 * 3600.0;

    Mode mode = Mode::render;
    juce::File input;
    juce::File output;             // juce::File() when the WAV goes to standard output
    bool toStandardOutput = false; // -o -
    juce::File patch;    // juce::File() when none
    juce::String preset; // empty when none
    std::vector<ParameterSetting> settings;
    int sampleRate = 48000;
    int blockSize = 512;
    int bitsPerSample = 24; // 16, 24, or 32 for float
    int numChannels = 2;
    bool autoTail = true;
    double tailSeconds = 0.0;
    double maxLengthSeconds = defaultMaxLengthSeconds;
    juce::int64 seed = 1;
    bool quiet = false;

    // The spatial output (--space, --hrtf). numChannels follows the space: 2 for stereo and binaural, 4, 9 or
    // 16 for AmbiX. An empty hrtf means the default HRTF set.
    SpatialMode space = SpatialMode::stereo;
    juce::File hrtf;

    // --listener: where the listener's head faces in the binaural space, in degrees as typed (yaw +90 turned
    // to the left, pitch +90 nose up, roll +90 right ear down; SynthEngine::setListenerOrientation). All 0 by
    // default: the head faces into the screen and the field is decoded as it is.
    double listenerYaw = 0.0;
    double listenerPitch = 0.0;
    double listenerRoll = 0.0;

    // --mpe: the MPE zone a file recorded without an MPE Configuration Message plays in, by its numbers of
    // member channels (lower: channel 1 the master and 2 to 16 the members; upper: 16 the master and 1 to 15
    // the members). Off (both 0) by default; a message in the file sets the zones again.
    int mpeLowerMembers = 0;
    int mpeUpperMembers = 0;
};

/** A parsed command line, or the one line that says what is wrong with it. */
struct ParsedCommandLine
{
    CommandLine commandLine;
    juce::String error; // empty when the command line is usable
};

/** Reads the arguments after the program's name. Relative paths are taken from the working directory. */
ParsedCommandLine parseCommandLine (const juce::StringArray& arguments);

/** The text of --help. */
juce::String helpText();
