#pragma once

#include "dsp/Crossfade.h"
#include "dsp/EQEngine.h"
#include "dsp/LoudnessMatch.h"
#include "dsp/MasteringChain.h"
#include "dsp/ParameterHandles.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

// The product's whole signal path, driven by the parameters' raw values: the equaliser
// with its dynamic bands, the master chain and the loudness match, with the bypass and
// the master switch crossfading. Knows nothing of hosts, editors or parameter trees: the
// plug-in and the file renderer both run their audio through one of these.
class SignalChain
{
public:
    // `parameters` must outlive the chain and is read on the audio thread only.
    explicit SignalChain (const ParameterHandles& parameters);

    void prepare (double sampleRate);

    // Processes one block in place. `hostBypassed`: the host asks for bypassed processing
    // (the same as `bypass` on). `hostSampleRate`: the host's current rate, or 0 when it
    // has none yet (the prepared rate counts then). `key`: the key input of the same block
    // for the bands that follow it, or nullptr when none is connected (EQEngine::process).
    // Allocates nothing, locks nothing and builds no string.
    void process (juce::AudioBuffer<float>& buffer, bool hostBypassed, double hostSampleRate,
                  const juce::AudioBuffer<float>* key = nullptr) noexcept;

    // A state was loaded: the next block's band values jump to it. Any thread.
    void stateWasLoaded() noexcept { stateLoaded.store (true, std::memory_order_release); }

    // Whether the last block mixed in a crossfade of the bypass or of the master chain
    // (such a block is not bounded by the ceiling). Audio thread only.
    bool blockWasCrossfaded() const noexcept { return crossfaded; }

    EQEngine eqEngine;
    MasteringChain masteringChain;

    // The loudness-match state: its gain ramp, offset and running mean squares.
    LoudnessMatch loudnessMatch;

    // Each band's dynamic gain offset in dB, published once per block (relaxed stores; the
    // audio thread only writes them).
    std::array<std::atomic<float>, ParameterTable::numBands> dynamicOffsetsDb {};

private:
    void runMasterChain (juce::AudioBuffer<float>& buffer) noexcept;
    void setFadeLength (int frames);
    void repairNonFinite (juce::AudioBuffer<float>& buffer, double outputEnergy) noexcept;
    void publishDynamicOffsets() noexcept;

    const ParameterHandles& parameterHandles;

    // The bypass (on = processing) and the master chain's switch; their changes crossfade.
    // The copies hold a block's first frames as they were before the stage that fades
    // (never more frames than a fade takes, so they are sized at preparation).
    FadingSwitch processingSwitch, masterSwitch;
    juce::AudioBuffer<float> unprocessedCopy, unmasteredCopy;

    bool crossfaded = false;

    // Set by preparation: the first block takes every setting at once (see process()).
    bool freshStart = true;

    // Set when a state is loaded: the next block's band values jump to it.
    std::atomic<bool> stateLoaded { false };

    JUCE_DECLARE_NON_COPYABLE (SignalChain)
};
