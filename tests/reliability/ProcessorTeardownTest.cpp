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

//==============================================================================
// But a host must never hang in our destructor: when its message loop has been told to stop, or no thread
// dispatches messages any more, there is nothing to wait for. Each case runs in a child process of its own
// (a stopped message loop stays stopped), which destroys a processor on a thread of its own while its message
// thread dispatches nothing, and exits 0 if that took no longer than the bounded wait, 1 if it took longer,
// and 2 if it never ended.
namespace
{
    struct SilentLoopCase
    {
        const char* name;
        bool stopTheLoopFirst;
        int mostMilliseconds;
    };

    const SilentLoopCase silentLoopCases[] {
        { "the message loop was told to stop", true, 500 },
        { "nothing dispatches messages", false, OskelSynthAudioProcessor::teardownWaitMilliseconds + 1500 },
    };

    [[noreturn]] void destroyOffTheMessageThreadAndExit (const SilentLoopCase& silentLoop)
    {
        auto processor = std::make_unique<OskelSynthAudioProcessor>();

        if (silentLoop.stopTheLoopFirst)
            juce::MessageManager::getInstance()->stopDispatchLoop();

        std::atomic<bool> destroyed { false };
        const auto started = juce::Time::getMillisecondCounter();

        std::thread host ([&]
        {
            processor.reset();
            destroyed = true;
        });

        // The message thread stays busy elsewhere and dispatches nothing meanwhile.
        while (! destroyed && juce::Time::getMillisecondCounter() - started < 10000)
            juce::Thread::sleep (5);

        if (! destroyed)
            std::_Exit (2);

        host.join();
        std::_Exit (juce::Time::getMillisecondCounter() - started <= (juce::uint32) silentLoop.mostMilliseconds ? 0 : 1);
    }
}

TEST (ProcessorTeardown, DestroyedOffTheMessageThreadNeverWaitsForASilentMessageLoop)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    for (const auto& silentLoop : silentLoopCases)
    {
        SCOPED_TRACE (silentLoop.name);
        EXPECT_EXIT (destroyOffTheMessageThreadAndExit (silentLoop), testing::ExitedWithCode (0), "")
            << "exit code 1: destruction took longer than " << silentLoop.mostMilliseconds
            << " ms; exit code 2: it had not ended after 10 s";
    }
}
