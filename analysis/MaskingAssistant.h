#pragma once

#include "analysis/SpectrumAnalyser.h"

#include <optional>

// Short mixing advice from the output analyser's most recent frame. Message thread
// only: reads the analyser's magnitudes, which its createPath writes on that thread.

// The analyser's magnitudes as a plain array: bin k of a 4096-point transform, k = 1 ... 2047
// (bin 0 unused). The live analyser, a file's averaged spectrum and a spectrum received from
// elsewhere all come in this form.
using SpectrumMagnitudes = std::array<float, SpectrumAnalyser::numBins>;

// Mean level in dB (floored at -100) of the bins between fromHz and toHz, or nothing
// when that mean is not above zero. Every range covers at least one bin in 1 ... 2047.
std::optional<float> bandLevelDb (const SpectrumMagnitudes& magnitudes, double sampleRate, double fromHz, double toHz);

// The same on the analyser's most recent frame, at its sample rate.
std::optional<float> bandLevelDb (const SpectrumAnalyser& analyser, double fromHz, double toHz);

// The advice lines that apply, joined by two spaces, or the all-clear line.
juce::String buildMaskingAdvice (const SpectrumAnalyser& analyser);
