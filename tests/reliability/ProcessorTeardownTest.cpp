// A host may destroy the processor on a thread of its own while the plug-in's message thread keeps running
// (JUCE's LV2 wrapper does exactly that). The parameter tree's timer fires on the message thread, and a
// callback already under way when the processor goes would read freed memory. Destruction off the message
// thread must therefore wait until the message thread is between messages.
#include <gtest/gtest.h>

#include "processor/OskelSynthAudioProcessor.h"

#include <pthread.h>
#include <sched.h>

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
// But a host must never hang in our destructor: when its message loop has been told to stop, when no thread
// dispatches messages any more, when the message thread takes one message and then stays busy, or when it waits
// for the very thread that destroys us, the wait is bounded. Each case runs in a child process of its own (a
// stopped or held message loop stays that way), which destroys a processor on a thread of its own and exits 0
// if that took no longer than the bounded wait, 1 if it took longer, and 2 if it had not ended after 10 s.
namespace
{
    // One step of the message loop, without waiting for a message.
    bool dispatchOne()
    {
        return juce::detail::dispatchNextMessageOnSystemQueue (true);
    }

    enum class MessageThread
    {
        stopsItsLoopFirst,
        dispatchesNothing,
        answersThenStaysBusy,
        answersThenWaitsForTheDestroyer,
        waitsForTheDestroyer
    };

    struct SilentLoopCase
    {
        const char* name;
        MessageThread messageThread;
        int mostMilliseconds;
    };

    constexpr int boundedWait = OskelSynthAudioProcessor::teardownWaitMilliseconds + 1500;

    const SilentLoopCase silentLoopCases[] {
        { "the message loop was told to stop", MessageThread::stopsItsLoopFirst, 500 },
        { "nothing dispatches messages", MessageThread::dispatchesNothing, boundedWait },
        { "the message thread answers the first message posted, then stays busy", MessageThread::answersThenStaysBusy,
          boundedWait },
        { "the message thread answers the first message posted, then waits for the destroying thread",
          MessageThread::answersThenWaitsForTheDestroyer, boundedWait },
        { "the message thread waits for the destroying thread", MessageThread::waitsForTheDestroyer, boundedWait },
    };

    [[noreturn]] void destroyOffTheMessageThreadAndExit (const SilentLoopCase& silentLoop)
    {
        // A deadlock ends the child, not the test run.
        std::thread (
            []
            {
                juce::Thread::sleep (10000);
                std::_Exit (2);
            })
            .detach();

        auto processor = std::make_unique<OskelSynthAudioProcessor>();

        if (silentLoop.messageThread == MessageThread::stopsItsLoopFirst)
            juce::MessageManager::getInstance()->stopDispatchLoop();

        // Whatever the processor's construction posted is handled first, so the next message to arrive is the
        // destructor's own.
        while (dispatchOne())
        {
        }

        // The destroying thread runs only while the message thread waits (one processor for both, and the
        // destroying thread at idle priority): a dispatch, which takes every message queued when it runs, then
        // never catches a message the destroyer posts in answer to the first one.
        if (const auto processorNow = sched_getcpu(); processorNow >= 0)
        {
            cpu_set_t oneProcessor;
            CPU_ZERO (&oneProcessor);
            CPU_SET ((size_t) processorNow, &oneProcessor);
            sched_setaffinity (0, sizeof (oneProcessor), &oneProcessor);
        }

        std::atomic<bool> destroyed { false };
        std::atomic<juce::uint32> tookMilliseconds { 0 };

        std::thread host (
            [&]
            {
                const sched_param idle {};
                pthread_setschedparam (pthread_self(), SCHED_IDLE, &idle);

                const auto started = juce::Time::getMillisecondCounter();
                processor.reset();
                tookMilliseconds = juce::Time::getMillisecondCounter() - started;
                destroyed = true;
            });

        if (silentLoop.messageThread == MessageThread::answersThenStaysBusy
            || silentLoop.messageThread == MessageThread::answersThenWaitsForTheDestroyer)
        {
            while (! destroyed && ! dispatchOne())
                juce::Thread::sleep (1);
        }

        if (silentLoop.messageThread == MessageThread::answersThenWaitsForTheDestroyer
            || silentLoop.messageThread == MessageThread::waitsForTheDestroyer)
        {
            host.join();
        }
        else
        {
            // The message thread stays busy elsewhere and dispatches nothing meanwhile.
            while (! destroyed)
                juce::Thread::sleep (5);

            host.join();
        }

        std::_Exit (tookMilliseconds <= (juce::uint32) silentLoop.mostMilliseconds ? 0 : 1);
    }
}

TEST (ProcessorTeardown, DestroyedOffTheMessageThreadNeverWaitsLongerThanItsBound)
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
