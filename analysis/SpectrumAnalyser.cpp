#include "analysis/SpectrumAnalyser.h"

#include <algorithm>
#include <cmath>

void mixToMono (const float* const* channels, int numChannels, int start, int n, float* dest) noexcept
{
    const float divisor = (float) std::max (numChannels, 1);

    for (int i = 0; i < n; ++i)
        dest[i] = 0.0f;

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < n; ++i)
            dest[i] += channels[ch][start + i];

    for (int i = 0; i < n; ++i)
        dest[i] = dest[i] / divisor;
}

SpectrumAnalyser::SpectrumAnalyser() = default;

void SpectrumAnalyser::pushBlock (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    const float* const* channels = buffer.getArrayOfReadPointers();

    // A run at a time, up to the end of the FIFO.
    for (int start = 0; start < numSamples;)
    {
        const int n = std::min (numSamples - start, fftSize - fifoIndex);
        float* dest = fifo.data() + fifoIndex;

        mixToMono (channels, numChannels, start, n, dest);

        start += n;
        fifoIndex += n;

        if (fifoIndex == fftSize)
        {
            if (!blockReady.load (std::memory_order_acquire))
            {
                std::fill (fftData.begin() + fftSize, fftData.end(), 0.0f);
                std::copy (fifo.begin(), fifo.end(), fftData.begin());
                blockReady.store (true, std::memory_order_release);
            }

            fifoIndex = 0;
        }
    }
}

bool SpectrumAnalyser::analyse()
{
    if (!blockReady.load (std::memory_order_acquire))
        return false;

    window.multiplyWithWindowingTable (fftData.data(), (size_t) fftSize);
    fft.performFrequencyOnlyForwardTransform (fftData.data());

    // A non-finite sample from upstream spreads over every bin of its run: that run reads
    // as silence rather than hand NaN to the outline and the masking check.
    for (int k = 1; k < numBins; ++k)
    {
        const float raw = fftData[(size_t) k] * (1.0f / (float) fftSize);
        magnitudes[(size_t) k] = std::isfinite (raw) ? raw : 0.0f;
    }

    blockReady.store (false, std::memory_order_release);
    return true;
}
