#pragma once

#include <atomic>

// Counts global operator new calls while active (the host binary replaces operator new).
struct AllocationCounter
{
    static std::atomic<bool> active;
    static std::atomic<long> count;

    static void note() noexcept
    {
        if (active.load (std::memory_order_relaxed))
            count.fetch_add (1, std::memory_order_relaxed);
    }

    struct Scope
    {
        Scope() { count = 0; active = true; }
        ~Scope() { active = false; }
        long allocations() const { return count.load(); }
    };
};
