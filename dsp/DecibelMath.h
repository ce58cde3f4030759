#pragma once

#include "dsp/Simd.h"

// Base-10 logarithm and power of four floats at once, in single precision, for the
// dynamic bands' per-control-point work (a level in dB and a gain from dB for every
// dynamic band, every 32 frames), where the C library's log10f and powf would cost more
// than the bands' filters. Checked against the functions evaluated in double and rounded
// to float: log10 within three units in the last place (98 % identical), exp10 within one
// (89 % identical).
namespace fastmath
{
namespace detail
{
inline simd::Int4 broadcastInt (int x) noexcept
{
    return simd::Int4 { x, x, x, x };
}

// log10 (2) split so that k * hi is exact for every exponent k of a float.
constexpr float log10Of2Hi = 0.301025390625f;
constexpr float log10Of2Lo = 4.605038981e-06f;
} // namespace detail

// log10 (x) for normal positive x (from about 1.2e-38 up).
inline simd::Float4 log10 (simd::Float4 x) noexcept
{
    // x = 2^k m with m in [sqrt(1/2), sqrt(2)); ln m = 2 atanh (s), s = (m - 1) / (m + 1).
    const simd::Int4 bits = (simd::Int4) x;
    const simd::Int4 k = (bits - detail::broadcastInt (0x3f3504f3)) >> 23;
    const simd::Float4 m = (simd::Float4) (bits - (k << 23));
    const simd::Float4 f = m - simd::broadcast (1.0f); // exact
    const simd::Float4 s = f / (simd::broadcast (2.0f) + f);
    const simd::Float4 s2 = s * s;

    // 2 atanh (s) = 2s + s^3 (2/3 + 2/5 s^2 + 2/7 s^4 + ...), |s| <= 0.1716.
    simd::Float4 r = simd::broadcast (2.0f / 13.0f);
    r = r * s2 + simd::broadcast (2.0f / 11.0f);
    r = r * s2 + simd::broadcast (2.0f / 9.0f);
    r = r * s2 + simd::broadcast (2.0f / 7.0f);
    r = r * s2 + simd::broadcast (2.0f / 5.0f);
    r = r * s2 + simd::broadcast (2.0f / 3.0f);
    const simd::Float4 lnM = (s + s) + s * (s2 * r);

    const simd::Float4 kf = __builtin_convertvector(k, simd::Float4);
    return kf * simd::broadcast (detail::log10Of2Hi) +
           (kf * simd::broadcast (detail::log10Of2Lo) + lnM * simd::broadcast (0.4342944819f));
}

// 10^x for x from -37 to 38.
inline simd::Float4 exp10 (simd::Float4 x) noexcept
{
    // 10^x = 2^k 10^r with k the nearest integer to x log2 (10) and |r| <= about 0.151.
    const simd::Float4 magic = simd::broadcast (12582912.0f); // 1.5 * 2^23: adding it rounds to an integer
    const simd::Float4 shifted = x * simd::broadcast (3.321928095f) + magic;
    const simd::Float4 kf = shifted - magic;
    const simd::Int4 k = (simd::Int4) shifted - (simd::Int4) magic;
    const simd::Float4 r = (x - kf * simd::broadcast (detail::log10Of2Hi)) - kf * simd::broadcast (detail::log10Of2Lo);

    // 10^r = sum of (r ln 10)^n / n!, to n = 8.
    simd::Float4 p = simd::broadcast (1.959769463e-02f);
    p = p * r + simd::broadcast (6.808936507e-02f);
    p = p * r + simd::broadcast (2.069958487e-01f);
    p = p * r + simd::broadcast (5.393829292e-01f);
    p = p * r + simd::broadcast (1.171255149e+00f);
    p = p * r + simd::broadcast (2.034678592e+00f);
    p = p * r + simd::broadcast (2.650949055e+00f);
    p = p * r + simd::broadcast (2.302585093e+00f);
    p = p * r + simd::broadcast (1.0f);

    // 2^k in two halves, so that k down to -126 and up to 127 scales without overflow.
    const simd::Int4 half = k >> 1;
    const simd::Float4 scaleA = (simd::Float4) ((half + detail::broadcastInt (127)) << 23);
    const simd::Float4 scaleB = (simd::Float4) ((k - half + detail::broadcastInt (127)) << 23);
    return (p * scaleA) * scaleB;
}

// A gain in dB as a factor: 0 at or below -100 dB, as juce::Decibels::decibelsToGain.
inline simd::Float4 decibelsToGain (simd::Float4 db) noexcept
{
    return simd::select (db > simd::broadcast (-100.0f), exp10 (db * simd::broadcast (0.05f)), simd::broadcast (0.0f));
}

// The same functions for one value (lane 0 of the vector routines).
inline float log10 (float x) noexcept
{
    return log10 (simd::broadcast (x))[0];
}

inline float exp10 (float x) noexcept
{
    return exp10 (simd::broadcast (x))[0];
}

inline float decibelsToGain (float db) noexcept
{
    return decibelsToGain (simd::broadcast (db))[0];
}
} // namespace fastmath
