#include "dsp/EQEngine.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace
{
using simd::broadcast;
using simd::Float4;
using simd::Int4;
using Design = juce::dsp::IIR::ArrayCoefficients<float>;

constexpr int width = simd::width;

inline Int4 laneIndices (int vector) noexcept
{
    const int first = vector * width;
    return Int4 { first, first + 1, first + 2, first + 3 };
}

inline Int4 broadcastInt (int x) noexcept
{
    return Int4 { x, x, x, x };
}

// One wavefront step of a bank of NV vectors for one path. Lane j of vector v is filter
// number 4v + j; its input is the previous step's output of the lane before it, and lane 0
// takes the new sample. Masked steps leave the state of lanes without a valid sample as is.
template <int NV, bool masked>
struct WavefrontStep
{
    static inline void run (const Float4 (&b0)[3], const Float4 (&b1)[3], const Float4 (&b2)[3], const Float4 (&a1)[3],
                            const Float4 (&a2)[3], Float4 (&s1)[3], Float4 (&s2)[3], Float4 (&y)[3], float newSample,
                            int t, int n) noexcept
    {
        Float4 in[NV];
        in[0] = __builtin_shufflevector (y[0], broadcast (newSample), 4, 0, 1, 2);

        for (int v = 1; v < NV; ++v)
            in[v] = __builtin_shufflevector (y[v], y[v - 1], 7, 0, 1, 2);

        for (int v = 0; v < NV; ++v)
        {
            const Float4 out = (b0[v] * in[v]) + s1[v];
            const Float4 n1 = (b1[v] * in[v]) - (a1[v] * out) + s2[v];
            const Float4 n2 = (b2[v] * in[v]) - (a2[v] * out);

            if constexpr (masked)
            {
                const Int4 lane = laneIndices (v);
                const Int4 valid = (lane <= broadcastInt (t)) & (lane > broadcastInt (t - n));
                s1[v] = simd::select (valid, n1, s1[v]);
                s2[v] = simd::select (valid, n2, s2[v]);
            }
            else
            {
                s1[v] = n1;
                s2[v] = n2;
            }

            y[v] = out;
        }
    }
};

// Runs the band chain of both paths over n samples in place. With P = 4 NV lanes and the
// last band in lane P - 1, the output of step t is sample t - (P - 1).
template <int NV, typename Bank>
void runWavefront (Bank& bank, float* a, float* b, int n) noexcept
{
    constexpr int latency = NV * width - 1;
    const int steps = n + latency;

    Float4 yA[3] {}, yB[3] {};
    Float4 s1A[3], s2A[3], s1B[3], s2B[3];

    for (int v = 0; v < NV; ++v)
    {
        s1A[v] = bank.s1[0][v];
        s2A[v] = bank.s2[0][v];
        s1B[v] = bank.s1[1][v];
        s2B[v] = bank.s2[1][v];
    }

    auto maskedStep = [&] (int t)
    {
        const float xa = t < n ? a[t] : 0.0f;
        const float xb = t < n ? b[t] : 0.0f;
        WavefrontStep<NV, true>::run (bank.b0, bank.b1, bank.b2, bank.a1, bank.a2, s1A, s2A, yA, xa, t, n);
        WavefrontStep<NV, true>::run (bank.b0, bank.b1, bank.b2, bank.a1, bank.a2, s1B, s2B, yB, xb, t, n);

        if (t >= latency)
        {
            a[t - latency] = yA[NV - 1][3];
            b[t - latency] = yB[NV - 1][3];
        }
    };

    const int prologueEnd = std::min (latency, steps);
    int t = 0;

    for (; t < prologueEnd; ++t)
        maskedStep (t);

    for (; t < n; ++t)
    {
        WavefrontStep<NV, false>::run (bank.b0, bank.b1, bank.b2, bank.a1, bank.a2, s1A, s2A, yA, a[t], t, n);
        WavefrontStep<NV, false>::run (bank.b0, bank.b1, bank.b2, bank.a1, bank.a2, s1B, s2B, yB, b[t], t, n);
        a[t - latency] = yA[NV - 1][3];
        b[t - latency] = yB[NV - 1][3];
    }

    for (; t < steps; ++t)
        maskedStep (t);

    for (int v = 0; v < NV; ++v)
    {
        bank.s1[0][v] = s1A[v];
        bank.s2[0][v] = s2A[v];
        bank.s1[1][v] = s1B[v];
        bank.s2[1][v] = s2B[v];
    }
}

// The detector step for every dynamic band at once: two band-pass filters, the
// linked level and the attack/release envelope, sample by sample.
template <int NV, typename Bank>
void runDetectorLanes (Bank& bank, const float* left, const float* right, int n) noexcept
{
    Float4 s1L[3], s2L[3], s1R[3], s2R[3], env[3];

    for (int v = 0; v < NV; ++v)
    {
        s1L[v] = bank.s1[0][v];
        s2L[v] = bank.s2[0][v];
        s1R[v] = bank.s1[1][v];
        s2R[v] = bank.s2[1][v];
        env[v] = bank.envelope[v];
    }

    const Float4 half = broadcast (0.5f);
    const Float4 floor = broadcast (1.0e-12f);

    for (int i = 0; i < n; ++i)
    {
        const Float4 xl = broadcast (left[i]);
        const Float4 xr = broadcast (right[i]);

        for (int v = 0; v < NV; ++v)
        {
            const Float4 dl = (bank.b0[v] * xl) + s1L[v];
            s1L[v] = (bank.b1[v] * xl) - (bank.a1[v] * dl) + s2L[v];
            s2L[v] = (bank.b2[v] * xl) - (bank.a2[v] * dl);

            const Float4 dr = (bank.b0[v] * xr) + s1R[v];
            s1R[v] = (bank.b1[v] * xr) - (bank.a1[v] * dr) + s2R[v];
            s2R[v] = (bank.b2[v] * xr) - (bank.a2[v] * dr);

            const Float4 level = simd::sqrt ((dl * dl + dr * dr) * half + floor);
            const Int4 rising = level > env[v];
            const Float4 k = simd::select (rising, bank.attackK[v], bank.releaseK[v]);
            const Float4 oneMinusK = simd::select (rising, bank.attackOneMinusK[v], bank.releaseOneMinusK[v]);
            env[v] = level * oneMinusK + env[v] * k;
        }
    }

    for (int v = 0; v < NV; ++v)
    {
        bank.s1[0][v] = s1L[v];
        bank.s2[0][v] = s2L[v];
        bank.s1[1][v] = s1R[v];
        bank.s2[1][v] = s2R[v];
        bank.envelope[v] = env[v];
    }
}

inline void setLane (Float4& v, int lane, float x) noexcept
{
    v[lane] = x;
}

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

    for (auto& path : bandStates)
        for (auto& st : path)
            st.reset();

    for (auto& path : detectorStates)
        for (auto& st : path)
            st.reset();

    bandKeys.fill ({});
    detectorKeys.fill ({});
}

std::array<float, 6> EQEngine::designBand (int type, double rate, float f, float q, float gainFactor) noexcept
{
    switch (type)
    {
        case ParameterTable::lowShelf:
            return Design::makeLowShelf (rate, f, q, gainFactor);
        case ParameterTable::highShelf:
            return Design::makeHighShelf (rate, f, q, gainFactor);
        case ParameterTable::lowCut:
            return Design::makeHighPass (rate, f, q);
        case ParameterTable::highCut:
            return Design::makeLowPass (rate, f, q);
        case ParameterTable::notch:
            return Design::makeNotch (rate, f, q);
        case ParameterTable::bell:
        default:
            return Design::makePeakFilter (rate, f, q, gainFactor);
    }
}

void EQEngine::update (const Settings& s) noexcept
{
    settings = s;
    designBands();
    setGainTargets();
}

EQEngine::BandDesign EQEngine::bandDesign (const BandSettings& band, float dynamicOffsetDb, double rate) noexcept
{
    const float upperLimit = (float) (rate * 0.495);
    const bool usesGain = band.type != ParameterTable::lowCut && band.type != ParameterTable::highCut &&
                          band.type != ParameterTable::notch;

    return { band.type, std::max (std::min (band.frequency, upperLimit), 10.0f), std::max (band.q, 0.1f),
             usesGain ? band.gain + dynamicOffsetDb : 0.0f };
}

BiquadCoefficients EQEngine::designCoefficients (const BandDesign& d, double rate) noexcept
{
    const float gainFactor = juce::Decibels::decibelsToGain (d.gainDb);
    return BiquadCoefficients::fromDesign (designBand (d.type, rate, d.frequency, d.q, gainFactor));
}

void EQEngine::designBands() noexcept
{
    for (size_t b = 0; b < (size_t) ParameterTable::numBands; ++b)
    {
        const auto key = bandDesign (settings.bands[b], dynamicGainDb[b], sampleRate);

        if (!(key == bandKeys[b]))
        {
            bandCoefficients[b] = designCoefficients (key, sampleRate);
            bandKeys[b] = key;
        }

        const BandDesign detectorKey { 0, key.frequency, key.q, 0.0f };

        if (!(detectorKey == detectorKeys[b]))
        {
            detectorCoefficients[b] =
                BiquadCoefficients::fromDesign (Design::makeBandPass (sampleRate, key.frequency, key.q));
            detectorKeys[b] = detectorKey;
        }
    }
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

// Puts one filter into lane j of vector v: its coefficients and the state of both paths
// (cleared state when `states` is null, for a lane that holds no band).
void EQEngine::loadLane (LaneBank& bank, int v, int j, const BiquadCoefficients& c, const PathStates* states,
                         int band) noexcept
{
    setLane (bank.b0[v], j, c.b0);
    setLane (bank.b1[v], j, c.b1);
    setLane (bank.b2[v], j, c.b2);
    setLane (bank.a1[v], j, c.a1);
    setLane (bank.a2[v], j, c.a2);

    for (int p = 0; p < numPaths; ++p)
    {
        const BiquadState st = states != nullptr ? (*states)[(size_t) p][(size_t) band] : BiquadState {};
        setLane (bank.s1[p][v], j, st.s1);
        setLane (bank.s2[p][v], j, st.s2);
    }
}

void EQEngine::gatherBands() noexcept
{
    auto& bank = bandBank;
    bank.numBands = 0;

    for (int b = 0; b < ParameterTable::numBands; ++b)
        if (settings.bands[(size_t) b].enabled)
            bank.bandOfLane[(size_t) bank.numBands++] = b;

    if (bank.numBands == 0)
        return;

    bank.numVectors = (bank.numBands + width - 1) / width;
    bank.firstLane = bank.numVectors * width - bank.numBands;

    // Lanes before the first band pass their input through unchanged (b0 = 1, rest 0).
    for (int lane = 0; lane < bank.numVectors * width; ++lane)
    {
        const int v = lane / width, j = lane % width;
        const bool active = lane >= bank.firstLane;
        const int band = active ? bank.bandOfLane[(size_t) (lane - bank.firstLane)] : 0;
        loadLane (bank, v, j, active ? bandCoefficients[(size_t) band] : BiquadCoefficients {},
                  active ? &bandStates : nullptr, band);
    }
}

void EQEngine::scatterBands() noexcept
{
    const auto& bank = bandBank;

    for (int k = 0; k < bank.numBands; ++k)
    {
        const int lane = bank.firstLane + k, v = lane / width, j = lane % width;

        for (int p = 0; p < numPaths; ++p)
        {
            auto& st = bandStates[(size_t) p][(size_t) bank.bandOfLane[(size_t) k]];
            st.s1 = bank.s1[p][v][j];
            st.s2 = bank.s2[p][v][j];
        }
    }
}

void EQEngine::gatherDetectors() noexcept
{
    auto& bank = detectorBank;
    bank.numBands = 0;
    bank.firstLane = 0;

    for (int b = 0; b < ParameterTable::numBands; ++b)
        if (settings.bands[(size_t) b].dynamic)
            bank.bandOfLane[(size_t) bank.numBands++] = b;

    if (bank.numBands == 0)
        return;

    bank.numVectors = (bank.numBands + width - 1) / width;
    const float rate = (float) sampleRate;

    // Unused lanes get all-zero coefficients; their results are never stored.
    for (int lane = 0; lane < bank.numVectors * width; ++lane)
    {
        const int v = lane / width, j = lane % width;
        const bool active = lane < bank.numBands;
        const int band = active ? bank.bandOfLane[(size_t) lane] : 0;
        loadLane (bank, v, j, active ? detectorCoefficients[(size_t) band] : BiquadCoefficients { 0, 0, 0, 0, 0 },
                  active ? &detectorStates : nullptr, band);

        // k = exp(-1 / (t * 0.001 * sampleRate)): the same value on every sample of a
        // block, so it is computed here once per block instead of once per sample.
        const auto& s = settings.bands[(size_t) band];
        const float kAttack = active ? std::exp (-1.0f / (s.attack * 0.001f * rate)) : 0.0f;
        const float kRelease = active ? std::exp (-1.0f / (s.release * 0.001f * rate)) : 0.0f;

        setLane (bank.attackK[v], j, kAttack);
        setLane (bank.attackOneMinusK[v], j, 1.0f - kAttack);
        setLane (bank.releaseK[v], j, kRelease);
        setLane (bank.releaseOneMinusK[v], j, 1.0f - kRelease);
        setLane (bank.envelope[v], j, active ? envelopes[(size_t) band] : 0.0f);
    }
}

void EQEngine::scatterDetectors() noexcept
{
    const auto& bank = detectorBank;

    for (int lane = 0; lane < bank.numBands; ++lane)
    {
        const int v = lane / width, j = lane % width;
        const auto band = (size_t) bank.bandOfLane[(size_t) lane];

        for (int p = 0; p < numPaths; ++p)
        {
            detectorStates[(size_t) p][band].s1 = bank.s1[p][v][j];
            detectorStates[(size_t) p][band].s2 = bank.s2[p][v][j];
        }

        envelopes[band] = bank.envelope[v][j];
    }
}

void EQEngine::runDetectors (const float* l, const float* r, int n) noexcept
{
    switch (detectorBank.numVectors)
    {
        case 1:
            runDetectorLanes<1> (detectorBank, l, r, n);
            break;
        case 2:
            runDetectorLanes<2> (detectorBank, l, r, n);
            break;
        default:
            runDetectorLanes<3> (detectorBank, l, r, n);
            break;
    }
}

void EQEngine::runBands (float* a, float* b, int n) noexcept
{
    switch (bandBank.numVectors)
    {
        case 1:
            runWavefront<1> (bandBank, a, b, n);
            break;
        case 2:
            runWavefront<2> (bandBank, a, b, n);
            break;
        default:
            runWavefront<3> (bandBank, a, b, n);
            break;
    }
}

void EQEngine::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    if (numSamples <= 0)
        return;

    if (numChannels == 0)
    {
        // No audio to equalise; the ramps still advance one step per sample.
        inputGain.skip (numSamples);
        outputGain.skip (numSamples);
        return;
    }

    gatherBands();
    gatherDetectors();

    float* x0 = buffer.getWritePointer (0);
    float* x1 = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;

    for (int start = 0; start < numSamples; start += maxChunk)
    {
        const int n = std::min (maxChunk, numSamples - start);
        processChunk (x0 + start, x1 != nullptr ? x1 + start : nullptr, numChannels, n);
    }

    if (bandBank.numBands > 0)
        scatterBands();

    if (detectorBank.numBands > 0)
        scatterDetectors();
}

void EQEngine::processChunk (float* x0, float* x1, int numChannels, int n) noexcept
{
    float* gIn = gainIn.data();
    float* gOut = gainOut.data();
    float* l = left.data();
    float* r = right.data();
    float* a = pathA.data();
    float* b = pathB.data();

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

    // Detectors on left and right, whatever the mode.
    if (detectorBank.numBands > 0)
        runDetectors (l, r, n);

    // Encode.
    const int mode = settings.processing;
    const bool midSide = numChannels >= 2 && (mode == ParameterTable::mid || mode == ParameterTable::side);

    if (midSide)
    {
        for (int i = 0; i < n; ++i)
        {
            a[i] = (l[i] + r[i]) * 0.5f;
            b[i] = (l[i] - r[i]) * 0.5f;
        }
    }
    else
    {
        std::copy (l, l + n, a);
        std::copy (r, r + n, b);
    }

    // The enabled bands in ascending order on both paths.
    if (bandBank.numBands > 0)
        runBands (a, b, n);

    // Decode and write; Mid and Side take the other component from the buffer.
    if (numChannels == 1)
    {
        for (int i = 0; i < n; ++i)
            x0[i] = gOut[i] * a[i];
    }
    else if (midSide && mode == ParameterTable::mid)
    {
        for (int i = 0; i < n; ++i)
        {
            const float s = (x0[i] - x1[i]) * 0.5f;
            x0[i] = gOut[i] * (a[i] + s);
            x1[i] = gOut[i] * (a[i] - s);
        }
    }
    else if (midSide)
    {
        for (int i = 0; i < n; ++i)
        {
            const float m = (x0[i] + x1[i]) * 0.5f;
            x0[i] = gOut[i] * (m + b[i]);
            x1[i] = gOut[i] * (m - b[i]);
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            x0[i] = gOut[i] * a[i];
            x1[i] = gOut[i] * b[i];
        }
    }
}

void EQEngine::updateDynamicGains() noexcept
{
    for (size_t b = 0; b < (size_t) ParameterTable::numBands; ++b)
    {
        const auto& band = settings.bands[b];

        if (!band.dynamic)
        {
            dynamicGainDb[b] = 0.0f;
            continue;
        }

        const float env = envelopes[b];
        const float envDb = env > 0.0f ? std::max (20.0f * std::log10 (env), -100.0f) : -100.0f;
        const float x = juce::jlimit (0.0f, 1.0f, (envDb - band.threshold) / 18.0f);
        dynamicGainDb[b] = band.range * x;
    }
}

bool EQEngine::hasFiniteState() const noexcept
{
    float probe = 0.0f;

    for (int p = 0; p < numPaths; ++p)
        for (int b = 0; b < ParameterTable::numBands; ++b)
        {
            const auto& band = bandStates[(size_t) p][(size_t) b];
            const auto& detector = detectorStates[(size_t) p][(size_t) b];
            probe += band.s1 * 0.0f + band.s2 * 0.0f + detector.s1 * 0.0f + detector.s2 * 0.0f;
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
