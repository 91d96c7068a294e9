#include "engine/ListenerHrtf.h"

#include "engine/ListenerSettings.h"
#include "spatial/BinauralDecoder.h"
#include "output/SpatialOutput.h"

namespace
{
    // How often the message thread looks for a finished fit, a decoder to delete, and a choice of HRTF made
    // in another instance (a read of a small settings file).
    constexpr int pollMilliseconds = 500;

    // The longest a fit may still run when the instance goes (a fit takes about half a second; a slow machine
    // under load, a few).
    constexpr int fitWaitMilliseconds = 30000;

    BinauralDecoder::ProcessSpec specFor (double sampleRate, int maximumBlockSize)
    {
        return { sampleRate, (juce::uint32) maximumBlockSize, 2 };
    }
}

struct ListenerHrtf::Fitted
{
    juce::File file;
    double rate = 0.0;
    bool chosenHere = false;
    std::unique_ptr<BinauralDecoder> decoder;
    juce::String error;
};

ListenerHrtf::ListenerHrtf (SpatialOutput& outputToFeed)
    : output (outputToFeed)
{
    poller.startTimer (pollMilliseconds);
}

ListenerHrtf::~ListenerHrtf()
{
    poller.stopTimer();
    fitter.removeAllJobs (true, fitWaitMilliseconds);
}

void ListenerHrtf::prepare (double sampleRate, int maximumBlockSize)
{
    const auto wanted = ListenerSettings::hrtfFile();

    // As the output sizes its buffers: a host that announces no block size still plays.
    blockSize = juce::jmax (1, maximumBlockSize);

    // A fit under way was for the old rate or the old file: its result is dropped when it arrives.
    if (wanted == file && juce::exactlyEqual (sampleRate, rate) && problem.isEmpty())
        return;

    juce::String error;
    auto decoder = BinauralDecoder::create (wanted, specFor (sampleRate, blockSize), error);

    file = wanted;
    rate = sampleRate;
    problem = decoder != nullptr ? juce::String() : error;
    failedFile = decoder != nullptr ? juce::File() : wanted;
    output.setBinauralDecoder (std::move (decoder));
}

void ListenerHrtf::choose (const juce::File& sofaFile)
{
    changing = true;
    choiceProblem.clear();
    fitInTheBackground (sofaFile, true);
}

void ListenerHrtf::fitInTheBackground (const juce::File& sofaFile, bool chosenHere)
{
    fittingFile = sofaFile;
    const auto fitRate = rate;
    const auto fitBlockSize = blockSize;

    fitter.addJob ([this, sofaFile, fitRate, fitBlockSize, chosenHere]
                   {
                       auto fitted = std::make_unique<Fitted>();
                       fitted->file = sofaFile;
                       fitted->rate = fitRate;
                       fitted->chosenHere = chosenHere;

                       if (fitRate > 0.0)
                           fitted->decoder =
                               BinauralDecoder::create (sofaFile, specFor (fitRate, fitBlockSize), fitted->error);
                       else
                           fitted->error = "an HRTF can be chosen once the synth plays";

                       const juce::ScopedLock sl (lock);
                       finished = std::move (fitted);
                   });
}

void ListenerHrtf::poll()
{
    std::unique_ptr<Fitted> fitted;
    {
        const juce::ScopedLock sl (lock);
        fitted = std::move (finished);
    }

    if (fitted != nullptr)
    {
        fittingFile = juce::File();

        if (fitted->decoder != nullptr && juce::exactlyEqual (fitted->rate, rate))
        {
            if (fitted->chosenHere && ! ListenerSettings::setHrtfFile (fitted->file))
                choiceProblem = "cannot keep the HRTF choice in " + ListenerSettings::settingsFile().getFullPathName();

            // Played from the next block on when the output is binaural; otherwise from the next prepare.
            output.offerBinauralDecoder (std::move (fitted->decoder));
            file = fitted->file;
            failedFile = juce::File();
        }
        else if (fitted->decoder == nullptr)
        {
            choiceProblem = fitted->error;
            failedFile = fitted->file;
        }

        changing = false;
    }

    const auto handingOver = output.collectRetiredDecoders();

    // The listener chose another HRTF in another instance or app: follow them, once a fit is not under way.
    if (! changing && ! handingOver && fittingFile == juce::File() && rate > 0.0)
    {
        const auto wanted = ListenerSettings::hrtfFile();

        if (wanted != file && wanted != failedFile)
            fitInTheBackground (wanted, false);
    }
}

juce::File ListenerHrtf::getFile() const { return file; }
juce::String ListenerHrtf::getProblem() const { return problem; }
juce::String ListenerHrtf::getChoiceProblem() const { return choiceProblem; }
bool ListenerHrtf::isChanging() const { return changing; }
