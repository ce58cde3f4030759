#pragma once

#include <atomic>

// Counts heap allocations (operator new and malloc, calloc, realloc; the host binary
// replaces them) made by the thread that holds a Scope. Allocations of other threads, such
// as a plug-in's own message thread, are not counted.
struct AllocationCounter
{
    static std::atomic<long> count;
    static thread_local bool countingOnThisThread;

    static void note() noexcept
    {
        if (countingOnThisThread)
            count.fetch_add (1, std::memory_order_relaxed);
    }

    struct Scope
    {
        Scope()
        {
            count = 0;
            countingOnThisThread = true;
        }
        ~Scope() { countingOnThisThread = false; }
        long allocations() const { return count.load(); }
    };
};
