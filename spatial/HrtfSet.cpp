#include "spatial/HrtfSet.h"

#include <mysofa.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace
{
    struct EasyCloser
    {
        void operator() (MYSOFA_EASY* easy) const noexcept { mysofa_close (easy); }
    };

    juce::String describeMysofaError (int code)
    {
        switch (code)
        {
            case MYSOFA_INVALID_FORMAT: return "not a SOFA (HDF5) file, or a damaged one";
            case MYSOFA_UNSUPPORTED_FORMAT: return "a kind of HDF5 file libmysofa cannot read";
            case MYSOFA_NO_MEMORY: return "out of memory";
            case MYSOFA_READ_ERROR: return "read error";
            case MYSOFA_INVALID_ATTRIBUTES: return "not a SimpleFreeFieldHRIR set (wrong SOFA attributes)";
            case MYSOFA_INVALID_DIMENSIONS:
            case MYSOFA_INVALID_DIMENSION_LIST: return "the SOFA dimensions do not fit a set of head responses";
            case MYSOFA_INVALID_COORDINATE_TYPE: return "unknown coordinate type";
            case MYSOFA_ONLY_EMITTER_WITH_ECI_SUPPORTED:
            case MYSOFA_ONLY_DELAYS_WITH_IR_OR_MR_SUPPORTED:
            case MYSOFA_ONLY_THE_SAME_SAMPLING_RATE_SUPPORTED:
            case MYSOFA_RECEIVERS_WITH_RCI_SUPPORTED:
            case MYSOFA_RECEIVERS_WITH_CARTESIAN_SUPPORTED:
            case MYSOFA_INVALID_RECEIVER_POSITIONS:
            case MYSOFA_ONLY_SOURCES_WITH_MC_SUPPORTED:
                return "a SOFA layout libmysofa does not support (error " + juce::String (code) + ")";
            case MYSOFA_INTERNAL_ERROR: return "libmysofa internal error";
            default: break;
        }

        // Below its own codes libmysofa hands on the errno of the failed open or read.
        if (code > 0 && code < MYSOFA_INVALID_FORMAT)
            return std::strerror (code);

        return "libmysofa error " + juce::String (code);
    }
}

HrtfSet::HrtfSet (int measurements, int length, double rate)
    : numMeasurements (measurements),
      responseLength (length),
      sampleRate (rate),
      directions ((size_t) measurements),
      responses ((size_t) measurements * 2 * (size_t) length, 0.0f)
{
}

std::unique_ptr<HrtfSet> HrtfSet::load (const juce::File& sofaFile, double rate, juce::String& error)
{
    const auto fail = [&] (const juce::String& reason) -> std::unique_ptr<HrtfSet>
    {
        error = "cannot read HRTF file " + sofaFile.getFullPathName() + ": " + reason;
        return nullptr;
    };

    // libmysofa reads a directory or an empty file as "invalid format"; these two say it more plainly.
    if (sofaFile.isDirectory())
        return fail ("it is a folder");
    if (! sofaFile.existsAsFile())
        return fail ("no such file");
    if (sofaFile.getSize() == 0)
        return fail ("the file is empty");
    if (! (rate > 8000.0 && rate <= 768000.0)) // libmysofa resamples to rates above 8 kHz
        return fail ("cannot resample to " + juce::String (rate) + " Hz");

    // mysofa_open reads and checks the file, resamples it to our rate, normalises its loudness and turns its
    // source positions into Cartesian coordinates (x front, y left, z up).
    int filterLength = 0, code = MYSOFA_OK;
    std::unique_ptr<MYSOFA_EASY, EasyCloser> easy (
        mysofa_open (sofaFile.getFullPathName().toRawUTF8(), (float) rate, &filterLength, &code));

    if (easy == nullptr || easy->hrtf == nullptr)
        return fail (describeMysofaError (code == MYSOFA_OK ? MYSOFA_INTERNAL_ERROR : code));

    const auto& hrtf = *easy->hrtf;
    const auto measurements = (int) hrtf.M;
    const auto length = (int) hrtf.N;

    if (hrtf.R != 2)
        return fail ("it has " + juce::String (hrtf.R) + " receivers, not two ears");
    if (hrtf.E != 1)
        return fail ("it has " + juce::String (hrtf.E) + " emitters per measurement, not one");
    if (measurements < minimumDirections)
        return fail ("only " + juce::String (measurements) + " directions (at least " + juce::String (minimumDirections)
                     + " are needed)");
    if (length < 1)
        return fail ("its impulse responses are empty");
    if (hrtf.SourcePosition.values == nullptr || hrtf.SourcePosition.elements < (unsigned) measurements * 3
        || hrtf.DataIR.values == nullptr || hrtf.DataIR.elements < (unsigned) measurements * 2 * (unsigned) length)
        return fail ("its positions or impulse responses are incomplete");

    // A file may keep each response's onset apart from the response, as a delay in samples: one pair for the
    // whole set or one pair per measurement. The decoder needs the whole response, so the delays go back in.
    const auto delayAt = [&hrtf, measurements] (int measurement, int ear) -> double
    {
        if (hrtf.DataDelay.values == nullptr)
            return 0.0;
        if (hrtf.DataDelay.elements == 2)
            return hrtf.DataDelay.values[ear];
        if (hrtf.DataDelay.elements == (unsigned) measurements * 2)
            return hrtf.DataDelay.values[measurement * 2 + ear];
        return 0.0;
    };

    int longestDelay = 0;
    for (int m = 0; m < measurements; ++m)
    {
        for (int ear = 0; ear < 2; ++ear)
        {
            const auto delay = delayAt (m, ear);
            if (! std::isfinite (delay) || delay < 0.0 || delay > maxResponseLength)
                return fail ("a response delay is out of range");
            longestDelay = juce::jmax (longestDelay, (int) std::lround (delay));
        }
    }

    const auto totalLength = length + longestDelay;
    if (totalLength > maxResponseLength)
        return fail ("its impulse responses are longer than " + juce::String (maxResponseLength) + " samples at "
                     + juce::String (rate) + " Hz");

    std::unique_ptr<HrtfSet> set (new HrtfSet (measurements, totalLength, rate));

    for (int m = 0; m < measurements; ++m)
    {
        const auto* p = hrtf.SourcePosition.values + 3 * m;
        const auto radius = std::sqrt ((double) p[0] * p[0] + (double) p[1] * p[1] + (double) p[2] * p[2]);

        if (! std::isfinite (radius) || radius <= 0.0)
            return fail ("a source position is not a direction");

        set->directions[(size_t) m] = { p[0] / radius, p[1] / radius, p[2] / radius };

        for (int ear = 0; ear < 2; ++ear)
        {
            const auto* in = hrtf.DataIR.values + ((size_t) m * 2 + (size_t) ear) * (size_t) length;
            auto* out = set->responses.data() + ((size_t) m * 2 + (size_t) ear) * (size_t) totalLength;
            const auto shift = (int) std::lround (delayAt (m, ear));

            for (int i = 0; i < length; ++i)
            {
                if (! std::isfinite (in[i]))
                    return fail ("its impulse responses hold values that are not numbers");
                out[shift + i] = in[i];
            }
        }
    }

    return set;
}

HrtfSet::Direction HrtfSet::getDirection (int measurement) const noexcept
{
    jassert (measurement >= 0 && measurement < numMeasurements);
    return directions[(size_t) measurement];
}

const float* HrtfSet::getResponse (int measurement, int ear) const noexcept
{
    jassert (measurement >= 0 && measurement < numMeasurements && (ear == 0 || ear == 1));
    return responses.data() + ((size_t) measurement * 2 + (size_t) ear) * (size_t) responseLength;
}
