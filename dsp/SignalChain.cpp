#include "dsp/SignalChain.h"

#include "dsp/BlockMath.h"

namespace
{
// Copies the first channels' first frames of a block (as many as `copy` holds) and says
// how many frames it copied.
int copyStart (const juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& copy, int frames) noexcept
{
    const int n = std::min ({ frames, buffer.getNumSamples(), copy.getNumSamples() });
    const int channels = std::min (buffer.getNumChannels(), copy.getNumChannels());

    for (int ch = 0; ch < channels; ++ch)
        copy.copyFrom (ch, 0, buffer, ch, 0, n);

    return n;
}

// Crossfades the first n frames of `buffer` (the block as computed with the stage) with
// the copy taken before the stage (the block as computed without it).
void mixStart (const FadingSwitch& fadingSwitch, const juce::AudioBuffer<float>& copy, juce::AudioBuffer<float>& buffer,
               int n) noexcept
{
    const int channels = std::min (buffer.getNumChannels(), copy.getNumChannels());

    for (int ch = 0; ch < channels; ++ch)
    {
        float* result = buffer.getWritePointer (ch);
        fadingSwitch.mix (result, copy.getReadPointer (ch), result, n);
    }
}
} // namespace

SignalChain::SignalChain (const ParameterHandles& parameters)
    : parameterHandles (parameters)
{
    setFadeLength (Crossfade::lengthFor (44100.0));
}

void SignalChain::prepare (double sampleRate)
{
    const auto eqSettings = EQEngine::read (parameterHandles);
    eqEngine.prepare (sampleRate);
    eqEngine.update (eqSettings);

    masteringChain.prepare (sampleRate);
    masteringChain.setSettings (MasteringChain::read (parameterHandles));

    const int fadeLength = Crossfade::lengthFor (sampleRate);
    setFadeLength (fadeLength);
    processingSwitch.reset (!eqSettings.bypass, fadeLength);
    masterSwitch.reset (masteringChain.getSettings().masterEnabled, fadeLength);
    freshStart = true;

    loudnessMatch.prepare (sampleRate);
}

void SignalChain::setFadeLength (int frames)
{
    // Room for more channels than any layout the plug-in accepts.
    constexpr int channels = 8;
    unprocessedCopy.setSize (channels, frames);
    unmasteredCopy.setSize (channels, frames);
    processingSwitch.reset (!ParameterTable::defaultIsOn (ParameterTable::Global::bypass), frames);
    masterSwitch.reset (ParameterTable::defaultIsOn (ParameterTable::Global::masterEnabled), frames);
}

// The whole signal path, one call per stage. Allocates nothing, locks nothing and builds
// no string. Switching the bypass on or off crossfades between the processed block and the
// block as it came in; the processing runs on through a fade out before it freezes.
void SignalChain::process (juce::AudioBuffer<float>& buffer, bool hostBypassed, double hostSampleRate,
                           const juce::AudioBuffer<float>* key) noexcept
{
    juce::ScopedNoDenormals noDenormals;

    const auto eqSettings = EQEngine::read (parameterHandles);

    if (stateLoaded.exchange (false, std::memory_order_acquire))
        eqEngine.jumpToTargets();

    // The first block after preparation takes the band values and the switches as they stand
    // then: nothing has been heard yet, so nothing glides or crossfades from the values the
    // processor was prepared with (a host or the renderer sets its values after preparing).
    if (freshStart)
    {
        freshStart = false;
        eqEngine.startAfresh();
        eqEngine.update (eqSettings);
        const int fadeLength = Crossfade::lengthFor (eqEngine.getSampleRate());
        processingSwitch.reset (!(eqSettings.bypass || hostBypassed), fadeLength);
        masterSwitch.reset (MasteringChain::read (parameterHandles).masterEnabled, fadeLength);
    }

    processingSwitch.set (!(eqSettings.bypass || hostBypassed));
    const bool processing = processingSwitch.isRunning();
    const int fadeFrames =
        processingSwitch.fade.isFading() ? copyStart (buffer, unprocessedCopy, processingSwitch.fade.remaining()) : 0;

    // Fading out, the processing runs on only to the end of the fade, then freezes.
    const int numSamples = buffer.getNumSamples();
    const int processedFrames = processingSwitch.isOn() || !processing ? numSamples : fadeFrames;
    juce::AudioBuffer<float> processed (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), 0, processedFrames);

    loudnessMatch.beginBlock (processed, eqSettings.loudnessMatch, !processing);
    crossfaded = fadeFrames > 0;

    if (processing)
    {
        eqEngine.update (eqSettings);
        eqEngine.process (processed, key);
        runMasterChain (processed);

        if (fadeFrames > 0)
            mixStart (processingSwitch, unprocessedCopy, buffer, fadeFrames);

        processingSwitch.fade.advance (processedFrames);
    }

    const double outputEnergy = BlockMath::sumOfSquares (buffer);
    repairNonFinite (buffer, outputEnergy);
    loudnessMatch.endBlock (processed,
                            processedFrames == numSamples ? outputEnergy : BlockMath::sumOfSquares (processed),
                            hostSampleRate > 0.0 ? hostSampleRate : eqEngine.getSampleRate());
    publishDynamicOffsets();
}

void SignalChain::publishDynamicOffsets() noexcept
{
    for (int b = 0; b < ParameterTable::numBands; ++b)
        dynamicOffsetsDb[(size_t) b].store (eqEngine.getDynamicGainDb (b), std::memory_order_relaxed);
}

// Switching the master chain on or off crossfades between its output and its input; it
// runs on through a fade out, then keeps its state until it is switched on again.
void SignalChain::runMasterChain (juce::AudioBuffer<float>& buffer) noexcept
{
    masteringChain.setSettings (MasteringChain::read (parameterHandles));
    masterSwitch.set (masteringChain.getSettings().masterEnabled);
    const int numSamples = buffer.getNumSamples();

    if (numSamples == 0 || !masterSwitch.isRunning())
        return;

    const int fadeFrames =
        masterSwitch.fade.isFading() ? copyStart (buffer, unmasteredCopy, masterSwitch.fade.remaining()) : 0;

    // Fading out, the chain runs on only to the end of the fade.
    const int masteredFrames = masterSwitch.isOn() ? numSamples : fadeFrames;
    juce::AudioBuffer<float> mastered (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), 0, masteredFrames);
    masteringChain.process (mastered);

    if (fadeFrames > 0)
    {
        mixStart (masterSwitch, unmasteredCopy, buffer, fadeFrames);
        crossfaded = true;
    }

    masterSwitch.fade.advance (masteredFrames);
}

// One NaN or infinity must not silence the plug-in for good: a non-finite output sample
// is replaced by 0, and a filter, envelope or detector state that has become non-finite
// is cleared, so the next block is finite again. Finite audio is never changed. The
// checks cost a few hundred operations per block, none per sample.
void SignalChain::repairNonFinite (juce::AudioBuffer<float>& buffer, double outputEnergy) noexcept
{
    if (!std::isfinite (outputEnergy))
        BlockMath::zeroNonFinite (buffer);

    if (!eqEngine.hasFiniteState())
        eqEngine.resetState();

    if (!masteringChain.hasFiniteState())
        masteringChain.resetState();
}
