#include "tests/host/AllocationCounter.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdlib>
#include <new>

std::atomic<long> AllocationCounter::count { 0 };
thread_local bool AllocationCounter::countingOnThisThread = false;

void* operator new (std::size_t size)
{
    AllocationCounter::note();
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    AllocationCounter::note();
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}

#if defined(__GLIBC__)
// JUCE's HeapBlock (audio buffers among others) calls malloc directly. The plug-ins,
// loaded into this process, bind to these definitions as well.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);

    void* malloc (std::size_t size)
    {
        AllocationCounter::note();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t n, std::size_t size)
    {
        AllocationCounter::note();
        return __libc_calloc (n, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        AllocationCounter::note();
        return __libc_realloc (p, size);
    }
}
#endif

int main (int argc, char** argv)
{
    // As hosts do: several JUCE copies (the host's and each plug-in's) share this process,
    // and a write to a socket that one of them has just closed must report an error rather
    // than end the process.
    std::signal (SIGPIPE, SIG_IGN);

    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
