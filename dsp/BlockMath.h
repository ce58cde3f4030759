#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace BlockMath
{
// Sum of the squares of every sample of every channel, each widened to double before
// squaring. Four partial sums per channel keep the adds independent.
inline double sumOfSquares (const juce::AudioBuffer<float>& buffer) noexcept
{
    double total = 0.0;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* x = buffer.getReadPointer (ch);
        const int n = buffer.getNumSamples();
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        int i = 0;

        for (; i + 4 <= n; i += 4)
        {
            s0 += (double) x[i] * (double) x[i];
            s1 += (double) x[i + 1] * (double) x[i + 1];
            s2 += (double) x[i + 2] * (double) x[i + 2];
            s3 += (double) x[i + 3] * (double) x[i + 3];
        }

        for (; i < n; ++i)
            s0 += (double) x[i] * (double) x[i];

        total += (s0 + s1) + (s2 + s3);
    }

    return total;
}

// Replaces every NaN or infinite sample with 0; finite samples are left as they are.
inline void zeroNonFinite (juce::AudioBuffer<float>& buffer) noexcept
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        float* x = buffer.getWritePointer (ch);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite (x[i]))
                x[i] = 0.0f;
    }
}
} // namespace BlockMath
