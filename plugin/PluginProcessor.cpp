#include "plugin/PluginProcessor.h"

#include "dsp/BlockMath.h"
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
    return ZADIDARO_PRODUCT_NAME;
}

void VelmoraRurezazaProcessor::prepareToPlay (double sampleRate, int)
{
    eqEngine.prepare (sampleRate);
    eqEngine.update (EQEngine::read (parameterHandles));

    masteringChain.prepare (sampleRate);
    masteringChain.setSettings (MasteringChain::read (parameterHandles));

    loudnessGain.reset (sampleRate, 0.1);
    loudnessGain.setCurrentAndTargetValue (1.0f);

    inputAnalyser.sampleRate.store (sampleRate, std::memory_order_release);
    outputAnalyser.sampleRate.store (sampleRate, std::memory_order_release);
}

void VelmoraRurezazaProcessor::releaseResources()
{
}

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
    const double inputEnergy = BlockMath::sumOfSquares (buffer);
    const bool bypassed = eqSettings.bypass || hostBypassed;
    const bool loudnessActive = eqSettings.loudnessMatch && !bypassed;

    if (bypassed)
    {
        resetLoudnessMatch();
    }
    else
    {
        if (loudnessActive)
            applyLoudnessGain (buffer);

        eqEngine.update (eqSettings);
        eqEngine.process (buffer);
        eqEngine.updateDynamicGains();
        runMasterChain (buffer);
    }

    const double outputEnergy = BlockMath::sumOfSquares (buffer);
    repairNonFinite (buffer, outputEnergy);
    updateLoudnessMatch (inputEnergy, outputEnergy, loudnessActive, bypassed, buffer);
    publishDynamicOffsets();
    outputAnalyser.pushBlock (buffer);
}

void VelmoraRurezazaProcessor::publishDynamicOffsets() noexcept
{
    for (int b = 0; b < Params::numBands; ++b)
        dynamicOffsetsDb[(size_t) b].store (eqEngine.getDynamicGainDb (b), std::memory_order_relaxed);
}

void VelmoraRurezazaProcessor::applyLoudnessGain (juce::AudioBuffer<float>& buffer) noexcept
{
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    if (numChannels == 0)
    {
        loudnessGain.skip (numSamples);
        return;
    }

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

void VelmoraRurezazaProcessor::runMasterChain (juce::AudioBuffer<float>& buffer) noexcept
{
    masteringChain.setSettings (MasteringChain::read (parameterHandles));

    if (masteringChain.getSettings().masterEnabled && buffer.getNumSamples() > 0)
        masteringChain.process (buffer);
}

void VelmoraRurezazaProcessor::resetLoudnessMatch() noexcept
{
    loudnessOffsetDb = 0.0f;
    loudnessGain.setCurrentAndTargetValue (1.0f);
}

double VelmoraRurezazaProcessor::loudnessSampleRate() const noexcept
{
    // The host's current rate; before a host has set one, the rate given to prepareToPlay.
    const double rate = getSampleRate();
    return rate > 0.0 ? rate : eqEngine.getSampleRate();
}

// Running means and correction, with the correction step scaled by the block's duration
// relative to a 2048-frame block at 44.1 kHz (blocks of that duration or longer take the
// full 2 % step), so that the loop's speed does not depend on the block size.
void VelmoraRurezazaProcessor::updateLoudnessMatch (double inputEnergy, double outputEnergy, bool active,
                                                    bool bypassed, const juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const double rate = loudnessSampleRate();

    // A block holding NaN or infinity says nothing about loudness: the means skip it.
    if (std::isfinite (inputEnergy) && std::isfinite (outputEnergy))
    {
        const int product = buffer.getNumChannels() * numSamples;
        const double count = product < 1 ? 1.0 : (double) product;
        const float alpha = juce::jlimit (0.0f, 1.0f, (float) numSamples / (float) rate / 3.0f);

        inputMeanSquare += ((float) (inputEnergy / count) - inputMeanSquare) * alpha;
        outputMeanSquare += ((float) (outputEnergy / count) - outputMeanSquare) * alpha;

        if (! (std::isfinite (inputMeanSquare) && std::isfinite (outputMeanSquare)))
            inputMeanSquare = outputMeanSquare = 0.0f;
    }

    if (active && inputMeanSquare > 1.0e-8f && outputMeanSquare > 1.0e-8f)
    {
        float step = 10.0f * std::log10 (inputMeanSquare / outputMeanSquare) * 0.02f;
        const float blockScale = (float) ((numSamples / rate) / loudnessReferenceBlockSeconds);

        if (blockScale < 1.0f)
            step *= blockScale;

        loudnessOffsetDb = juce::jlimit (-12.0f, 12.0f, loudnessOffsetDb + step);
        loudnessGain.setTargetValue (juce::Decibels::decibelsToGain (loudnessOffsetDb));
    }
    else if (! bypassed)
    {
        loudnessOffsetDb = 0.0f;
        loudnessGain.setTargetValue (1.0f);
    }
}

// One NaN or infinity must not silence the plug-in for good: a non-finite output sample
// is replaced by 0, and a filter, envelope or detector state that has become non-finite
// is cleared, so the next block is finite again. Finite audio is never changed. The
// checks cost a few hundred operations per block, none per sample.
void VelmoraRurezazaProcessor::repairNonFinite (juce::AudioBuffer<float>& buffer, double outputEnergy) noexcept
{
    if (! std::isfinite (outputEnergy))
        BlockMath::zeroNonFinite (buffer);

    if (! eqEngine.hasFiniteState())
        eqEngine.resetState();

    if (! masteringChain.hasFiniteState())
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
