#pragma once

#include "analysis/MaskingAssistant.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

// The long-term spectrum of a whole file as the editor's analyser measures it, for the
// masking assistant. The signal is the analyser's mono sum (the per-sample average of
// the channels). It is cut into consecutive, non-overlapping runs of 4096 samples; a
// shorter remainder at the end is left out, as the analyser never analyses an
// incomplete run. Each run is windowed and transformed exactly as the analyser does
// (Blackman-Harris, normalised; |X(k)| / 4096). The power of each bin is averaged over
// all runs and its square root is the magnitude the assistant reads.
class SpectrumAverage
{
public:
    SpectrumAverage();

    // Adds the first numFrames frames of `buffer`.
    void add (const juce::AudioBuffer<float>& buffer, int numFrames);

    int getNumRuns() const noexcept { return numRuns; }

    // The averaged magnitudes (all zero before the first whole run).
    SpectrumMagnitudes magnitudes() const;

    // Fills `analyser`'s magnitudes with the averaged spectrum and sets its sample rate.
    void writeTo (SpectrumAnalyser& analyser, double sampleRate) const;

    // The masking assistant's advice on the averaged spectrum.
    juce::String advice (double sampleRate) const;

private:
    static constexpr int fftSize = SpectrumAnalyser::fftSize;

    void analyseRun();

    std::vector<float> run;
    int runFill = 0;
    std::vector<float> fftData;
    std::array<double, SpectrumAnalyser::numBins> powerSum {};
    int numRuns = 0;

    juce::dsp::FFT fft { SpectrumAnalyser::fftOrder };
    juce::dsp::WindowingFunction<float> window { (size_t) fftSize, juce::dsp::WindowingFunction<float>::blackmanHarris,
                                                 true };
};
