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
    listenedCopy.setSize (EQEngine::numPaths, frames);
    listenFade.reset (frames);

    for (auto& tap : listenTaps)
        for (int p = 0; p < EQEngine::numPaths; ++p)
            tap.copy[(size_t) p] = listenedCopy.getWritePointer (p);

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
    const int wantedListening = listenRequest.load (std::memory_order_relaxed);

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

        heardBand = wantedListening;
        listenFade.reset (fadeLength);

        for (auto& tap : listenTaps)
            tap.filters = {};
    }

    processingSwitch.set (!(eqSettings.bypass || hostBypassed));
    const bool processing = processingSwitch.isRunning();
    const int fadeFrames =
        processingSwitch.fade.isFading() ? copyStart (buffer, unprocessedCopy, processingSwitch.fade.remaining()) : 0;

    // Fading out, the processing runs on only to the end of the fade, then freezes.
    const int numSamples = buffer.getNumSamples();
    const int processedFrames = processingSwitch.isOn() || !processing ? numSamples : fadeFrames;
    juce::AudioBuffer<float> processed (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), 0, processedFrames);

    // Listening: the processed sound is heard (alone or in a fade) over the first
    // soundFrames of the processed frames, and where it is not heard at all the master chain
    // and the loudness match do not run. A listening fade mixes its first mixFrames.
    if (processing)
        switchListening (wantedListening);

    const bool listening = processing && (heardBand >= 0 || listenFade.isFading());
    const int mixFrames = listening ? std::min (processedFrames, listenFade.remaining()) : 0;
    const bool soundHeard = !listening || heardBand < 0 || (listenFade.isFading() && fadedBand < 0);
    const int soundFrames = !listening || heardBand < 0 ? processedFrames : soundHeard ? mixFrames : 0;
    juce::AudioBuffer<float> sound (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), 0, soundFrames);

    if (soundHeard)
        loudnessMatch.beginBlock (sound, eqSettings.loudnessMatch, !processing);

    if (soundFrames < processedFrames)
    {
        juce::AudioBuffer<float> listenedOnly (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), soundFrames,
                                               processedFrames - soundFrames);
        loudnessMatch.holdGain (listenedOnly, eqSettings.loudnessMatch);
    }

    crossfaded = fadeFrames > 0 || mixFrames > 0;

    if (processing)
    {
        eqEngine.update (eqSettings);

        if (listening)
        {
            planListening (mixFrames);
            eqEngine.process (processed, key, listenTaps);
        }
        else
        {
            eqEngine.process (processed, key);
        }

        if (soundHeard)
            runMasterChain (sound);

        if (listening)
            finishListening (processed, mixFrames);

        if (fadeFrames > 0)
            mixStart (processingSwitch, unprocessedCopy, buffer, fadeFrames);

        processingSwitch.fade.advance (processedFrames);
    }

    const double outputEnergy = BlockMath::sumOfSquares (buffer);
    repairNonFinite (buffer, outputEnergy);

    if (soundHeard)
        loudnessMatch.endBlock (sound, soundFrames == numSamples ? outputEnergy : BlockMath::sumOfSquares (sound),
                                hostSampleRate > 0.0 ? hostSampleRate : eqEngine.getSampleRate());

    publishDynamicOffsets();
}

// A listening change at a block start: a fresh fade from the way heard now, a fade back to
// the way faded from (from the mix as it stands), or, for a third way during a fade,
// nothing until the fade has ended. A band that starts being heard starts from cleared
// filter states; a band faded back to keeps the states it ran on through the fade.
void SignalChain::switchListening (int wanted) noexcept
{
    if (wanted == heardBand)
        return;

    if (!listenFade.isFading())
    {
        fadedBand = heardBand;
        heardBand = wanted;
        heardTap = 1 - heardTap;
        listenTaps[heardTap].filters = {};
        listenFade.begin();
    }
    else if (wanted == fadedBand)
    {
        std::swap (heardBand, fadedBand);
        heardTap = 1 - heardTap;
        listenFade.reverse();
    }
}

// Where the taps' frames go. The block holds the way heard, but for the frames of a fade
// from the processed sound, which hold that sound; the other way of a fade goes to the
// copy.
void SignalChain::planListening (int mixFrames) noexcept
{
    auto& heard = listenTaps[heardTap];
    auto& faded = listenTaps[1 - heardTap];
    const bool fading = listenFade.isFading();

    heard.band = heardBand;
    heard.copyFrames = fading && fadedBand < 0 ? mixFrames : 0;
    heard.replacesOutput = true;

    faded.band = fading ? fadedBand : -1;
    faded.copyFrames = mixFrames;
    faded.replacesOutput = false;
}

// After the equaliser and the master chain: channels past the second carry the second
// path where a band alone is heard (as the master chain's output carries its right), and a
// fade mixes the block's first frames with the copy.
void SignalChain::finishListening (juce::AudioBuffer<float>& buffer, int mixFrames) noexcept
{
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    if (heardBand >= 0)
    {
        const int from = listenTaps[heardTap].copyFrames;

        for (int ch = 2; ch < numChannels; ++ch)
            buffer.copyFrom (ch, from, buffer, 1, from, numSamples - from);
    }

    if (mixFrames > 0)
    {
        // The copy holds the band faded to when the processed sound is faded from, and the
        // band faded from otherwise.
        const bool copyIsHeard = heardBand >= 0 && fadedBand < 0;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* copy = listenedCopy.getReadPointer (std::min (ch, EQEngine::numPaths - 1));
            float* x = buffer.getWritePointer (ch);

            if (copyIsHeard)
                listenFade.mixOnto (copy, x, mixFrames);
            else
                listenFade.mix (copy, x, mixFrames);
        }
    }

    listenFade.advance (numSamples);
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

    for (auto& tap : listenTaps)
        for (auto& filter : tap.filters)
            if (!(std::isfinite (filter.s1) && std::isfinite (filter.s2)))
                filter.reset();
}
