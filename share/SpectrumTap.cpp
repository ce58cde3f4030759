#include "share/SpectrumTap.h"

#include <algorithm>
#include <cmath>

SpectrumTap::SpectrumTap()
{
    for (int k = 0; k < half; ++k)
    {
        const double phase = -2.0 * juce::MathConstants<double>::pi * k / fftSize;
        twiddles[(size_t) k] = { (float) std::cos (phase), (float) std::sin (phase) };
    }
}

void SpectrumTap::pushBlock (const juce::AudioBuffer<float>& buffer) noexcept
{
    runs.push (buffer,
               [this] (const std::array<float, fftSize>& complete)
               {
                   if (!runReady.load (std::memory_order_acquire))
                   {
                       run = complete;
                       runReady.store (true, std::memory_order_release);
                   }
               });
}

bool SpectrumTap::analyse() noexcept
{
    if (!runReady.load (std::memory_order_acquire))
        return false;

    window.multiplyWithWindowingTable (run.data(), (size_t) fftSize);

    for (int m = 0; m < half; ++m)
        packed[(size_t) m] = { run[(size_t) (2 * m)], run[(size_t) (2 * m + 1)] };

    runReady.store (false, std::memory_order_release);
    halfTransform.perform (packed.data(), transformed.data(), false);

    // With Z the transform of z[m] = x[2m] + i x[2m+1]: the even samples' transform is
    // E = (Z[k] + conj Z[N/2-k]) / 2, the odd samples' O = (Z[k] - conj Z[N/2-k]) / 2i, and
    // X[k] = E + e^(-2 pi i k / N) O. Written out in reals (no library complex product).
    for (int k = 1; k < numBins; ++k)
    {
        const auto z = transformed[(size_t) k];
        const auto w = transformed[(size_t) (half - k)];
        const float evenRe = 0.5f * (z.real() + w.real());
        const float evenIm = 0.5f * (z.imag() - w.imag());
        const float oddRe = 0.5f * (z.imag() + w.imag());
        const float oddIm = -0.5f * (z.real() - w.real());
        const auto t = twiddles[(size_t) k];
        const float re = evenRe + t.real() * oddRe - t.imag() * oddIm;
        const float im = evenIm + t.real() * oddIm + t.imag() * oddRe;
        const float raw = std::sqrt (re * re + im * im) * (1.0f / (float) fftSize);
        magnitudes[(size_t) k] = std::isfinite (raw) ? raw : 0.0f;
    }

    return true;
}
