#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

// Frames [start, start + n) of `channels` mixed to mono into dest[0 .. n): each sample is
// (0 + channel 0 + channel 1 + ...) / the channel count (at least one), as a running sum
// gives it. What the analysers take in.
void mixToMono (const float* const* channels, int numChannels, int start, int n, float* dest) noexcept;

// Collects one signal on the audio thread and turns complete 4096-sample runs into
// magnitudes on the message thread. The only hand-over is `blockReady`:
// the audio thread writes `fftData` only while it is false, the message thread
// reads it only while it is true.
class SpectrumAnalyser
{
public:
    static constexpr int fftOrder = 12;
    static constexpr int fftSize = 1 << fftOrder; // 4096
    static constexpr int numBins = fftSize / 2;   // 2048

    SpectrumAnalyser();

    // Audio thread: appends the per-sample channel average; never allocates or waits.
    void pushBlock (const juce::AudioBuffer<float>& buffer) noexcept;

    // Message thread: analyses a handed-over block into `magnitudes`. Returns false (and
    // leaves everything unchanged) when no block is waiting. A run that held a non-finite
    // sample reads as silence.
    bool analyse();

    // Normalised linear magnitude of bin k from the last analysed block (index 0 unused).
    std::array<float, numBins> magnitudes {};

    // Sample rate of the fed signal; written at preparation with release ordering.
    std::atomic<double> sampleRate { 44100.0 };

private:
    std::array<float, fftSize> fifo {};
    std::array<float, 2 * (size_t) fftSize> fftData {};
    int fifoIndex = 0;
    std::atomic<bool> blockReady { false };

    juce::dsp::FFT fft { fftOrder };
    juce::dsp::WindowingFunction<float> window { (size_t) fftSize, juce::dsp::WindowingFunction<float>::blackmanHarris,
                                                 true };
};
