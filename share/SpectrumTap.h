#pragma once

#include "analysis/SpectrumAnalyser.h"

#include <array>
#include <atomic>
#include <complex>

// One instance's output as it is shared: collected on the audio thread, turned into the
// analyser's 2048 magnitudes on the publishing thread. The values are SpectrumAnalyser's
// (the same 4096-sample runs of the channel average, the same window and scale, within
// float rounding), computed at less than half its cost, since one thread computes them for
// up to 64 instances ten times a second: the real input is packed into a 2048-point complex
// transform and unpacked, where the analyser transforms 4096 complex points.
//
// The hand-over is the analyser's: the audio thread writes `run` only while `runReady` is
// false, the publishing thread reads it only while it is true.
class SpectrumTap
{
public:
    static constexpr int fftSize = SpectrumAnalyser::fftSize;
    static constexpr int numBins = SpectrumAnalyser::numBins;

    SpectrumTap();

    // Audio thread: appends the per-sample channel average; never allocates or waits.
    void pushBlock (const juce::AudioBuffer<float>& buffer) noexcept;

    // Publishing thread: the waiting run into `magnitudes`; false (nothing changed) when
    // no run is waiting. A run that held a non-finite sample reads as silence.
    bool analyse() noexcept;

    // As SpectrumAnalyser::magnitudes: bin k's normalised linear magnitude (index 0 unused).
    std::array<float, numBins> magnitudes {};

    std::atomic<double> sampleRate { 44100.0 };

private:
    static constexpr int half = fftSize / 2;

    MonoRuns<fftSize> runs;
    std::array<float, fftSize> run {};
    std::atomic<bool> runReady { false };

    juce::dsp::FFT halfTransform { SpectrumAnalyser::fftOrder - 1 };
    juce::dsp::WindowingFunction<float> window { (size_t) fftSize, juce::dsp::WindowingFunction<float>::blackmanHarris,
                                                 true };
    std::array<std::complex<float>, half> packed {};
    std::array<std::complex<float>, half> transformed {};
    std::array<std::complex<float>, half> twiddles {}; // e^(-2 pi i k / fftSize)
};
