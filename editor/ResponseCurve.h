#pragma once

#include "dsp/EQEngine.h"
#include "plugin/Params.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <atomic>
#include <vector>

// The combined magnitude response of the enabled bands, as the equaliser designs them at
// this moment: each band's parameters plus, for a dynamic band, the gain offset the audio
// thread last published. Input, output and automatic gains are left out, so a lone band's
// curve passes through its node. Computed on the message thread from parameter values and
// the published offsets only; the engine's filters are never read.
namespace ResponseCurve
{
struct Inputs
{
    std::array<EQEngine::BandSettings, Params::numBands> bands {};
    std::array<float, Params::numBands> offsetsDb {}; // 0 for a band that is not dynamic
    double sampleRate = 44100.0;

    bool operator== (const Inputs& other) const noexcept;
    bool operator!= (const Inputs& other) const noexcept { return !(*this == other); }
};

// Snapshot of the band parameters and the published offsets; a non-finite offset counts as 0.
Inputs read (const ParameterHandles& parameters,
             const std::array<std::atomic<float>, Params::numBands>& publishedOffsetsDb, double sampleRate);

// The enabled bands' coefficients, designed once; evaluated at any frequency.
class Response
{
public:
    explicit Response (const Inputs& inputs);

    // Magnitude in dB at `frequencyHz` (below the Nyquist frequency), limited to +-200 dB.
    double magnitudeDb (double frequencyHz) const noexcept;

private:
    std::array<BiquadCoefficients, Params::numBands> sections {};
    int numSections = 0;
    double sampleRate;
};

// The curve on the node axes of `area` (GraphScale: 10 Hz ... 30 kHz logarithmic, +24 ...
// -24 dB linear): one point per pixel column, from the left edge up to the last column
// below the Nyquist frequency.
juce::Path createPath (const Inputs& inputs, juce::Rectangle<float> area);

// The same curve, kept from one call to the next: each band's response per column is
// evaluated again only when that band's design, the area or the sample rate changed, so
// that a moving dynamic band costs one band's work. Gives exactly createPath's points.
class Plot
{
public:
    const juce::Path& update (const Inputs& inputs, juce::Rectangle<float> area);

    // The curve of the last update.
    const juce::Path& getPath() const noexcept { return path; }

private:
    void setColumns (juce::Rectangle<float> area, double sampleRate);

    juce::Rectangle<float> plotArea;
    double plotSampleRate = 0.0;
    std::vector<double> frequencies, cosines, doubleCosines; // per column, up to Nyquist

    // Per band: whether it counts, its design, and the power ratio it gives each column.
    std::array<bool, Params::numBands> enabled {};
    std::array<BiquadCoefficients, Params::numBands> designs {};
    std::array<std::vector<double>, Params::numBands> powers;

    juce::Path path;
};
} // namespace ResponseCurve
