#include "tests/support/AllocationCounter.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZADIDARO_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZADIDARO_SANITIZER_ALLOCATOR 1
#endif

namespace
{
// Per thread, so that allocations made by other threads (JUCE's message thread, a test's
// second thread) never count against a scope. Plain integers in static thread storage:
// reading them allocates nothing, so they are safe inside the allocation functions.
thread_local long allocationsOnThisThread = 0;
thread_local int scopesOnThisThread = 0;

inline void noteAllocation() noexcept
{
    if (scopesOnThisThread > 0)
        ++allocationsOnThisThread;
}
} // namespace

namespace AllocationCounter
{
Scope::Scope() noexcept
    : start (allocationsOnThisThread)
{
    ++scopesOnThisThread;
}

Scope::~Scope()
{
    --scopesOnThisThread;
}

long Scope::allocations() const noexcept
{
    return allocationsOnThisThread - start;
}
} // namespace AllocationCounter

#if ZADIDARO_SANITIZER_ALLOCATOR

#include <sanitizer/allocator_interface.h>

// The sanitizer's allocator calls this for every allocation it makes, whatever the entry
// point (operator new, malloc, calloc, realloc, posix_memalign, ...).
namespace
{
void onAllocation (const volatile void*, std::size_t) noexcept
{
    noteAllocation();
}

void onFree (const volatile void*) noexcept {}

const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onAllocation, onFree) != 0;
} // namespace

const char* AllocationCounter::method() noexcept
{
    return hooksInstalled ? "sanitizer allocation hook" : "none (the sanitizer refused the hook)";
}

#else

namespace
{
void* allocate (std::size_t size)
{
    noteAllocation();

    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    void* p = nullptr;

    if (posix_memalign (&p, std::max (sizeof (void*), (std::size_t) alignment), size == 0 ? 1 : size) != 0)
        throw std::bad_alloc();

    return p;
}
} // namespace

const char* AllocationCounter::method() noexcept
{
    return "operator new and malloc interposer";
}

void* operator new (std::size_t size)
{
    return allocate (size);
}
void* operator new[] (std::size_t size)
{
    return allocate (size);
}
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new (std::size_t size, std::align_val_t a)
{
    return allocateAligned (size, a);
}
void* operator new[] (std::size_t size, std::align_val_t a)
{
    return allocateAligned (size, a);
}
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAligned (size, a);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAligned (size, a);
    }
    catch (...)
    {
        return nullptr;
    }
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
void operator delete (void* p, const std::nothrow_t&) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, const std::nothrow_t&) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free (p);
}

#if defined(__GLIBC__)
// JUCE's HeapBlock (filter state, audio buffers) and C libraries call malloc directly:
// count those too, forwarding to the C library's own allocator.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);

    void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t n, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (n, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }
}
#endif

#endif
