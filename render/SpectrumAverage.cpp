#include "render/SpectrumAverage.h"

#include "analysis/MaskingAssistant.h"

#include <cmath>

SpectrumAverage::SpectrumAverage()
    : run ((size_t) fftSize)
    , fftData (2 * (size_t) fftSize)
{
}

void SpectrumAverage::add (const juce::AudioBuffer<float>& buffer, int numFrames)
{
    const int numChannels = buffer.getNumChannels();
    const float divisor = (float) juce::jmax (numChannels, 1);
    const float* const* channels = buffer.getArrayOfReadPointers();

    for (int i = 0; i < numFrames;)
    {
        // Up to the end of the block or of the run, whichever comes first.
        const int n = std::min (numFrames - i, fftSize - runFill);
        float* dest = run.data() + runFill;

        for (int k = 0; k < n; ++k)
        {
            // The same sum, in the same order and precision, as the analyser's collection.
            float sum = 0.0f;

            for (int ch = 0; ch < numChannels; ++ch)
                sum += channels[ch][i + k];

            dest[k] = sum / divisor;
        }

        i += n;
        runFill += n;

        if (runFill == fftSize)
        {
            analyseRun();
            runFill = 0;
        }
    }
}

void SpectrumAverage::analyseRun()
{
    std::copy (run.begin(), run.end(), fftData.begin());
    std::fill (fftData.begin() + fftSize, fftData.end(), 0.0f);

    window.multiplyWithWindowingTable (fftData.data(), (size_t) fftSize);
    // Only the bins below half the rate are read; their magnitudes are the same either way.
    fft.performFrequencyOnlyForwardTransform (fftData.data(), true);

    for (int k = 1; k < SpectrumAnalyser::numBins; ++k)
    {
        // A run holding a non-finite sample counts as silence, as in the live analyser.
        const float raw = fftData[(size_t) k] * (1.0f / (float) fftSize);
        const double m = std::isfinite (raw) ? (double) raw : 0.0;
        powerSum[(size_t) k] += m * m;
    }

    ++numRuns;
}

SpectrumMagnitudes SpectrumAverage::magnitudes() const
{
    SpectrumMagnitudes result {};

    if (numRuns == 0)
        return result;

    for (int k = 1; k < SpectrumAnalyser::numBins; ++k)
        result[(size_t) k] = (float) std::sqrt (powerSum[(size_t) k] / numRuns);

    return result;
}

void SpectrumAverage::writeTo (SpectrumAnalyser& analyser, double sampleRate) const
{
    analyser.sampleRate.store (sampleRate);
    analyser.magnitudes = magnitudes();
}

juce::String SpectrumAverage::advice (double sampleRate) const
{
    SpectrumAnalyser analyser;
    writeTo (analyser, sampleRate);
    return buildMaskingAdvice (analyser);
}
