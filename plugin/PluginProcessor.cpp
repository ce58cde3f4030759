#include "plugin/PluginProcessor.h"

#include "dsp/BlockMath.h"
#include "editor/PluginEditor.h"
#include "plugin/PluginState.h"

VelmoraRurezazaProcessor::VelmoraRurezazaProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , apvts (*this, nullptr, "STATE", Params::createLayout())
{
}

VelmoraRurezazaProcessor::~VelmoraRurezazaProcessor() = default;

const juce::String VelmoraRurezazaProcessor::getName() const
{
    return ZADIDARO_PRODUCT_NAME;
}

void VelmoraRurezazaProcessor::prepareToPlay (double sampleRate, int)
{
    eqEngine.prepare (sampleRate);
    eqEngine.update (EQEngine::read (parameterHandles));

    masteringChain.prepare (sampleRate);
    masteringChain.setSettings (MasteringChain::read (parameterHandles));

    loudnessMatch.prepare (sampleRate);

    inputAnalyser.sampleRate.store (sampleRate, std::memory_order_release);
    outputAnalyser.sampleRate.store (sampleRate, std::memory_order_release);
}

void VelmoraRurezazaProcessor::releaseResources() {}

void VelmoraRurezazaProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, false);
}

void VelmoraRurezazaProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, true);
}

juce::AudioProcessorParameter* VelmoraRurezazaProcessor::getBypassParameter() const
{
    return bypassParameter;
}

// The whole signal path, one call per stage. Allocates nothing, locks nothing and builds
// no string.
void VelmoraRurezazaProcessor::process (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept
{
    juce::ScopedNoDenormals noDenormals;

    inputAnalyser.pushBlock (buffer);
    const auto eqSettings = EQEngine::read (parameterHandles);
    const bool bypassed = eqSettings.bypass || hostBypassed;
    loudnessMatch.beginBlock (buffer, eqSettings.loudnessMatch, bypassed);

    if (!bypassed)
    {
        eqEngine.update (eqSettings);
        eqEngine.process (buffer);
        runMasterChain (buffer);
    }

    const double outputEnergy = BlockMath::sumOfSquares (buffer);
    repairNonFinite (buffer, outputEnergy);
    loudnessMatch.endBlock (buffer, outputEnergy, loudnessSampleRate());
    publishDynamicOffsets();
    outputAnalyser.pushBlock (buffer);
}

void VelmoraRurezazaProcessor::publishDynamicOffsets() noexcept
{
    for (int b = 0; b < Params::numBands; ++b)
        dynamicOffsetsDb[(size_t) b].store (eqEngine.getDynamicGainDb (b), std::memory_order_relaxed);
}

void VelmoraRurezazaProcessor::runMasterChain (juce::AudioBuffer<float>& buffer) noexcept
{
    masteringChain.setSettings (MasteringChain::read (parameterHandles));

    if (masteringChain.getSettings().masterEnabled && buffer.getNumSamples() > 0)
        masteringChain.process (buffer);
}

double VelmoraRurezazaProcessor::loudnessSampleRate() const noexcept
{
    // The host's current rate; before a host has set one, the rate given to prepareToPlay.
    const double rate = getSampleRate();
    return rate > 0.0 ? rate : eqEngine.getSampleRate();
}

// One NaN or infinity must not silence the plug-in for good: a non-finite output sample
// is replaced by 0, and a filter, envelope or detector state that has become non-finite
// is cleared, so the next block is finite again. Finite audio is never changed. The
// checks cost a few hundred operations per block, none per sample.
void VelmoraRurezazaProcessor::repairNonFinite (juce::AudioBuffer<float>& buffer, double outputEnergy) noexcept
{
    if (!std::isfinite (outputEnergy))
        BlockMath::zeroNonFinite (buffer);

    if (!eqEngine.hasFiniteState())
        eqEngine.resetState();

    if (!masteringChain.hasFiniteState())
        masteringChain.resetState();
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

void VelmoraRurezazaProcessor::setCurrentProgram (int) {}

const juce::String VelmoraRurezazaProcessor::getProgramName (int)
{
    return {};
}

void VelmoraRurezazaProcessor::changeProgramName (int, const juce::String&) {}

void VelmoraRurezazaProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    PluginState::write (apvts, destData);
}

void VelmoraRurezazaProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    PluginState::restore (apvts, data, sizeInBytes);
    history.clear();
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
