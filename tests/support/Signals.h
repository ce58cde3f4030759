/*
 * Builds test buffers (sines, impulses, seeded noise), measures them (RMS, dB) and drives a
 * processor the way a host would. renderInBlocks is the route audio takes: it cuts one buffer into
 * consecutive in-place views and hands each to a callback. gainDbAt uses it to push a sine through
 * the processor in 512-frame blocks, then measures only the part after settling. gainDbAt works on
 * the processor as it stands, so its parameters and preparation are set beforehand.
 */
#pragma once

#include "plugin/PluginProcessor.h"
#include "tests/support/Parameters.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>

// Test signals and measurement helpers shared by the audio tests.
namespace signals
{
// The phase comes from the absolute index startSample + i, so calls over consecutive stretches
// with startSample advanced continue one sine without a jump. Every channel gets the same wave,
// computed in double and then cast.
inline void fillSine (juce::AudioBuffer<float>& buffer, double frequency, double sampleRate, float amplitude,
                      int startSample = 0)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i,
                              amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency *
                                                            (double) (startSample + i) / sampleRate));
}

inline juce::AudioBuffer<float> sine (int numChannels, int numSamples, double frequency, double sampleRate,
                                      float amplitude)
{
    juce::AudioBuffer<float> b (numChannels, numSamples);
    fillSine (b, frequency, sampleRate, amplitude);
    return b;
}

inline juce::AudioBuffer<float> impulse (int numChannels, int numSamples, float height = 1.0f)
{
    juce::AudioBuffer<float> b (numChannels, numSamples);
    // Zeroes the whole buffer, so that only frame 0 of each channel holds `height`.
    b.clear();
    for (int ch = 0; ch < numChannels; ++ch)
        b.setSample (ch, 0, height);
    return b;
}

// Uniform noise in [-amplitude, amplitude], independent per channel, from a fixed seed.
inline juce::AudioBuffer<float> noise (int numChannels, int numSamples, float amplitude, std::uint32_t seed)
{
    // A single generator feeds the channels in turn, so channel 1 continues the sequence where
    // channel 0 stopped. The same seed and size give the same buffer on every run.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    juce::AudioBuffer<float> b (numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (ch, i, dist (rng));
    return b;
}

inline double rms (const juce::AudioBuffer<float>& b, int channel, int start = 0, int length = -1)
{
    // A negative length means "to the end": start 10 in a 100-sample buffer measures 90 samples.
    // The max(1, ...) below makes an empty span return 0 instead of dividing by zero.
    if (length < 0)
        length = b.getNumSamples() - start;
    double sum = 0.0;
    for (int i = start; i < start + length; ++i)
        sum += (double) b.getSample (channel, i) * (double) b.getSample (channel, i);
    return std::sqrt (sum / std::max (1, length));
}

inline double toDb (double x)
{
    // Silence is floored at 1e-30, which gives -600 dB rather than minus infinity.
    return 20.0 * std::log10 (std::max (x, 1.0e-30));
}

// Calls process on consecutive slices of `buffer` of the given sizes (cycled), in place.
inline void renderInBlocks (juce::AudioBuffer<float>& buffer, const std::vector<int>& blockSizes,
                            const std::function<void (juce::AudioBuffer<float>&)>& process)
{
    int start = 0;
    size_t k = 0;
    while (start < buffer.getNumSamples())
    {
        // Sizes repeat in order and the last slice is cut to what remains. With 1000 samples and
        // sizes {300, 500}, the slices are 300, 500 and 200. Each view points into `buffer`'s own
        // memory at offset `start`, so the callback writes in place.
        const int n = std::min (blockSizes[k++ % blockSizes.size()], buffer.getNumSamples() - start);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
        process (view);
        start += n;
    }
}

inline void renderInBlocks (juce::AudioBuffer<float>& buffer, int blockSize,
                            const std::function<void (juce::AudioBuffer<float>&)>& process)
{
    renderInBlocks (buffer, std::vector<int> { blockSize }, process);
}

using testing_support::setParam;

inline void setBand (VelmoraRurezazaProcessor& p, int bandIndex, Params::BandField field, float plainValue)
{
    setParam (p, Params::bandId (bandIndex, field), plainValue);
}

// Turns every band off, auto gain, loudness match and the master chain off.
inline void neutralise (VelmoraRurezazaProcessor& p)
{
    for (int b = 0; b < Params::numBands; ++b)
        setBand (p, b, Params::bandEnabled, 0.0f);
    setParam (p, Params::autogain, 0.0f);
    setParam (p, Params::loudnessMatch, 0.0f);
    setParam (p, Params::masterEnabled, 0.0f);
}

// Prepares like a host does: rate reported by getSampleRate() and prepareToPlay.
inline void prepare (VelmoraRurezazaProcessor& p, double sampleRate, int blockSize)
{
    // The rate is set before prepareToPlay, so that getSampleRate() already reports it during
    // preparation.
    p.setRateAndBufferSizeDetails (sampleRate, blockSize);
    p.prepareToPlay (sampleRate, blockSize);
}

inline void process (VelmoraRurezazaProcessor& p, juce::AudioBuffer<float>& b)
{
    juce::MidiBuffer midi;
    p.processBlock (b, midi);
}

// Steady-state gain in dB of the processor at `frequency` (stereo sine, both channels),
// after `settleSeconds` of the same sine.
inline double gainDbAt (VelmoraRurezazaProcessor& p, double frequency, double sampleRate, float amplitude = 0.1f,
                        double settleSeconds = 0.5, int channel = 0)
{
    // At 48 kHz with the defaults, settle is 24000 frames and measure is 9600. The reference
    // amplitude/sqrt(2) is the sine's RMS, so 0 dB means unity gain on `channel`.
    const int settle = (int) (settleSeconds * sampleRate);
    const int measure = (int) (0.2 * sampleRate);
    juce::AudioBuffer<float> b (p.getTotalNumInputChannels(), settle + measure);
    fillSine (b, frequency, sampleRate, amplitude);
    renderInBlocks (b, 512, [&] (auto& view) { process (p, view); });
    return toDb (rms (b, channel, settle, measure) / (amplitude / std::sqrt (2.0)));
}
} // namespace signals
