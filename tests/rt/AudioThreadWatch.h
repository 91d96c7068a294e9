#pragma once

/**
    Counts what the calling thread does with the heap and with mutexes while it is being watched.

    malloc, calloc, realloc, free, the aligned C allocators and every form of operator new and delete are
    replaced in this executable (so the counts include calls made inside libstdc++ and JUCE), and
    pthread_mutex_lock / pthread_mutex_trylock are wrapped at link time for every object in the link,
    JUCE included. Only the watched thread counts; other threads allocate and lock freely.
*/
namespace audioThreadWatch
{
    struct Counts
    {
        int mallocs = 0;      // malloc, calloc, realloc, aligned_alloc, memalign, posix_memalign
        int frees = 0;        // free of a non-null pointer
        int news = 0;         // every form of operator new
        int deletes = 0;      // every form of operator delete, non-null
        int mutexLocks = 0;
        int mutexTryLocks = 0;
        int socketCalls = 0;  // socket, bind, recvfrom, sendto, poll, select

        int allocationsAndFrees() const noexcept { return mallocs + frees + news + deletes; }
    };

    /** One mutex the watched thread locked, and how often. */
    struct LockedMutex
    {
        const void* address = nullptr;
        int locks = 0;
        int tryLocks = 0;
        int waits = 0; // locks that found the mutex held by another thread and had to wait for it
    };

    /** Empties the calling thread's counts and its list of mutexes. */
    void reset() noexcept;

    /** Starts watching the calling thread; what it does adds to the counts until end(). */
    void begin() noexcept;

    /** Stops watching the calling thread; the counts stay readable. */
    void end() noexcept;

    /** The calling thread's counts since its last reset(). */
    Counts counts() noexcept;

    /** The distinct mutexes the calling thread locked since its last reset() (at most maxMutexes). */
    constexpr int maxMutexes = 32;
    int numLockedMutexes() noexcept;
    LockedMutex lockedMutex (int index) noexcept;
}
