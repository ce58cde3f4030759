#include "analysis/SpectrumAnalyser.h"

#include <algorithm>
#include <cmath>

SpectrumAnalyser::SpectrumAnalyser() = default;

void SpectrumAnalyser::pushBlock (const juce::AudioBuffer<float>& buffer) noexcept
{
    runs.push (buffer,
               [this] (const std::array<float, fftSize>& run)
               {
                   if (!blockReady.load (std::memory_order_acquire))
                   {
                       std::fill (fftData.begin() + fftSize, fftData.end(), 0.0f);
                       std::copy (run.begin(), run.end(), fftData.begin());
                       blockReady.store (true, std::memory_order_release);
                   }
               });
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
