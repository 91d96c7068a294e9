#pragma once

#include <juce_core/juce_core.h>
#include <juce_dsp/juce_dsp.h>

#include "spatial/AmbisonicOrders.h"

#include <memory>

class HrtfSet;

/** Third-order AmbiX (ACN channel order, SN3D) to two ears for headphones.

    How it sounds and why it is built this way:
    Every voice is encoded into the sixteen AmbiX channels; this decoder turns the sum into the two signals
    a head would hear, with sixteen fixed filters, so its cost does not grow with the number of voices. The
    filters are fitted once, in create(), to every measured direction of a SOFA head-related impulse
    response set: for a source in any direction d the decoded ear signal is sum over n of Y_n(d) * F_n, and
    the F_n are chosen so that this matches the measured response of that ear at every measured direction.
    - Below 1.5 kHz the fit is an ordinary (weighted, slightly regularised) least-squares fit. Third order can
      follow the head's response there, phase included, so the interaural time difference, the cue that
      places low sounds left or right, comes out as measured.
    - Above 1.5 kHz third order can no longer follow the phase of the responses (the ear-to-ear delay turns
      through many cycles between neighbouring directions), and a least-squares fit of the complex response
      then mostly loses level: the treble dulls and the ear-to-ear level difference shrinks. There the fit
      matches only the magnitude and lets the phase continue smoothly from the bin below ("magnitude least
      squares"); level differences between the ears and the spectral shapes that tell front from back and
      up from down survive, which is what we hear at those frequencies.
    - The head is taken to be left/right symmetric: the right ear's response to a direction is the left ear's
      response to its mirror image. Both ears of the file feed one fit, so one set of sixteen filters serves
      both ears: harmonics even in y (m >= 0) reach both ears alike, the odd ones (m < 0) with opposite signs.
      A source at the centre (W alone) is therefore exactly the same in both ears.

    Running the filters: uniformly partitioned FFT convolution (FFTW, single precision) in blocks of
    blockSize samples: every block costs sixteen forward transforms, a multiply-add per filter partition and
    two inverse transforms (the even and the odd sums). The price is a latency of exactly blockSize samples,
    which getLatencySamples() reports.

    Threads: create() reads the file, fits, allocates and plans transforms; the destructor frees and destroys
    plans (under the lock FFTW's planner needs). Both run off the audio thread. process() and reset() run on
    the audio thread: no allocation, no lock, no file access.
*/
class BinauralDecoder
{
public:
    /** The field it decodes: AmbiX of the order the binaural output renders. */
    static constexpr int numAmbisonicChannels = spatial::numAmbisonicChannels (spatial::binauralAmbisonicOrder);

    /** Samples per convolution block, and so the decoder's latency at every sample rate. */
    static constexpr int blockSize = 256;

    /** What a decoder is built for, as juce::dsp processors are prepared:
        - sampleRate: the rate it plays at, and so the rate the head responses are resampled to;
        - maximumBlockSize: the longest process() call to come, from 1 to 2^31 - 1 samples. The decoder needs no
          room of that size (process() cuts every call into its own blocks), so a decoder plays calls of any
          length; a size that is no block size (0, or a negative int cast) is refused all the same, as the
          caller's mistake it is;
        - numChannels: the channels it plays out, the two ears (2).
        create() refuses any other ProcessSpec without reading anything: nullptr, and `error` says why in one line.
    */
    using ProcessSpec = juce::dsp::ProcessSpec;

    /** Reads and resamples the SOFA file (libmysofa) to spec.sampleRate and builds the decoder, off the audio
        thread. On failure returns nullptr and sets `error` to one line: for a file it cannot use, naming the file
        and the reason ("cannot read HRTF file X: reason").
        The fitted filters are shared: while any decoder plays the filters of this file (unchanged) at this
        rate, another one is built from them without reading or fitting anything, whatever its block size.
    */
    static std::unique_ptr<BinauralDecoder> create (const juce::File& sofaFile, const ProcessSpec& spec,
                                                    juce::String& error);

    /** Builds the decoder from an HRTF set already read, off the audio thread. spec.sampleRate must be the rate
        the set was read for. On failure (a ProcessSpec it cannot play, or a set the fit cannot use) returns nullptr
        and sets `error` to one line saying why.
    */
    static std::unique_ptr<BinauralDecoder> create (const HrtfSet& hrtfs, const ProcessSpec& spec, juce::String& error);

    /** /usr/share/libmysofa/default.sofa: the MIT KEMAR set that Debian's libmysofa1 installs. */
    static juce::File defaultSofaFile();

    ~BinauralDecoder();

    int getLatencySamples() const noexcept;

    /** Audio thread: silences the convolution's memory, as if nothing had been played. */
    void reset() noexcept;

    /** Audio thread, no allocation, no lock: 16 channels of AmbiX order 3 (ACN channel order, SN3D) in, two ears
        out (left, right overwritten). Any numSamples >= 0 per call, whatever maximumBlockSize it was created
        with. `left` and `right` may be the same memory as two of the input channels (each stretch of input is
        taken before its output is written).
    */
    void process (const float* const* ambix16, float* left, float* right, int numSamples) noexcept;

    /** The length of the fitted filters, in samples (for the benchmark and the tests). */
    int getFilterLength() const noexcept { return filterLength; }

    /** The fitted filters' spectra, shared by every decoder built for the same file and rate. */
    struct Filters;

private:
    struct Convolver;

    BinauralDecoder (int filterLength, std::unique_ptr<Convolver>);
    static std::unique_ptr<BinauralDecoder> playing (std::shared_ptr<const Filters>, juce::String& error);
    void runBlock() noexcept;

    int filterLength;
    std::unique_ptr<Convolver> convolver;
    int fifoFill = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BinauralDecoder)
};
