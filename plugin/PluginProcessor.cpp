#include "plugin/PluginProcessor.h"

#include "editor/PluginEditor.h"
#include "plugin/PluginState.h"

VelmoraRurezazaProcessor::VelmoraRurezazaProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "STATE", Params::createLayout())
{
}

VelmoraRurezazaProcessor::~VelmoraRurezazaProcessor() = default;

const juce::String VelmoraRurezazaProcessor::getName() const
{
    return "velmora Zadidaro";
}

void VelmoraRurezazaProcessor::prepareToPlay (double sampleRate, int)
{
    inputAnalyser.sampleRate.store (sampleRate, std::memory_order_release);
    outputAnalyser.sampleRate.store (sampleRate, std::memory_order_release);
}

void VelmoraRurezazaProcessor::releaseResources()
{
}

void VelmoraRurezazaProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    inputAnalyser.pushBlock (buffer);
    outputAnalyser.pushBlock (buffer);
}

double VelmoraRurezazaProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool VelmoraRurezazaProcessor::acceptsMidi() const
{
    return false;
}

bool VelmoraRurezazaProcessor::producesMidi() const
{
    return false;
}

bool VelmoraRurezazaProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* VelmoraRurezazaProcessor::createEditor()
{
    return new VelmoraRurezazaEditor (*this);
}

bool VelmoraRurezazaProcessor::hasEditor() const
{
    return true;
}

int VelmoraRurezazaProcessor::getNumPrograms()
{
    return 1;
}

int VelmoraRurezazaProcessor::getCurrentProgram()
{
    return 0;
}

void VelmoraRurezazaProcessor::setCurrentProgram (int)
{
}

const juce::String VelmoraRurezazaProcessor::getProgramName (int)
{
    return {};
}

void VelmoraRurezazaProcessor::changeProgramName (int, const juce::String&)
{
}

void VelmoraRurezazaProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    PluginState::write (apvts, destData);
}

void VelmoraRurezazaProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    PluginState::restore (apvts, data, sizeInBytes);
}

bool VelmoraRurezazaProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainIn = layouts.getMainInputChannelSet();
    const auto mainOut = layouts.getMainOutputChannelSet();

    if (mainIn != mainOut)
        return false;

    return mainIn == juce::AudioChannelSet::mono() || mainIn == juce::AudioChannelSet::stereo();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VelmoraRurezazaProcessor();
}
