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
// log10 (x) for normal positive x (from about 1.2e-38 up).
simd::Float4 log10 (simd::Float4 x) noexcept;

// 10^x for x from -37 to 38.
simd::Float4 exp10 (simd::Float4 x) noexcept;

// A gain in dB as a factor: 0 at or below -100 dB, as juce::Decibels::decibelsToGain.
inline simd::Float4 decibelsToGain (simd::Float4 db) noexcept
{
    return simd::select (db > simd::broadcast (-100.0f), exp10 (db * simd::broadcast (0.05f)),
                         simd::broadcast (0.0f));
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
