#include "dsp/EQEngine.h"

#include "dsp/DecibelMath.h"

#include <algorithm>
#include <cmath>

namespace
{
bool allFinite (const float* values, size_t n) noexcept
{
    // x * 0 is 0 for every finite x and NaN otherwise; one test for the whole run.
    float probe = 0.0f;

    for (size_t i = 0; i < n; ++i)
        probe += values[i] * 0.0f;

    return probe == 0.0f;
}
} // namespace

EQEngine::EQEngine() = default;

EQEngine::Settings EQEngine::read (const ParameterHandles& p) noexcept
{
    using G = ParameterTable::Global;
    Settings s;
    s.input = p.get (G::input);
    s.output = p.get (G::output);
    s.bypass = p.get (G::bypass) > 0.5f;
    s.autogain = p.get (G::autogain) > 0.5f;
    s.loudnessMatch = p.get (G::loudnessMatch) > 0.5f;
    s.processing = (int) p.get (G::processing);

    for (int b = 0; b < ParameterTable::numBands; ++b)
    {
        auto& band = s.bands[(size_t) b];
        band.enabled = p.get (b, ParameterTable::bandEnabled) > 0.5f;
        band.type = (int) p.get (b, ParameterTable::bandType);
        band.frequency = p.get (b, ParameterTable::bandFrequency);
        band.gain = p.get (b, ParameterTable::bandGain);
        band.q = p.get (b, ParameterTable::bandQ);
        band.dynamic = p.get (b, ParameterTable::bandDynamic) > 0.5f;
        band.threshold = p.get (b, ParameterTable::bandThreshold);
        band.range = p.get (b, ParameterTable::bandRange);
        band.attack = p.get (b, ParameterTable::bandAttack);
        band.release = p.get (b, ParameterTable::bandRelease);
    }

    return s;
}

void EQEngine::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    inputGain.reset (sampleRate, 0.02);
    outputGain.reset (sampleRate, 0.02);
    framesToControlPoint = controlInterval;

    for (auto& path : bandStates)
        for (auto& st : path)
            st.reset();

    for (auto& path : detectorStates)
        for (auto& st : path)
            st.reset();

    designs.forget();
}

void EQEngine::update (const Settings& s) noexcept
{
    settings = s;
    designBands();
    setGainTargets();
}

void EQEngine::designBands() noexcept
{
    for (size_t band = 0; band < (size_t) ParameterTable::numBands; ++band)
        designs.design (band, bandDesign (settings.bands[band], dynamicGainDb[band], sampleRate), sampleRate);
}

void EQEngine::setGainTargets() noexcept
{
    float autoGainDb = 0.0f;

    for (const auto& band : settings.bands)
        if (band.enabled)
            autoGainDb += band.gain * -0.18f;

    inputGain.setTargetValue (juce::Decibels::decibelsToGain (settings.input));

    const float outputDb = settings.autogain ? settings.output + autoGainDb : settings.output;
    outputGain.setTargetValue (juce::Decibels::decibelsToGain (outputDb));
}

void EQEngine::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    if (numSamples <= 0)
        return;

    if (numChannels == 0)
    {
        // No audio to equalise; the ramps still advance one step per sample, and the
        // frames still count.
        inputGain.skip (numSamples);
        outputGain.skip (numSamples);
        countFrames (numSamples, [] (int, int) {});
        return;
    }

    bandLanes.gather (*this);
    detectorLanes.gather (*this);
    lanesGathered = true;

    float* x0 = buffer.getWritePointer (0);
    float* x1 = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;

    for (int start = 0; start < numSamples; start += maxChunk)
    {
        const int n = std::min (maxChunk, numSamples - start);
        processChunk (x0 + start, x1 != nullptr ? x1 + start : nullptr, numChannels, n);
    }

    lanesGathered = false;

    if (bandLanes.numBands > 0)
        bandLanes.scatter (bandStates);

    if (detectorLanes.numBands > 0)
        detectorLanes.scatter (detectorStates, envelopes);
}

template <typename RunDetectors>
void EQEngine::countFrames (int n, RunDetectors&& runDetectors) noexcept
{
    for (int position = 0; position < n;)
    {
        const int frames = std::min (n - position, framesToControlPoint);
        runDetectors (position, frames);
        position += frames;
        framesToControlPoint -= frames;

        if (framesToControlPoint == 0)
        {
            framesToControlPoint = controlInterval;
            controlPoint (position);
        }
    }
}

void EQEngine::controlPoint (int position) noexcept
{
    // The offsets from the envelopes as they stand: the dynamic bands' four lanes at a time.
    std::array<float, ParameterTable::numBands> offsets {};

    if (lanesGathered)
        detectorLanes.offsets (offsets);
    else
        for (size_t b = 0; b < offsets.size(); ++b)
            if (settings.bands[b].dynamic)
                offsets[b] = dynamicOffsetDb (settings.bands[b], envelopes[b]);

    // The bands whose offset changed are designed again (an unchanged offset gives the
    // same design).
    std::array<int, ParameterTable::numBands> changed {};
    std::array<BandDesign, ParameterTable::numBands> changeKeys;
    int numChanged = 0;

    for (int b = 0; b < ParameterTable::numBands; ++b)
    {
        const auto index = (size_t) b;

        if (offsets[index] == dynamicGainDb[index])
            continue;

        dynamicGainDb[index] = offsets[index];
        changeKeys[index] = bandDesign (settings.bands[index], offsets[index], sampleRate);
        changed[(size_t) numChanged++] = b;
    }

    if (numChanged == 0)
        return;

    designs.designGains (changed.data(), numChanged, changeKeys, sampleRate);

    if (!lanesGathered)
        return;

    for (int i = 0; i < numChanged; ++i)
    {
        const auto index = (size_t) changed[(size_t) i];
        const auto& band = settings.bands[index];

        if (band.enabled && BandDesign::takesGain (band.type))
            bandLanes.changeFrom (position, changed[(size_t) i], designs.band (index));
    }
}

void EQEngine::processChunk (float* x0, float* x1, int numChannels, int n) noexcept
{
    if (n <= 0)
        return;

    float* gIn = gainIn.data();
    float* gOut = gainOut.data();
    float* l = left.data();
    float* r = right.data();
    float* p0 = path0.data();
    float* p1 = path1.data();

    // The ramps advance once per sample; L and R after the input gain.
    inputGain.fillNextValues (gIn, n);
    outputGain.fillNextValues (gOut, n);

    for (int i = 0; i < n; ++i)
        l[i] = gIn[i] * x0[i];

    if (x1 != nullptr)
        for (int i = 0; i < n; ++i)
            r[i] = gIn[i] * x1[i];
    else
        std::copy (l, l + n, r);

    // Detectors on left and right, whatever the mode, from one control point to the next.
    countFrames (n,
                 [&] (int position, int frames)
                 {
                     if (detectorLanes.numBands > 0)
                         detectorLanes.run (l + position, r + position, frames);
                 });

    // Encode: path 0 takes left or mid, path 1 right or side.
    const int mode = settings.processing;
    const bool midSide = numChannels >= 2 && (mode == ParameterTable::mid || mode == ParameterTable::side);

    if (midSide)
    {
        for (int i = 0; i < n; ++i)
        {
            p0[i] = (l[i] + r[i]) * 0.5f;
            p1[i] = (l[i] - r[i]) * 0.5f;
        }
    }
    else
    {
        std::copy (l, l + n, p0);
        std::copy (r, r + n, p1);
    }

    // The enabled bands in ascending order on both paths.
    if (bandLanes.numBands > 0)
        bandLanes.run (p0, p1, n);

    // Decode and write; Mid and Side take the other component from the buffer.
    if (numChannels == 1)
    {
        for (int i = 0; i < n; ++i)
            x0[i] = gOut[i] * p0[i];
    }
    else if (midSide && mode == ParameterTable::mid)
    {
        for (int i = 0; i < n; ++i)
        {
            const float side = (x0[i] - x1[i]) * 0.5f;
            x0[i] = gOut[i] * (p0[i] + side);
            x1[i] = gOut[i] * (p0[i] - side);
        }
    }
    else if (midSide)
    {
        for (int i = 0; i < n; ++i)
        {
            const float mid = (x0[i] + x1[i]) * 0.5f;
            x0[i] = gOut[i] * (mid + p1[i]);
            x1[i] = gOut[i] * (mid - p1[i]);
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            x0[i] = gOut[i] * p0[i];
            x1[i] = gOut[i] * p1[i];
        }
    }
}

simd::Float4 EQEngine::dynamicOffsetsDb (simd::Float4 env, simd::Float4 threshold, simd::Float4 range) noexcept
{
    using simd::broadcast;
    using simd::Float4;

    // envDb = env > 1e-5 ? max (20 log10 (env), -100) : -100; then
    // x = jlimit (0, 1, (envDb - threshold) / 18) and the offset range * x.
    const Float4 floorDb = broadcast (-100.0f), zero = broadcast (0.0f), one = broadcast (1.0f);
    const Float4 db = broadcast (20.0f) * fastmath::log10 (env);
    const Float4 envDb = simd::select (env > broadcast (1.0e-5f), simd::select (db < floorDb, floorDb, db), floorDb);
    const Float4 x = (envDb - threshold) / broadcast (18.0f);
    return range * simd::select (x < zero, zero, simd::select (one < x, one, x));
}

float EQEngine::dynamicOffsetDb (const BandSettings& band, float env) noexcept
{
    using simd::broadcast;
    return dynamicOffsetsDb (broadcast (env), broadcast (band.threshold), broadcast (band.range))[0];
}

bool EQEngine::hasFiniteState() const noexcept
{
    float probe = 0.0f;

    for (int p = 0; p < numPaths; ++p)
        for (int band = 0; band < ParameterTable::numBands; ++band)
        {
            const auto& filter = bandStates[(size_t) p][(size_t) band];
            const auto& detector = detectorStates[(size_t) p][(size_t) band];
            probe += filter.s1 * 0.0f + filter.s2 * 0.0f + detector.s1 * 0.0f + detector.s2 * 0.0f;
        }

    return probe == 0.0f && allFinite (envelopes.data(), envelopes.size()) &&
           allFinite (dynamicGainDb.data(), dynamicGainDb.size());
}

void EQEngine::resetState() noexcept
{
    for (int p = 0; p < numPaths; ++p)
    {
        for (auto& st : bandStates[(size_t) p])
            st.reset();

        for (auto& st : detectorStates[(size_t) p])
            st.reset();
    }

    envelopes.fill (0.0f);
    dynamicGainDb.fill (0.0f);
}
