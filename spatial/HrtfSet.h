#pragma once

#include <juce_core/juce_core.h>

/** The head-related impulse responses of one SOFA file, read by libmysofa and resampled to the rate we play at.

    Message thread (or any thread but the audio thread): reading, resampling and checking the file all allocate.
    What comes out is plain data: for every measured direction a unit vector in the file's own axes (x front,
    y left, z up, the same axes as AmbiX) and one impulse response per ear, all of the same length, with any
    delays the file keeps beside its responses already folded into them as leading zeros.

    The responses are libmysofa's, loudness-normalised the way mysofa_open normalises them, so that a
    response fetched with mysofa_getfilter_float for a measured direction is the same response as here.
*/
class HrtfSet
{
public:
    /** Longest response we accept, in samples at the playing rate. HRIRs are a few milliseconds long; a file
        with responses longer than this holds a room (or is broken), and a room is no head.
    */
    static constexpr int maxResponseLength = 8192;

    /** Fewest measured directions we accept: the decoder fits sixteen spherical harmonics to them (and checks at
        compile time that this is enough).
    */
    static constexpr int minimumDirections = 16;

    /** Most measured directions we accept. The densest measured sets hold about 16,000; the decoder's fit
        weighs every direction against its neighbours, so this bounds the time it takes.
    */
    static constexpr int maxDirections = 16384;

    /** Most response samples per ear we accept, all directions together, at the playing rate: the set keeps
        them as floats, and the decoder's fit holds up to four times as many complex bins per ear while it
        works (up to 270 MB at this bound). The default KEMAR set at 192 kHz holds 1.6 million.
    */
    static constexpr juce::int64 maxResponseSamples = juce::int64 (1) << 23;

    /** Largest SOFA file we read: libmysofa reads all of it into memory. */
    static constexpr juce::int64 maxFileSize = juce::int64 (256) << 20;

    /** A unit vector towards a measured source: x front, y left, z up. */
    struct Direction
    {
        double x = 1.0, y = 0.0, z = 0.0;
    };

    /** Reads and resamples the file. On failure returns nullptr and sets `error` to one line, naming the file
        and the reason ("cannot read HRTF file X: reason"). The file's dimensions are checked against the bounds
        above before anything is resampled, so a file too large costs no more than reading it to refuse.
        Anything but a regular file (a pipe, a device) is refused without being read.
        Rates from 8 kHz to 768 kHz.
    */
    static std::unique_ptr<HrtfSet> load (const juce::File& sofaFile, double sampleRate, juce::String& error);

    int getNumMeasurements() const noexcept { return numMeasurements; }
    int getResponseLength() const noexcept { return responseLength; }
    double getSampleRate() const noexcept { return sampleRate; }

    Direction getDirection (int measurement) const noexcept;

    /** ear 0 is the left ear, 1 the right; getResponseLength() samples. */
    const float* getResponse (int measurement, int ear) const noexcept;

private:
    HrtfSet (int measurements, int length, double rate);

    int numMeasurements;
    int responseLength;
    double sampleRate;
    std::vector<Direction> directions;
    std::vector<float> responses; // [measurement][ear][sample]

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HrtfSet)
};
