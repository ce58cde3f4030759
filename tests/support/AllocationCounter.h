#pragma once

// Counts heap allocations made by the current thread while a scope is alive: every form of
// operator new, malloc, calloc, realloc and aligned allocation, in the test binary and in
// any library it loads. Linking AllocationCounter.cpp into an executable installs it.
//
// Plain builds replace the global operator new family and interpose the C allocation
// functions. Builds with AddressSanitizer or ThreadSanitizer keep the sanitizer's own
// allocator (and its checks) and count through the sanitizer's allocation hook instead.
namespace AllocationCounter
{
class Scope
{
public:
    Scope() noexcept;
    ~Scope();

    Scope (const Scope&) = delete;
    Scope& operator= (const Scope&) = delete;

    // Allocations counted since this scope began.
    long allocations() const noexcept;

private:
    long start;
};

// How allocations are counted in this build ("operator new and malloc interposer" or
// "sanitizer allocation hook"), for test output.
const char* method() noexcept;
} // namespace AllocationCounter
