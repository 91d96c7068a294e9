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

        // Whatever the processor's construction posted is handled first.
        while (dispatchOne())
        {
        }

        std::atomic<bool> started { false }, destroyed { false }, answered { false };
        std::atomic<juce::uint32> tookMilliseconds { 0 };
        std::thread host;

        const auto answers = silentLoop.messageThread == MessageThread::answersThenStaysBusy
                             || silentLoop.messageThread == MessageThread::answersThenWaitsForTheDestroyer;

        // What the message thread does once it has answered the destructor's first message is a message of
        // its own, queued right behind that one: a message queued before waits until the destructor has begun
        // (and so has posted), then posts it. The loop takes every queued message in one go, in order, so the
        // message thread answers exactly the destructor's first message and nothing it posts after that.
        if (answers)
        {
            juce::MessageManager::callAsync (
                [&]
                {
                    while (! started)
                        juce::Thread::sleep (1);

                    juce::Thread::sleep (200);
                    juce::MessageManager::callAsync (
                        [&]
                        {
                            if (silentLoop.messageThread == MessageThread::answersThenWaitsForTheDestroyer)
                                host.join();

                            // Busy elsewhere: it dispatches nothing meanwhile.
                            while (! destroyed)
                                juce::Thread::sleep (5);

                            answered = true;
                        });
                });
        }

        host = std::thread (
            [&]
            {
                started = true;
                const auto startedAt = juce::Time::getMillisecondCounter();
                processor.reset();
                tookMilliseconds = juce::Time::getMillisecondCounter() - startedAt;
                destroyed = true;
            });

        if (answers)
        {
            while (! answered)
                if (! dispatchOne())
                    juce::Thread::sleep (1);
        }
        else if (silentLoop.messageThread == MessageThread::waitsForTheDestroyer)
        {
            host.join();
        }
        else
        {
            // Busy elsewhere: it dispatches nothing meanwhile.
            while (! destroyed)
                juce::Thread::sleep (5);
        }

        if (host.joinable())
            host.join();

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
