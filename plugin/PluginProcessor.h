#pragma once

#include "analysis/SpectrumAnalyser.h"
#include "dsp/EQEngine.h"
#include "dsp/LoudnessMatch.h"
#include "dsp/MasteringChain.h"
#include "dsp/ParameterHandles.h"
#include "plugin/ParameterHistory.h"
#include "plugin/Params.h"

#include <juce_audio_processors/juce_audio_processors.h>

class VelmoraRurezazaProcessor : public juce::AudioProcessor
{
public:
    VelmoraRurezazaProcessor();
    ~VelmoraRurezazaProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    // Plug-in hosts see `bypass` as their own bypass control, so they show one "Bypass"
    // and their bypass button switches the product's bypass. A host that still asks for
    // bypassed processing gets exactly what processBlock does with `bypass` on.
    juce::AudioProcessorParameter* getBypassParameter() const override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState apvts;
    SpectrumAnalyser inputAnalyser;
    SpectrumAnalyser outputAnalyser;

    EQEngine eqEngine;
    MasteringChain masteringChain;

    // The loudness-match state: its gain ramp, offset and running mean squares.
    LoudnessMatch loudnessMatch;

    // The editor's A/B comparison slots: not part of the saved state.
    juce::ValueTree snapshotA, snapshotB;

    // Each band's dynamic gain offset in dB, published once per block for the editor's
    // response view (relaxed stores; the audio thread only writes them).
    std::array<std::atomic<float>, Params::numBands> dynamicOffsetsDb {};

    // The editor's undo and redo history: lives as long as the processor, cleared when a
    // state is loaded, never touched by the audio thread.
    ParameterHistory history { *this };

    // Whether the last block mixed in a crossfade of the bypass or of the master chain
    // (such a block is not bounded by the ceiling). Audio thread only.
    bool blockWasCrossfaded() const noexcept { return crossfaded; }

private:
    void process (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;
    void runMasterChain (juce::AudioBuffer<float>& buffer) noexcept;
    void setFadeLength (int frames);
    void repairNonFinite (juce::AudioBuffer<float>& buffer, double outputEnergy) noexcept;
    void publishDynamicOffsets() noexcept;
    double loudnessSampleRate() const noexcept;

    // Every parameter's atomic value, resolved once here so processBlock builds no string.
    const ParameterHandles parameterHandles { Params::handles (apvts) };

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

    // Looked up once: hosts ask for it while processing.
    juce::AudioProcessorParameter* const bypassParameter { apvts.getParameter (Params::bypass) };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraRurezazaProcessor)
};
