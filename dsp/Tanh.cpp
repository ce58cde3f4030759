#include "dsp/Tanh.h"

#include <cstdint>

namespace
{
using simd::broadcast;
using simd::Float4;
using simd::Int4;

// |x| < 0.75: tanh(x) = x + x u g(u) with u = x^2, g fitted at Chebyshev nodes on [0, 0.5625].
inline Float4 tanhSmall (Float4 ax) noexcept
{
    const Float4 u = ax * ax;
    Float4 g = broadcast (-6.965330334e-04f);
    g = g * u + broadcast (3.089926395e-03f);
    g = g * u + broadcast (-8.684716990e-03f);
    g = g * u + broadcast (2.183578140e-02f);
    g = g * u + broadcast (-5.396516773e-02f);
    g = g * u + broadcast (1.333332261e-01f);
    g = g * u + broadcast (-3.333333327e-01f);
    return ax + ax * (u * g);
}

// |x| >= 0.75: 1 - 2 / (e^(2|x|) + 1). e^y = 2^k e^r with |r| <= ln2 / 2 and e^r by its
// Taylor series to r^7. Beyond |x| = 10 the result rounds to 1, so the argument is capped.
inline Float4 tanhLarge (Float4 ax) noexcept
{
    const Float4 capped = simd::select (ax > broadcast (10.0f), broadcast (10.0f), ax);
    const Float4 y = capped + capped;

    const Float4 magic = broadcast (12582912.0f); // 1.5 * 2^23: adding it rounds to an integer
    const Float4 shifted = y * broadcast (1.44269502f) + magic;
    const Float4 k = shifted - magic;
    const Int4 ki = (Int4) shifted - (Int4) magic;
    const Float4 r = (y - k * broadcast (0.693145751953125f)) - k * broadcast (1.428606765330187045e-06f);

    Float4 p = broadcast (1.0f / 5040.0f);
    p = p * r + broadcast (1.0f / 720.0f);
    p = p * r + broadcast (1.0f / 120.0f);
    p = p * r + broadcast (1.0f / 24.0f);
    p = p * r + broadcast (1.0f / 6.0f);
    p = p * r + broadcast (0.5f);
    p = p * r + broadcast (1.0f);
    p = p * r + broadcast (1.0f);

    const Float4 e = p * (Float4) ((ki + Int4 { 127, 127, 127, 127 }) << 23);
    return broadcast (1.0f) - broadcast (2.0f) / (e + broadcast (1.0f));
}
} // namespace

simd::Float4 fastmath::tanh (simd::Float4 x) noexcept
{
    const Int4 signBit = Int4 { INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN };
    const Int4 bits = (Int4) x;
    const Float4 ax = (Float4) (bits & ~signBit);
    const Float4 magnitude = simd::select (ax < broadcast (0.75f), tanhSmall (ax), tanhLarge (ax));
    return (Float4) ((Int4) magnitude | (bits & signBit));
}
