#pragma once

#include "analysis/SpectrumAnalyser.h"

#include <optional>

// Short mixing advice from the output analyser's most recent frame. Message thread
// only: reads the analyser's magnitudes, which its createPath writes on that thread.

// Mean level in dB (floored at -100) of the bins between fromHz and toHz, or nothing
// when that mean is not above zero. Every range covers at least one bin in 1 ... 2047.
std::optional<float> bandLevelDb (const SpectrumAnalyser& analyser, double fromHz, double toHz);

// The advice lines that apply, joined by two spaces, or the all-clear line.
juce::String buildMaskingAdvice (const SpectrumAnalyser& analyser);
