/*
 * Applies and steers the loudness-match gain. beginBlock stores the input energy and the active
 * and bypassed flags, then either resets the correction or multiplies the buffer by the ramped
 * gain. endBlock reads those stored values, folds input and output energy into running mean
 * squares, and nudges a dB offset that becomes the ramp's next target. Each block therefore needs
 * beginBlock before endBlock.
 */
#include "dsp/LoudnessMatch.h"

#include "dsp/BlockMath.h"

#include <array>
#include <cmath>

void LoudnessMatch::prepare (double sampleRate) noexcept
{
    loudnessGain.reset (sampleRate, 0.1);
    // reset() snaps the ramp to its old target, so unity is forced here explicitly.
    loudnessGain.setCurrentAndTargetValue (1.0f);
}

void LoudnessMatch::beginBlock (juce::AudioBuffer<float>& buffer, bool enabled, bool isBypassed) noexcept
{
    inputEnergy = BlockMath::sumOfSquares (buffer);
    bypassed = isBypassed;
    active = enabled && !bypassed;

    if (bypassed)
        reset();
    else if (active)
        applyGain (buffer);
}

void LoudnessMatch::reset() noexcept
{
    loudnessOffsetDb = 0.0f;
    loudnessGain.setCurrentAndTargetValue (1.0f);
}

void LoudnessMatch::applyGain (juce::AudioBuffer<float>& buffer) noexcept
{
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    if (numChannels == 0)
    {
        // With no channels the ramp still advances, keeping its timing the same as for a block
        // with audio.
        loudnessGain.skip (numSamples);
        return;
    }

    // Gains are drawn 256 at a time so every channel gets the same per-sample gain without
    // allocating. For example, 600 samples run as chunks of 256, 256 and 88.
    constexpr int chunk = 256;
    std::array<float, chunk> gains;

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        loudnessGain.fillNextValues (gains.data(), n);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* x = buffer.getWritePointer (ch) + start;

            for (int i = 0; i < n; ++i)
                x[i] *= gains[(size_t) i];
        }
    }
}

void LoudnessMatch::holdGain (juce::AudioBuffer<float>& buffer, bool enabled) const noexcept
{
    if (!enabled)
        return;

    // Reads the gain without advancing the ramp, so a held block leaves the ramp where it was.
    const float gain = loudnessGain.getCurrentValue();

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        float* x = buffer.getWritePointer (ch);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            x[i] *= gain;
    }
}

// Running means and correction, with the correction step scaled by the block's duration
// relative to a 2048-frame block at 44.1 kHz (blocks of that duration or longer take the
// full 2 % step), so that the loop's speed does not depend on the block size.
void LoudnessMatch::endBlock (const juce::AudioBuffer<float>& buffer, double outputEnergy, double rate) noexcept
{
    const int numSamples = buffer.getNumSamples();

    // A block holding NaN or infinity says nothing about loudness: the means skip it.
    if (std::isfinite (inputEnergy) && std::isfinite (outputEnergy))
    {
        const int product = buffer.getNumChannels() * numSamples;
        // An empty buffer counts as one value to avoid dividing by zero.
        const double count = product < 1 ? 1.0 : (double) product;
        // The smoothing weight is the block's seconds divided by 3. For example, 512 samples at 48
        // kHz gives about 0.0036.
        const float alpha = juce::jlimit (0.0f, 1.0f, (float) numSamples / (float) rate / 3.0f);

        inputMeanSquare += ((float) (inputEnergy / count) - inputMeanSquare) * alpha;
        outputMeanSquare += ((float) (outputEnergy / count) - outputMeanSquare) * alpha;

        if (!(std::isfinite (inputMeanSquare) && std::isfinite (outputMeanSquare)))
            inputMeanSquare = outputMeanSquare = 0.0f;
    }

    if (active && inputMeanSquare > 1.0e-8f && outputMeanSquare > 1.0e-8f)
    {
        // If the input mean square is twice the output's, the difference is 10·log10(2) ≈ 3.01 dB,
        // and 2 % of that is about 0.06 dB.
        float step = 10.0f * std::log10 (inputMeanSquare / outputMeanSquare) * 0.02f;
        const float blockScale = (float) ((numSamples / rate) / referenceBlockSeconds);

        if (blockScale < 1.0f)
            step *= blockScale;

        loudnessOffsetDb = juce::jlimit (-12.0f, 12.0f, loudnessOffsetDb + step);
        loudnessGain.setTargetValue (juce::Decibels::decibelsToGain (loudnessOffsetDb));
    }
    else if (!bypassed)
    {
        // When inactive, the gain ramps back to unity instead of snapping.
        loudnessOffsetDb = 0.0f;
        loudnessGain.setTargetValue (1.0f);
    }
}
