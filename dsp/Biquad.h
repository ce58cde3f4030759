#pragma once

#include <array>

// One second-order section, numerically identical to juce::dsp::IIR::Filter<float>
// running second-order coefficients through processSample (transposed direct form II,
// same operations in the same order), but with its coefficients and state held by
// value: assigning a design touches no heap and the state survives redesigns.
struct BiquadCoefficients
{
    // Normalised: a0 divided out. The defaults pass the signal through unchanged,
    // like the default coefficients of a juce::dsp::IIR::Filter.
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;

    // Normalises a raw design (b0, b1, b2, a0, a1, a2) exactly as
    // juce::dsp::IIR::Coefficients<float>::operator= (std::array) does: every value
    // is multiplied by the float reciprocal of a0 (0 when a0 is 0).
    static BiquadCoefficients fromDesign (const std::array<float, 6>& raw) noexcept
    {
        const float a0 = raw[3];
        const float a0Inv = a0 != 0.0f ? 1.0f / a0 : 0.0f;
        return { raw[0] * a0Inv, raw[1] * a0Inv, raw[2] * a0Inv, raw[4] * a0Inv, raw[5] * a0Inv };
    }

    bool operator== (const BiquadCoefficients& o) const noexcept
    {
        return b0 == o.b0 && b1 == o.b1 && b2 == o.b2 && a1 == o.a1 && a2 == o.a2;
    }
};

struct BiquadState
{
    float s1 = 0.0f, s2 = 0.0f;

    void reset() noexcept { s1 = s2 = 0.0f; }

    float processSample (const BiquadCoefficients& c, float x) noexcept
    {
        const float y = (c.b0 * x) + s1;
        s1 = (c.b1 * x) - (c.a1 * y) + s2;
        s2 = (c.b2 * x) - (c.a2 * y);
        return y;
    }
};
