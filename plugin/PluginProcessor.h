#pragma once

#include "analysis/SpectrumAnalyser.h"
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

    // The editor's A/B comparison slots: not part of the saved state.
    juce::ValueTree snapshotA, snapshotB;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraRurezazaProcessor)
};
