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

    // Listening to a band: while a band (0 to numBands - 1) is chosen, the output is what its
    // detector hears, band-passed at its frequency and Q at unity gain, on both channels
    // (EQEngine::ListenTap); -1 (or any other value) goes back to the processed sound. The
    // switch crossfades over 10 ms, from band to band too. While only a band is heard the
    // master chain and the loudness match are skipped (the loudness match keeps its state:
    // it measures nothing and its gain holds), and the equaliser runs on, so that leaving
    // lands on the processed sound without a jump. The bypass wins: listening is part of the
    // processed sound, which the bypass fades out; while the chain is bypassed a change
    // waits, as every switch does, and fades in when processing resumes. Any thread; the
    // audio thread reads it once per block. Not a parameter: nothing saves it.
    void listenTo (int band) noexcept
    {
        listenRequest.store (band >= 0 && band < ParameterTable::numBands ? band : -1, std::memory_order_relaxed);
    }

    int listeningTo() const noexcept { return listenRequest.load (std::memory_order_relaxed); }

    // Whether the last block mixed in a crossfade of the bypass, of the master chain or of
    // listening (such a block is not bounded by the ceiling, and neither is a band listened
    // to). Audio thread only.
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
    void switchListening (int wanted) noexcept;
    void planListening (int mixFrames) noexcept;
    void finishListening (juce::AudioBuffer<float>& buffer, int mixFrames) noexcept;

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

    // Listening: the band asked for; the band heard (-1: the processed sound) and, during a
    // fade, the one faded from; the fade; one tap per band in play (the heard band's is
    // taps[heardTap]); the listened signal mixed with the other way during a fade (as many
    // frames as a fade takes).
    static_assert (std::atomic<int>::is_always_lock_free);
    std::atomic<int> listenRequest { -1 };
    int heardBand = -1, fadedBand = -1;
    Crossfade listenFade;
    EQEngine::ListenTaps listenTaps;
    size_t heardTap = 0;
    juce::AudioBuffer<float> listenedCopy;

    JUCE_DECLARE_NON_COPYABLE (SignalChain)
};
