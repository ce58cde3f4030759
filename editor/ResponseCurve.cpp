#include "editor/ResponseCurve.h"

#include <cmath>

namespace ResponseCurve
{
namespace
{
bool sameBand (const EQEngine::BandSettings& a, const EQEngine::BandSettings& b) noexcept
{
    return a.enabled == b.enabled && a.dynamic == b.dynamic && a.type == b.type && a.frequency == b.frequency &&
           a.gain == b.gain && a.q == b.q;
}

constexpr double lowestFrequency = 10.0;
constexpr double logOfFrequencySpan = 8.006368; // ln 3000
constexpr double gainLimitDb = 24.0;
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

    // |b0 + b1 z^-1 + b2 z^-2|^2 / |1 + a1 z^-1 + a2 z^-2|^2 on the unit circle.
    for (int i = 0; i < numSections; ++i)
    {
        const auto& s = sections[(size_t) i];
        const double b0 = s.b0, b1 = s.b1, b2 = s.b2, a1 = s.a1, a2 = s.a2;
        const double num = b0 * b0 + b1 * b1 + b2 * b2 + 2.0 * (b0 * b1 + b1 * b2) * c1 + 2.0 * b0 * b2 * c2;
        const double den = 1.0 + a1 * a1 + a2 * a2 + 2.0 * (a1 + a1 * a2) * c1 + 2.0 * a2 * c2;
        power *= std::max (num, 0.0) / std::max (den, 1.0e-300);
    }

    const double db = 10.0 * std::log10 (power);
    return std::isnan (db) ? 0.0 : juce::jlimit (-200.0, 200.0, db);
}

juce::Path createPath (const Inputs& inputs, juce::Rectangle<float> area)
{
    juce::Path path;
    const double width = area.getWidth(), height = area.getHeight();

    if (width <= 0.0 || height <= 0.0)
        return path;

    const Response response (inputs);
    const double nyquist = inputs.sampleRate * 0.5;
    const double bottom = area.getBottom();
    const int columns = (int) width;

    // Far outside the box is as good as the box's edge plus its height: the curve is
    // clipped to the box when drawn.
    const double top = area.getY() - height, floor = bottom + height;

    for (int px = 0; px <= columns; ++px)
    {
        const double frequency = lowestFrequency * std::exp (logOfFrequencySpan * px / width);

        if (frequency >= nyquist)
            break;

        const double db = response.magnitudeDb (frequency);
        const double y = juce::jlimit (top, floor, bottom - height * (db + gainLimitDb) / (2.0 * gainLimitDb));
        const juce::Point<float> point ((float) (area.getX() + px), (float) y);

        if (px == 0)
            path.startNewSubPath (point);
        else
            path.lineTo (point);
    }

    return path;
}
} // namespace ResponseCurve
