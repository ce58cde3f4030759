#pragma once

#include "dsp/GainRamp.h"

#include <juce_audio_basics/juce_audio_basics.h>

// The closed loop that keeps the output as loud as the input: a gain ramp applied before
// the equaliser while loudness match is active, driven by running mean squares of the
// input and of the finished output. One block is beginBlock, the processing in between,
// then endBlock; nothing here allocates, locks or builds a string.
class LoudnessMatch
{
public:
    // The correction moves by 2 % of the remaining difference per block of this duration
    // (2048 frames at 44.1 kHz) or longer, and proportionally less per shorter block, so
    // that its speed does not depend on the host's block size.
    static constexpr double referenceBlockSeconds = 2048.0 / 44100.0;

    // A 100 ms gain ramp at the sample rate, at unity with no ramp in flight. The offset
    // and the running means keep their values.
    void prepare (double sampleRate) noexcept;

    // Start of a block, on its input: measures the input energy; a bypassed block resets
    // the correction (0 dB, unity gain, no ramp in flight), an active one (enabled and not
    // bypassed) gets the gain ramp applied in place.
    void beginBlock (juce::AudioBuffer<float>& buffer, bool enabled, bool bypassed) noexcept;

    // End of a block, on the finished output and its energy (a sum of squares): updates
    // the running means and, while active, the correction for the next block. `sampleRate`
    // sets how far a block of this length moves the means and the correction.
    void endBlock (const juce::AudioBuffer<float>& buffer, double outputEnergy, double sampleRate) noexcept;

    // For frames whose output does not come from the processed sound (a band listened to):
    // the gain as it stands, applied in place when enabled, so that the equaliser hears
    // what it would hear; nothing is measured and nothing moves. No beginBlock or endBlock
    // goes with it.
    void holdGain (juce::AudioBuffer<float>& buffer, bool enabled) const noexcept;

    // The gain ramp, the accumulated correction in dB, and the running mean squares of the
    // input and the finished output per sample and channel.
    GainRamp loudnessGain;
    float loudnessOffsetDb = 0.0f;
    float inputMeanSquare = 0.0f;
    float outputMeanSquare = 0.0f;

private:
    void applyGain (juce::AudioBuffer<float>& buffer) noexcept;
    void reset() noexcept;

    // What beginBlock learnt about the current block, for endBlock.
    double inputEnergy = 0.0;
    bool active = false, bypassed = false;
};
