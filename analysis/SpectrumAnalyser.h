#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <atomic>

// Collects one signal on the audio thread and turns complete 4096-sample runs into
// a spectrum outline on the message thread. The only hand-over is `blockReady`:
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

    // Message thread: analyses a handed-over block into `path` fitted to `area`, on the
    // graph's frequency axis (GraphScale): bin k at k * sampleRate / 4096 Hz, bins below
    // 10 Hz and above 30 kHz left out, and where several bins share a pixel column only the
    // loudest of them. Levels from 0 dB at the top of `area` to -96 dB at its bottom.
    // Returns false (and leaves everything unchanged) when no block is waiting.
    // A run that held a non-finite sample is shown as silence.
    bool createPath (juce::Path& path, juce::Rectangle<float> area, float unused = 0.0f);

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
