#include "analysis/SpectrumAnalyser.h"

#include "analysis/GraphScale.h"

#include <algorithm>
#include <cmath>

SpectrumAnalyser::SpectrumAnalyser() = default;

void SpectrumAnalyser::pushBlock (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    const float divisor = (float) std::max (numChannels, 1);
    const float* const* channels = buffer.getArrayOfReadPointers();

    // Each sample is (0 + channel 0 + channel 1 + ...) / the channel count, as a running sum
    // would give it; computed a run at a time, up to the end of the FIFO.
    for (int start = 0; start < numSamples;)
    {
        const int n = std::min (numSamples - start, fftSize - fifoIndex);
        float* dest = fifo.data() + fifoIndex;

        for (int i = 0; i < n; ++i)
            dest[i] = 0.0f;

        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < n; ++i)
                dest[i] += channels[ch][start + i];

        for (int i = 0; i < n; ++i)
            dest[i] = dest[i] / divisor;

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

bool SpectrumAnalyser::createPath (juce::Path& path, juce::Rectangle<float> area, float)
{
    if (!blockReady.load (std::memory_order_acquire))
        return false;

    window.multiplyWithWindowingTable (fftData.data(), (size_t) fftSize);
    fft.performFrequencyOnlyForwardTransform (fftData.data());

    const double rate = sampleRate.load (std::memory_order_acquire);
    const double binWidth = (rate > 0.0 && std::isfinite (rate) ? rate : 44100.0) / fftSize;
    const GraphScale scale { area };
    const float bottom = area.getY() + area.getHeight();

    path.clear();
    bool started = false;

    // The loudest bin so far of the pixel column being collected.
    juce::Point<float> pending;
    float pendingColumn = 0.0f;
    bool havePending = false;

    const auto emit = [&]
    {
        if (started)
            path.lineTo (pending);
        else
            path.startNewSubPath (pending);

        started = true;
    };

    for (int k = 1; k < numBins; ++k)
    {
        // A non-finite sample from upstream spreads over every bin of its run: show
        // that run as silence rather than hand NaN to the path and the masking check.
        const float raw = fftData[(size_t) k] * (1.0f / (float) fftSize);
        const float m = std::isfinite (raw) ? raw : 0.0f;
        magnitudes[(size_t) k] = m;

        const double frequency = k * binWidth;

        if (frequency < GraphScale::lowestFrequency || frequency > GraphScale::highestFrequency)
            continue;

        const float level = m <= 0.0f ? 0.0f : std::max (20.0f * std::log10 (m), -96.0f) + 96.0f;
        const juce::Point<float> point (scale.xOf ((float) frequency), bottom - area.getHeight() * level / 96.0f);
        const float column = std::floor (point.x);

        if (havePending && column == pendingColumn)
        {
            if (point.y < pending.y)
                pending = point;

            continue;
        }

        if (havePending)
            emit();

        pending = point;
        pendingColumn = column;
        havePending = true;
    }

    if (havePending)
        emit();

    blockReady.store (false, std::memory_order_release);
    return true;
}
