#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <atomic>

// The mono mix of the blocks it is given, collected into runs of `size` samples: each
// sample is (0 + channel 0 + channel 1 + ...) / the channel count (at least one), as a
// running sum gives it. Each complete run is handed to `onRun`. Audio thread; allocates
// nothing. What the analysers take in.
template <int size>
class MonoRuns
{
public:
    template <typename OnRun>
    void push (const juce::AudioBuffer<float>& buffer, OnRun&& onRun) noexcept
    {
        const int numChannels = buffer.getNumChannels();
        const int numSamples = buffer.getNumSamples();
        const float divisor = (float) std::max (numChannels, 1);
        const float* const* channels = buffer.getArrayOfReadPointers();

        // A stretch at a time, up to the end of the run.
        for (int start = 0; start < numSamples;)
        {
            const int n = std::min (numSamples - start, size - filled);
            float* dest = run.data() + filled;

            for (int i = 0; i < n; ++i)
                dest[i] = 0.0f;

            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < n; ++i)
                    dest[i] += channels[ch][start + i];

            for (int i = 0; i < n; ++i)
                dest[i] = dest[i] / divisor;

            start += n;
            filled += n;

            if (filled == size)
            {
                onRun (run);
                filled = 0;
            }
        }
    }

private:
    std::array<float, size> run {};
    int filled = 0;
};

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
    MonoRuns<fftSize> runs;
    std::array<float, 2 * (size_t) fftSize> fftData {};
    std::atomic<bool> blockReady { false };

    juce::dsp::FFT fft { fftOrder };
    juce::dsp::WindowingFunction<float> window { (size_t) fftSize, juce::dsp::WindowingFunction<float>::blackmanHarris,
                                                 true };
};
