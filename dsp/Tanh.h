#pragma once

#include "dsp/Simd.h"

// Hyperbolic tangent of four floats at once, in single precision. Checked against tanh
// evaluated in double and rounded to float over every float from 2^-12 to 11: 98 % of
// results are identical and none is more than one unit in the last place away (the C
// library's scalar tanhf is up to two units away from that reference). It exists because
// the master chain needs four tanh evaluations per stereo frame, and the C library's
// tanhf alone would cost more than the whole equaliser. NaN in gives NaN out.
namespace fastmath
{
simd::Float4 tanh (simd::Float4 x) noexcept;

// The same function for one value (lane 0 of the vector routine), for per-block constants.
inline float tanh (float x) noexcept
{
    return tanh (simd::broadcast (x))[0];
}
} // namespace fastmath
