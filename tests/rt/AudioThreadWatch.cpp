/*
 * Replaces the process's C allocation functions and global operator new and delete, and wraps the
 * mutex and socket calls, so that a thread can count which of them it makes between begin() and
 * end(). Each replacement tests the calling thread's own flag, records the call if it is set, then
 * hands over to glibc or the real function. Flag, counts and mutex table are thread-local, so
 * reset(), begin(), end() and the reading functions must run on the thread being measured. Neither
 * begin() nor end() clears anything: several watched stretches add up until reset().
 */
#include "AudioThreadWatch.h"

#include <cstdlib>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>

// glibc's own allocator entry points: the replacements below count, then hand over to these.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);

    // Provided by the linker for -Wl,--wrap=pthread_mutex_lock and -Wl,--wrap=pthread_mutex_trylock.
    int __real_pthread_mutex_lock (pthread_mutex_t*);
    int __real_pthread_mutex_trylock (pthread_mutex_t*);

    // And for --wrap of the socket calls a network receiver makes.
    int __real_socket (int, int, int);
    int __real_bind (int, const sockaddr*, socklen_t);
    ssize_t __real_recvfrom (int, void*, size_t, int, sockaddr*, socklen_t*);
    ssize_t __real_sendto (int, const void*, size_t, int, const sockaddr*, socklen_t);
    int __real_poll (pollfd*, nfds_t, int);
    int __real_select (int, fd_set*, fd_set*, fd_set*, timeval*);
}

namespace
{
    // Plain thread-locals with constant initialisers: reading them needs no allocation and no lock, which
    // matters because the allocator itself reads them, from the first malloc of the process on.
    thread_local bool watching = false;
    thread_local audioThreadWatch::Counts threadCounts;
    // A fixed array, so recording a mutex never allocates. Only the first threadNumMutexes entries
    // are valid; whatever lies beyond them may be left from before a reset().
    thread_local audioThreadWatch::LockedMutex threadMutexes[audioThreadWatch::maxMutexes];
    thread_local int threadNumMutexes = 0;

    // A developer chasing an allocation can set OSKEL_RT_TRAP=1 and run under gdb: the first one stops
    // right where it happens, with the whole stack.
    bool trapRequested() noexcept
    {
        // Initialised once per process, by whichever thread calls first; changing the environment
        // after that has no effect. Only the first character is tested.
        static const bool trap = [] { const char* v = std::getenv ("OSKEL_RT_TRAP"); return v != nullptr && *v == '1'; }();
        return trap;
    }

    void counted (int& counter) noexcept
    {
        ++counter;

        // Allocations, releases and socket calls all come through here, so each of them can trap.
        // The counter is raised first and already includes the call the debugger stops on.
        if (trapRequested())
            __builtin_trap();
    }

    // How a mutex call went, which decides the counters it raises in that mutex's entry.
    enum class MutexCall
    {
        lock,
        lockThatWaited,
        tryLock
    };

    void recordMutex (const void* address, MutexCall call) noexcept
    {
        // Starts at the first unused slot, and the loop moves it back if the address is already
        // known. With a full table it points one past the array, which is why the size check comes
        // before any write.
        auto* entry = threadMutexes + threadNumMutexes;

        for (int i = 0; i < threadNumMutexes; ++i)
            if (threadMutexes[i].address == address)
                entry = threadMutexes + i;

        if (entry == threadMutexes + threadNumMutexes)
        {
            // A new mutex that finds the table full is dropped from it, but the callers have
            // already raised the totals in threadCounts, so those can exceed the sum over the
            // entries.
            if (threadNumMutexes == audioThreadWatch::maxMutexes)
                return;

            ++threadNumMutexes;
            *entry = {};
            entry->address = address;
        }

        if (call == MutexCall::tryLock)
        {
            ++entry->tryLocks;
            return;
        }

        ++entry->locks;

        // A lock that waited raises both counters: one free lock and one contended lock of the
        // same mutex give locks 2, waits 1.
        if (call == MutexCall::lockThatWaited)
            ++entry->waits;
    }

    void* allocate (std::size_t size)
    {
        if (watching)
            counted (threadCounts.news);

        // Calling glibc directly keeps one new from being counted as a malloc too. A request for
        // zero bytes asks for one, because operator new must not return null.
        if (auto* p = __libc_malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void* allocateAligned (std::size_t size, std::align_val_t alignment)
    {
        if (watching)
            counted (threadCounts.news);

        if (auto* p = __libc_memalign (static_cast<std::size_t> (alignment), size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void deallocate (void* p) noexcept
    {
        if (watching && p != nullptr)
            counted (threadCounts.deletes);

        // Also right for blocks from allocateAligned, since glibc releases memalign memory with
        // the ordinary free.
        __libc_free (p);
    }
}

//==============================================================================
namespace audioThreadWatch
{
    void reset() noexcept
    {
        threadCounts = {};
        // Setting the count to zero is enough: recordMutex clears a slot when it takes it again.
        threadNumMutexes = 0;
    }

    void begin() noexcept
    {
        trapRequested(); // its one-off getenv happens here, not inside the watched stretch
        watching = true;
    }

    void end() noexcept
    {
        watching = false;
    }

    Counts counts() noexcept
    {
        return threadCounts;
    }

    int numLockedMutexes() noexcept
    {
        return threadNumMutexes;
    }

    LockedMutex lockedMutex (int index) noexcept
    {
        // An index outside the valid range gives an empty entry, not a stale one.
        return index >= 0 && index < threadNumMutexes ? threadMutexes[index] : LockedMutex {};
    }
}

//==============================================================================
extern "C"
{
    void* malloc (std::size_t size) noexcept
    {
        if (watching)
            counted (threadCounts.mallocs);

        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        if (watching)
            counted (threadCounts.mallocs);

        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size) noexcept
    {
        // One call counts as one malloc whether the block grows, shrinks or moves; a release of
        // the old block inside glibc does not show in frees.
        if (watching)
            counted (threadCounts.mallocs);

        return __libc_realloc (p, size);
    }

    void free (void* p) noexcept
    {
        if (watching && p != nullptr)
            counted (threadCounts.frees);

        __libc_free (p);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
    {
        if (watching)
            counted (threadCounts.mallocs);

        return __libc_memalign (alignment, size);
    }

    void* memalign (std::size_t alignment, std::size_t size) noexcept
    {
        if (watching)
            counted (threadCounts.mallocs);

        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
    {
        if (watching)
            counted (threadCounts.mallocs);

        // A power of two shares no bit with the number below it: 16 & 15 is 0, while 24 & 23 is 16
        // and is refused. On failure the error is the return value and *result stays untouched.
        if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
            return 22; // EINVAL

        auto* p = __libc_memalign (alignment, size);

        if (p == nullptr)
            return 12; // ENOMEM

        *result = p;
        return 0;
    }

    // The linker's --wrap redirects only references in the objects being linked, so locks taken
    // inside a shared library are not seen here.
    int __wrap_pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        // Locks are recorded, not trapped: the framework's own locks are expected here. A lock that another
        // thread holds at that moment is recorded as a wait: the audio thread would stall for as long as the
        // other thread keeps it (a recursive mutex this thread already holds is taken at once by the try).
        if (! watching)
            return __real_pthread_mutex_lock (mutex);

        ++threadCounts.mutexLocks;

        // Uses the real trylock, so this probe is not counted as a tryLock. Success means the
        // mutex is now held, and locking it again below would deadlock on a plain one.
        if (__real_pthread_mutex_trylock (mutex) == 0)
        {
            recordMutex (mutex, MutexCall::lock);
            return 0;
        }

        recordMutex (mutex, MutexCall::lockThatWaited);
        return __real_pthread_mutex_lock (mutex);
    }

    // A socket call on the audio thread is counted and trapped like an allocation.
    int __wrap_socket (int domain, int type, int protocol)
    {
        // Counted before the call, so one that fails or would block counts as well.
        if (watching)
            counted (threadCounts.socketCalls);

        return __real_socket (domain, type, protocol);
    }

    int __wrap_bind (int fd, const sockaddr* address, socklen_t length)
    {
        if (watching)
            counted (threadCounts.socketCalls);

        return __real_bind (fd, address, length);
    }

    ssize_t __wrap_recvfrom (int fd, void* buffer, size_t size, int flags, sockaddr* from, socklen_t* length)
    {
        if (watching)
            counted (threadCounts.socketCalls);

        return __real_recvfrom (fd, buffer, size, flags, from, length);
    }

    ssize_t __wrap_sendto (int fd, const void* buffer, size_t size, int flags, const sockaddr* to, socklen_t length)
    {
        if (watching)
            counted (threadCounts.socketCalls);

        return __real_sendto (fd, buffer, size, flags, to, length);
    }

    int __wrap_poll (pollfd* fds, nfds_t count, int timeout)
    {
        if (watching)
            counted (threadCounts.socketCalls);

        return __real_poll (fds, count, timeout);
    }

    int __wrap_select (int count, fd_set* read, fd_set* write, fd_set* error, timeval* timeout)
    {
        if (watching)
            counted (threadCounts.socketCalls);

        return __real_select (count, read, write, error, timeout);
    }

    int __wrap_pthread_mutex_trylock (pthread_mutex_t* mutex)
    {
        if (watching)
        {
            ++threadCounts.mutexTryLocks;
            // Recorded before the attempt, so the entry counts tries, not successes.
            recordMutex (mutex, MutexCall::tryLock);
        }

        return __real_pthread_mutex_trylock (mutex);
    }
}

//==============================================================================
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The function is noexcept, so a bad_alloc that got out would end the program; it becomes the
    // null that nothrow callers test for.
    try { return allocate (size); } catch (...) { return nullptr; }
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}

void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try { return allocateAligned (size, alignment); } catch (...) { return nullptr; }
}

void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try { return allocateAligned (size, alignment); } catch (...) { return nullptr; }
}

void operator delete (void* p) noexcept { deallocate (p); }
void operator delete[] (void* p) noexcept { deallocate (p); }
// The size is ignored, as free needs only the pointer.
void operator delete (void* p, std::size_t) noexcept { deallocate (p); }
void operator delete[] (void* p, std::size_t) noexcept { deallocate (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { deallocate (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { deallocate (p); }
void operator delete (void* p, std::align_val_t) noexcept { deallocate (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { deallocate (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { deallocate (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { deallocate (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { deallocate (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { deallocate (p); }
