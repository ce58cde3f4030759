#include "editor/ResponseCurve.h"

#include "editor/GraphScale.h"

#include <cmath>

namespace ResponseCurve
{
namespace
{
bool sameDesign (const BiquadCoefficients& a, const BiquadCoefficients& b) noexcept
{
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}

// |b0 + b1 z^-1 + b2 z^-2|^2 / |1 + a1 z^-1 + a2 z^-2|^2 on the unit circle, from cos w and cos 2w.
double powerRatio (const BiquadCoefficients& s, double c1, double c2) noexcept
{
    const double b0 = s.b0, b1 = s.b1, b2 = s.b2, a1 = s.a1, a2 = s.a2;
    const double num = b0 * b0 + b1 * b1 + b2 * b2 + 2.0 * (b0 * b1 + b1 * b2) * c1 + 2.0 * b0 * b2 * c2;
    const double den = 1.0 + a1 * a1 + a2 * a2 + 2.0 * (a1 + a1 * a2) * c1 + 2.0 * a2 * c2;
    return std::max (num, 0.0) / std::max (den, 1.0e-300);
}

double decibels (double power) noexcept
{
    const double db = 10.0 * std::log10 (power);
    return std::isnan (db) ? 0.0 : juce::jlimit (-200.0, 200.0, db);
}

bool sameBand (const EQEngine::BandSettings& a, const EQEngine::BandSettings& b) noexcept
{
    return a.enabled == b.enabled && a.dynamic == b.dynamic && a.type == b.type && a.frequency == b.frequency &&
           a.gain == b.gain && a.q == b.q;
}
} // namespace

bool Inputs::operator== (const Inputs& other) const noexcept
{
    for (size_t b = 0; b < bands.size(); ++b)
        if (!sameBand (bands[b], other.bands[b]) || offsetsDb[b] != other.offsetsDb[b])
            return false;

    return sampleRate == other.sampleRate;
}

Inputs read (const ParameterHandles& parameters,
             const std::array<std::atomic<float>, Params::numBands>& publishedOffsetsDb, double sampleRate)
{
    Inputs inputs;
    inputs.bands = EQEngine::read (parameters).bands;
    inputs.sampleRate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 44100.0;

    for (size_t b = 0; b < inputs.bands.size(); ++b)
    {
        const float offset = publishedOffsetsDb[b].load (std::memory_order_relaxed);
        inputs.offsetsDb[b] = inputs.bands[b].dynamic && std::isfinite (offset) ? offset : 0.0f;
    }

    return inputs;
}

Response::Response (const Inputs& inputs)
    : sampleRate (inputs.sampleRate)
{
    for (size_t b = 0; b < inputs.bands.size(); ++b)
    {
        const auto& band = inputs.bands[b];

        if (band.enabled)
            sections[(size_t) numSections++] =
                EQEngine::bandDesign (band, inputs.offsetsDb[b], sampleRate).coefficients (sampleRate);
    }
}

double Response::magnitudeDb (double frequencyHz) const noexcept
{
    const double w = juce::MathConstants<double>::twoPi * frequencyHz / sampleRate;
    const double c1 = std::cos (w), c2 = std::cos (2.0 * w);
    double power = 1.0;

    for (int i = 0; i < numSections; ++i)
        power *= powerRatio (sections[(size_t) i], c1, c2);

    return decibels (power);
}

juce::Path createPath (const Inputs& inputs, juce::Rectangle<float> area)
{
    Plot plot;
    return plot.update (inputs, area);
}

void Plot::setColumns (juce::Rectangle<float> area, double sampleRate)
{
    plotArea = area;
    plotSampleRate = sampleRate;
    frequencies.clear();
    cosines.clear();
    doubleCosines.clear();

    const GraphScale scale { area };
    const double nyquist = sampleRate * 0.5;
    const int columns = (int) area.getWidth();

    for (int px = 0; px <= columns; ++px)
    {
        const double frequency = scale.frequencyAtOffset (px);

        if (frequency >= nyquist)
            break;

        const double w = juce::MathConstants<double>::twoPi * frequency / sampleRate;
        frequencies.push_back (frequency);
        cosines.push_back (std::cos (w));
        doubleCosines.push_back (std::cos (2.0 * w));
    }

    // Every band is evaluated again for the new columns.
    enabled.fill (false);
}

const juce::Path& Plot::update (const Inputs& inputs, juce::Rectangle<float> area)
{
    path.clear();
    const double width = area.getWidth(), height = area.getHeight();

    if (width <= 0.0 || height <= 0.0)
        return path;

    if (area != plotArea || inputs.sampleRate != plotSampleRate)
        setColumns (area, inputs.sampleRate);

    const size_t numColumns = frequencies.size();

    for (size_t b = 0; b < inputs.bands.size(); ++b)
    {
        const auto& band = inputs.bands[b];

        if (!band.enabled)
        {
            enabled[b] = false;
            continue;
        }

        const auto design =
            EQEngine::bandDesign (band, inputs.offsetsDb[b], plotSampleRate).coefficients (plotSampleRate);

        if (enabled[b] && sameDesign (design, designs[b]))
            continue;

        enabled[b] = true;
        designs[b] = design;
        powers[b].resize (numColumns);

        for (size_t c = 0; c < numColumns; ++c)
            powers[b][c] = powerRatio (design, cosines[c], doubleCosines[c]);
    }

    // Far outside the box is as good as the box's edge plus its height: the curve is
    // clipped to the box when drawn.
    const GraphScale scale { area };
    const double top = area.getY() - height, floor = area.getBottom() + height;

    for (size_t c = 0; c < numColumns; ++c)
    {
        double power = 1.0;

        for (size_t b = 0; b < inputs.bands.size(); ++b)
            if (enabled[b])
                power *= powers[b][c];

        const double y = juce::jlimit (top, floor, scale.yOf (decibels (power)));
        const juce::Point<float> point (area.getX() + (float) c, (float) y);

        if (c == 0)
            path.startNewSubPath (point);
        else
            path.lineTo (point);
    }

    return path;
}
} // namespace ResponseCurve
