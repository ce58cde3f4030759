#pragma once

#include "analysis/SpectrumAnalyser.h"

#include <juce_graphics/juce_graphics.h>

// The graph's outline of a signal's spectrum.
namespace SpectrumOutline
{
// Analyses a block the analyser has handed over and draws it into `path` fitted to `area`,
// on the graph's frequency axis (GraphScale): bin k at k * sampleRate / 4096 Hz, bins below
// 10 Hz and above 30 kHz left out, and where several bins share a pixel column only the
// loudest of them. Levels from 0 dB at the top of `area` to -96 dB at its bottom.
// Returns false (and leaves everything unchanged) when no block is waiting.
bool createPath (SpectrumAnalyser& analyser, juce::Path& path, juce::Rectangle<float> area);

// The same from magnitudes at hand (as SpectrumAnalyser::magnitudes, at `sampleRate`): another
// instance's spectrum.
void createPath (const std::array<float, SpectrumAnalyser::numBins>& magnitudes, double sampleRate, juce::Path& path,
                 juce::Rectangle<float> area);
} // namespace SpectrumOutline
