// A host may destroy the processor on a thread of its own while the plug-in's message thread keeps running
// (JUCE's LV2 wrapper does exactly that). The parameter tree's timer fires on the message thread, and a
// callback already under way when the processor goes would read freed memory. Destruction off the message
// thread must therefore wait until the message thread is between messages.
#include <gtest/gtest.h>

#include "processor/OskelSynthAudioProcessor.h"

#include <atomic>
#include <memory>
#include <thread>

// One step of JUCE's own message loop (the build allows no modal loops, so there is no runDispatchLoopUntil).
namespace juce::detail
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

TEST (ProcessorTeardown, DestroyedOffTheMessageThreadWaitsForTheMessageThreadsCurrentCallback)
{
    auto processor = std::make_unique<OskelSynthAudioProcessor>();

    std::atomic<bool> callbackStarted { false }, callbackFinished { false };
    std::atomic<bool> destroyed { false }, callbackFinishedFirst { false };

    // Stands in for a timer callback that is still running when the host lets the plug-in go.
    juce::MessageManager::callAsync ([&]
    {
        callbackStarted = true;
        juce::Thread::sleep (300);
        callbackFinished = true;
    });

    std::thread host ([&]
    {
        while (! callbackStarted)
            std::this_thread::yield();

        processor.reset();
        callbackFinishedFirst = callbackFinished.load();
        destroyed = true;
    });

    const auto deadline = juce::Time::getMillisecondCounter() + 10000;

    while (! destroyed && juce::Time::getMillisecondCounter() < deadline)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);

    if (! destroyed)
    {
        host.detach();
        FAIL() << "the processor was still not destroyed after 10 s: its destructor waits for a message thread "
                  "that is running";
    }

    host.join();
    EXPECT_TRUE (callbackFinishedFirst) << "the processor was destroyed while the message thread was still "
                                           "in the middle of a callback";
}
