#include "dsp/BandDesign.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace
{
using Design = juce::dsp::IIR::ArrayCoefficients<float>;
}

std::array<float, 6> BandDesign::rawCoefficients (int type, double rate, float f, float q, float gainFactor) noexcept
{
    switch (type)
    {
        case ParameterTable::lowShelf:
            return Design::makeLowShelf (rate, f, q, gainFactor);
        case ParameterTable::highShelf:
            return Design::makeHighShelf (rate, f, q, gainFactor);
        case ParameterTable::lowCut:
            return Design::makeHighPass (rate, f, q);
        case ParameterTable::highCut:
            return Design::makeLowPass (rate, f, q);
        case ParameterTable::notch:
            return Design::makeNotch (rate, f, q);
        case ParameterTable::bell:
        default:
            return Design::makePeakFilter (rate, f, q, gainFactor);
    }
}

BiquadCoefficients BandDesign::coefficients (double rate) const noexcept
{
    const float gainFactor = juce::Decibels::decibelsToGain (gainDb);
    return BiquadCoefficients::fromDesign (rawCoefficients (type, rate, frequency, q, gainFactor));
}

BiquadCoefficients BandDesign::detectorCoefficients (double rate) const noexcept
{
    return BiquadCoefficients::fromDesign (Design::makeBandPass (rate, frequency, q));
}

BandDesign::Angle BandDesign::angle (double rate) const noexcept
{
    // The same operations, in the same order and precision, as the gain-taking designs above.
    const float omega = (2 * juce::MathConstants<float>::pi * std::max (frequency, 2.0f)) / static_cast<float> (rate);
    return { std::sin (omega), std::cos (omega) };
}

BiquadCoefficients BandDesign::coefficientsWith (const Angle& w) const noexcept
{
    const float gainFactor = juce::Decibels::decibelsToGain (gainDb);
    const float A = std::max (0.0f, std::sqrt (gainFactor));
    const float coso = w.cosine;

    switch (type)
    {
        case ParameterTable::lowShelf:
        case ParameterTable::highShelf:
        {
            const float aminus1 = A - 1;
            const float aplus1 = A + 1;
            const float beta = w.sine * std::sqrt (A) / q;
            const float aminus1TimesCoso = aminus1 * coso;

            if (type == ParameterTable::lowShelf)
                return BiquadCoefficients::fromDesign (
                    { A * (aplus1 - aminus1TimesCoso + beta), A * 2 * (aminus1 - aplus1 * coso),
                      A * (aplus1 - aminus1TimesCoso - beta), aplus1 + aminus1TimesCoso + beta,
                      -2 * (aminus1 + aplus1 * coso), aplus1 + aminus1TimesCoso - beta });

            return BiquadCoefficients::fromDesign (
                { A * (aplus1 + aminus1TimesCoso + beta), A * -2 * (aminus1 + aplus1 * coso),
                  A * (aplus1 + aminus1TimesCoso - beta), aplus1 - aminus1TimesCoso + beta,
                  2 * (aminus1 - aplus1 * coso), aplus1 - aminus1TimesCoso - beta });
        }

        case ParameterTable::bell:
        default:
        {
            const float alpha = w.sine / (q * 2);
            const float c2 = -2 * coso;
            const float alphaTimesA = alpha * A;
            const float alphaOverA = alpha / A;
            return BiquadCoefficients::fromDesign (
                { 1 + alphaTimesA, c2, 1 - alphaTimesA, 1 + alphaOverA, c2, 1 - alphaOverA });
        }
    }
}
