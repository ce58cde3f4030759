#include "dsp/BandDesign.h"

#include <juce_dsp/juce_dsp.h>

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
