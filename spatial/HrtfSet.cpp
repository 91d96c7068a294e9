#include "spatial/HrtfSet.h"

#include <mysofa.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace
{
    struct HrtfFreer
    {
        void operator() (MYSOFA_HRTF* hrtf) const noexcept { mysofa_free (hrtf); }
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

    /** Opens a regular file of at most maxSize bytes and returns its descriptor, or -1 with `reason` set.
        Opened without waiting: opening a pipe would otherwise wait for a writer. A pipe or a device (reading
        /dev/zero never ends) is refused without being read.
    */
    int openRegularFile (const juce::File& file, juce::int64 maxSize, juce::String& reason)
    {
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

        if (fd < 0)
        {
            reason = errno == ENOENT ? juce::String ("no such file") : juce::String (std::strerror (errno));
            return -1;
        }

        struct stat info;

        if (::fstat (fd, &info) != 0)
            reason = std::strerror (errno);
        else if (S_ISDIR (info.st_mode))
            reason = "it is a folder";
        else if (! S_ISREG (info.st_mode))
            reason = "it is not a regular file (a pipe, a device or a socket cannot be read as a SOFA file)";
        else if (info.st_size == 0)
            reason = "the file is empty";
        else if (info.st_size > maxSize)
            reason = "it is larger than " + juce::String (maxSize >> 20) + " MiB";

        if (reason.isEmpty())
            return fd;

        ::close (fd);
        return -1;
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

    if (! (rate >= 8000.0 && rate <= 768000.0)) // libmysofa resamples to rates from 8 kHz
        return fail ("cannot resample to " + juce::String (rate) + " Hz");

    // What mysofa_open does, step by step, so that the file's dimensions are checked before libmysofa resamples
    // the whole set (at a high rate a long set would take gigabytes first): it reads the file, checks it,
    // resamples it to our rate, normalises its loudness and turns its source positions into Cartesian
    // coordinates (x front, y left, z up). Its nearest-direction lookup we do not need.
    std::unique_ptr<MYSOFA_HRTF, HrtfFreer> loaded;
    int code = MYSOFA_OK;
    {
        juce::String reason;
        const auto fd = openRegularFile (sofaFile, maxFileSize, reason);

        if (fd < 0)
            return fail (reason);

        // libmysofa reads a file by its name. Given the descriptor's own name, it reads the very file checked
        // above, even if the path has been pointed at a pipe since; only without /proc (a bare chroot) does it
        // read the path again. (Handing libmysofa the bytes instead is no way round this: its reader of bytes in
        // memory overruns its stack on a truncated file.)
        auto checkedFile = "/proc/self/fd/" + juce::String (fd);

        if (::access (checkedFile.toRawUTF8(), R_OK) != 0)
            checkedFile = sofaFile.getFullPathName();

        loaded.reset (mysofa_load (checkedFile.toRawUTF8(), &code));
        ::close (fd);
    }

    if (loaded == nullptr)
        return fail (describeMysofaError (code == MYSOFA_OK ? MYSOFA_INTERNAL_ERROR : code));

    if ((code = mysofa_check (loaded.get())) != MYSOFA_OK)
        return fail (describeMysofaError (code));

    auto& hrtf = *loaded;

    if (hrtf.R != 2)
        return fail ("it has " + juce::String (hrtf.R) + " receivers, not two ears");
    if (hrtf.E != 1)
        return fail ("it has " + juce::String (hrtf.E) + " emitters per measurement, not one");
    if (hrtf.M < (unsigned) minimumDirections)
        return fail ("only " + juce::String (hrtf.M) + " directions (at least " + juce::String (minimumDirections)
                     + " are needed)");
    if (hrtf.M > (unsigned) maxDirections)
        return fail ("it has " + juce::String (hrtf.M) + " directions (at most " + juce::String (maxDirections)
                     + " are read)");
    if (hrtf.N < 1)
        return fail ("its impulse responses are empty");

    const auto fileRate = hrtf.DataSamplingRate.values != nullptr && hrtf.DataSamplingRate.elements == 1
                              ? hrtf.DataSamplingRate.values[0]
                              : 0.0f;

    // libmysofa resamples each response in one piece, on the stack: a file of an absurd rate could pass the
    // length check below with responses millions of samples long at its own rate.
    if (! (fileRate >= 8000.0f && fileRate <= 768000.0f))
        return fail ("its sampling rate (" + juce::String (fileRate) + " Hz) is not between 8 kHz and 768 kHz");

    // The length libmysofa will resample to, worked out as it does.
    const auto resampledLength = juce::exactlyEqual ((float) rate, fileRate)
                                     ? (double) hrtf.N
                                     : std::ceil ((float) hrtf.N * ((float) rate / fileRate));

    if (resampledLength > maxResponseLength)
        return fail ("its impulse responses are longer than " + juce::String (maxResponseLength) + " samples at "
                     + juce::String (rate) + " Hz");
    if ((juce::int64) hrtf.M * (juce::int64) resampledLength > maxResponseSamples)
        return fail ("its " + juce::String (hrtf.M) + " directions of " + juce::String ((int) resampledLength)
                     + " samples at " + juce::String (rate) + " Hz are more than " + juce::String (maxResponseSamples)
                     + " samples per ear");
    if (hrtf.DataIR.values == nullptr || (juce::uint64) hrtf.DataIR.elements != (juce::uint64) hrtf.M * 2 * hrtf.N)
        return fail ("its positions or impulse responses are incomplete");

    if ((code = mysofa_resample (loaded.get(), (float) rate)) != MYSOFA_OK)
        return fail (describeMysofaError (code));

    mysofa_loudness (loaded.get());
    mysofa_tocartesian (loaded.get());

    const auto measurements = (int) hrtf.M;
    const auto length = (int) hrtf.N;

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
