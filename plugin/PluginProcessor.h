#pragma once

#include "analysis/SpectrumAnalyser.h"
#include "dsp/ParameterHandles.h"
#include "dsp/SignalChain.h"
#include "plugin/ParameterHistory.h"
#include "plugin/Params.h"
#include "share/SpectrumSharing.h"

#include <juce_audio_processors/juce_audio_processors.h>

class VelmoraRurezazaProcessor : public juce::AudioProcessor
{
public:
    // What makes the processor's editor. The processor knows no editor: the plug-in's entry
    // point (createPluginFilter) hands it the editor's factory. Without one it has no editor.
    using EditorFactory = juce::AudioProcessorEditor* (*) (VelmoraRurezazaProcessor&);

    explicit VelmoraRurezazaProcessor (EditorFactory editorFactory = nullptr);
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

    // The host's name for the track the instance sits on: published as its name unless the
    // user gave it one.
    void updateTrackProperties (const TrackProperties& properties) override;

    juce::AudioProcessorValueTreeState apvts;
    SpectrumAnalyser inputAnalyser;
    SpectrumAnalyser outputAnalyser;

private:
    // Every parameter's atomic value, resolved once here so processBlock builds no string.
    const ParameterHandles parameterHandles { Params::handles (apvts) };

    SignalChain chain { parameterHandles };

public:
    EQEngine& eqEngine = chain.eqEngine;
    MasteringChain& masteringChain = chain.masteringChain;

    // The loudness-match state: its gain ramp, offset and running mean squares.
    LoudnessMatch& loudnessMatch = chain.loudnessMatch;

    // The editor's A/B comparison slots: not part of the saved state.
    juce::ValueTree snapshotA, snapshotB;

    // Each band's dynamic gain offset in dB, published once per block for the editor's
    // response view (relaxed stores; the audio thread only writes them).
    std::array<std::atomic<float>, Params::numBands>& dynamicOffsetsDb = chain.dynamicOffsetsDb;

    // The editor's undo and redo history: lives as long as the processor, cleared when a
    // state is loaded, never touched by the audio thread.
    ParameterHistory history { *this };

    // Whether the last block had a key input (the host enabled the key bus, or the
    // application's device has key inputs), for the editor's "no key". Written by the
    // audio thread once per block.
    std::atomic<bool> keyConnected { false };

    // The application only: how many of its device's active inputs after the main two are
    // handed over as the key (0, 1 or 2). Set by the application whenever its device
    // changes; read by the audio thread once per block.
    std::atomic<int> deviceKeyChannels { 0 };

    // Whether the last block mixed in a crossfade of the bypass, of the master chain or of
    // listening (SignalChain::blockWasCrossfaded). Audio thread only.
    bool blockWasCrossfaded() const noexcept { return chain.blockWasCrossfaded(); }

    // Listening to a band (0 to numBands - 1) or to the whole sound again (-1): see
    // SignalChain::listenTo. Any thread. Not a parameter: not saved, not undone, not in a
    // snapshot or preset.
    void listenTo (int band) noexcept { chain.listenTo (band); }
    int listeningTo() const noexcept { return chain.listeningTo(); }

    // Sharing the output spectrum with the other instances of the product the user runs
    // (share/SpectrumSharing.h): the others' spectra and names, and whether this one holds
    // a slot of the shared segment.
    const SpectrumSharing::Member& sharedSpectrum() const noexcept { return *sharing; }

    // The name the user gave the instance (empty: none), saved in the state. Setting it
    // (trimmed and checked as a state's name is; empty goes back to the host's track name
    // or the default) publishes it. Not a parameter: not undone, not in a snapshot or preset.
    juce::String getInstanceName() const;
    void setInstanceName (const juce::String& name);

    // The name the others see: the user's, else the host's track name, else
    // "velmora Zadidaro N".
    juce::String getPublishedName() const;

    // The other instance the editor compares with, by name (empty: none), saved in the
    // state so that the choice is found again when the session reopens.
    juce::String getCompareWith() const;
    void setCompareWith (const juce::String& name);

private:
    static BusesProperties buses();
    void publishName();
    void process (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;

    const EditorFactory editorFactory;

    // Joined at construction, left at destruction; the audio thread feeds it.
    const std::unique_ptr<SpectrumSharing::Member> sharing;

    mutable std::mutex namesLock; // the names below; never taken by the audio thread
    juce::String userName, trackName, compareWith;

    // Looked up once: hosts ask for it while processing.
    juce::AudioProcessorParameter* const bypassParameter { apvts.getParameter (Params::bypass) };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraRurezazaProcessor)
};
