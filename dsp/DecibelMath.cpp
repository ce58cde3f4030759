#include "dsp/DecibelMath.h"

namespace
{
using simd::broadcast;
using simd::Float4;
using simd::Int4;

inline Int4 broadcastInt (int x) noexcept
{
    return Int4 { x, x, x, x };
}

// log10 (2) split so that k * hi is exact for every exponent k of a float.
constexpr float log10Of2Hi = 0.301025390625f;
constexpr float log10Of2Lo = 4.605038981e-06f;
} // namespace

simd::Float4 fastmath::log10 (Float4 x) noexcept
{
    // x = 2^k m with m in [sqrt(1/2), sqrt(2)); ln m = 2 atanh (s), s = (m - 1) / (m + 1).
    const Int4 bits = (Int4) x;
    const Int4 k = (bits - broadcastInt (0x3f3504f3)) >> 23;
    const Float4 m = (Float4) (bits - (k << 23));
    const Float4 f = m - broadcast (1.0f); // exact
    const Float4 s = f / (broadcast (2.0f) + f);
    const Float4 s2 = s * s;

    // 2 atanh (s) = 2s + s^3 (2/3 + 2/5 s^2 + 2/7 s^4 + ...), |s| <= 0.1716.
    Float4 r = broadcast (2.0f / 13.0f);
    r = r * s2 + broadcast (2.0f / 11.0f);
    r = r * s2 + broadcast (2.0f / 9.0f);
    r = r * s2 + broadcast (2.0f / 7.0f);
    r = r * s2 + broadcast (2.0f / 5.0f);
    r = r * s2 + broadcast (2.0f / 3.0f);
    const Float4 lnM = (s + s) + s * (s2 * r);

    const Float4 kf = __builtin_convertvector (k, Float4);
    return kf * broadcast (log10Of2Hi) + (kf * broadcast (log10Of2Lo) + lnM * broadcast (0.4342944819f));
}

simd::Float4 fastmath::exp10 (Float4 x) noexcept
{
    // 10^x = 2^k 10^r with k the nearest integer to x log2 (10) and |r| <= about 0.151.
    const Float4 magic = broadcast (12582912.0f); // 1.5 * 2^23: adding it rounds to an integer
    const Float4 shifted = x * broadcast (3.321928095f) + magic;
    const Float4 kf = shifted - magic;
    const Int4 k = (Int4) shifted - (Int4) magic;
    const Float4 r = (x - kf * broadcast (log10Of2Hi)) - kf * broadcast (log10Of2Lo);

    // 10^r = sum of (r ln 10)^n / n!, to n = 8.
    Float4 p = broadcast (1.959769463e-02f);
    p = p * r + broadcast (6.808936507e-02f);
    p = p * r + broadcast (2.069958487e-01f);
    p = p * r + broadcast (5.393829292e-01f);
    p = p * r + broadcast (1.171255149e+00f);
    p = p * r + broadcast (2.034678592e+00f);
    p = p * r + broadcast (2.650949055e+00f);
    p = p * r + broadcast (2.302585093e+00f);
    p = p * r + broadcast (1.0f);

    // 2^k in two halves, so that k down to -126 and up to 127 scales without overflow.
    const Int4 half = k >> 1;
    const Float4 scaleA = (Float4) ((half + broadcastInt (127)) << 23);
    const Float4 scaleB = (Float4) ((k - half + broadcastInt (127)) << 23);
    return (p * scaleA) * scaleB;
}
