#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <memory>

class BinauralDecoder;
class SpatialOutput;

/**
    The headphones instrument's HRTF: which SOFA file its ears are decoded with, and the change to another.

    The HRTF is the listener's (see ListenerSettings). When they choose another file, here or in any other
    instance or app, it is fitted on a background thread and the new decoder is handed to the audio thread,
    which fades over to it (SpatialOutput::offerBinauralDecoder); the latency stays as it is. A file that
    cannot be read changes nothing and says why. Fitted filters are shared between instances (see
    BinauralDecoder::create), so only the first instance in a host pays for a fit.

    Message thread, but for prepare, which runs from prepareToPlay while nothing renders.
*/
class ListenerHrtf
{
public:
    explicit ListenerHrtf (SpatialOutput& output);
    ~ListenerHrtf();

    /** A decoder for this rate and block size, from the listener's HRTF: the one playing when it is of this
        file and rate (a decoder plays blocks of any size), else fitted now. Without one (the file cannot be
        read, or not at this rate) the output plays the plain pan.
    */
    void prepare (double sampleRate, int maximumBlockSize);

    /** The listener chose a SOFA file. It is fitted in the background; once it plays it is the listener's
        HRTF everywhere. If it cannot be played, the HRTF in use stays and getChoiceProblem says why.
    */
    void choose (const juce::File& sofaFile);

    /** The SOFA file the ears are decoded with (or that the last prepare tried). */
    juce::File getFile() const;

    /** Why the output plays the plain pan since the last prepare; empty while it plays binaural. */
    juce::String getProblem() const;

    /** Why the listener's latest choice of file does not play; empty once it plays. */
    juce::String getChoiceProblem() const;

    /** True from a choice until its decoder plays (or has failed). */
    bool isChanging() const;

private:
    struct Fitted;

    void fitInTheBackground (const juce::File& sofaFile, bool chosenHere);
    void poll();

    SpatialOutput& output;

    mutable juce::CriticalSection lock; // guards what the fitting thread hands over
    std::unique_ptr<Fitted> finished;

    juce::File file, failedFile, fittingFile;
    double rate = 0.0;
    int blockSize = 1;
    juce::String problem, choiceProblem;
    bool changing = false;

    juce::ThreadPool fitter { juce::ThreadPoolOptions{}.withThreadName ("HRTF fit").withNumberOfThreads (1) };
    juce::TimedCallback poller { [this] { poll(); } };

    JUCE_DECLARE_NON_COPYABLE (ListenerHrtf)
};
