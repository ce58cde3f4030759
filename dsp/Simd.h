#pragma once

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include <cmath>
#include <cstdint>

// Four-lane float vectors (GCC/Clang vector extensions). Every lane operation is the
// same IEEE single-precision operation as its scalar counterpart, so a filter run in
// one lane gives bit-identical results to the same filter run on its own.
namespace simd
{
using Float4 = float __attribute__ ((vector_size (16)));
using Int4 = std::int32_t __attribute__ ((vector_size (16)));
using Double2 = double __attribute__ ((vector_size (16)));
using Int64x2 = std::int64_t __attribute__ ((vector_size (16)));

constexpr int width = 4;

inline Float4 broadcast (float x) noexcept
{
    return Float4 { x, x, x, x };
}

// Lane-wise `mask ? a : b`, with mask lanes all ones or all zeros (vector comparison results).
inline Float4 select (Int4 mask, Float4 a, Float4 b) noexcept
{
    return (Float4) ((mask & (Int4) a) | (~mask & (Int4) b));
}

inline Float4 sqrt (Float4 x) noexcept
{
#if defined(__SSE2__) || defined(_M_X64)
    return (Float4) _mm_sqrt_ps ((__m128) x);
#else
    return Float4 { std::sqrt (x[0]), std::sqrt (x[1]), std::sqrt (x[2]), std::sqrt (x[3]) };
#endif
}

inline Float4 load (const float* p) noexcept
{
    Float4 v;
    __builtin_memcpy (&v, p, sizeof (v));
    return v;
}

inline void store (float* p, Float4 v) noexcept
{
    __builtin_memcpy (p, &v, sizeof (v));
}
} // namespace simd
