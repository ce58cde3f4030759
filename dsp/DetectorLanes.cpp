/*
 * Runs every dynamic band's detector, four bands to a SIMD vector, and turns the resulting
 * envelopes into gain offsets in dB. gather() copies each band's detector coefficients, filter
 * states, envelope, attack/release coefficients and threshold/range into the lanes. run() or
 * runPerLane() then advances the filters and envelopes, offsets() reads the envelopes at a control
 * point, and scatter() writes the states back to the engine's per-band arrays. Calls therefore go
 * gather, run/offsets as often as needed, then scatter.
 */
#include "dsp/DetectorLanes.h"

#include "dsp/DecibelMath.h"

#include <cmath>

namespace
{
using simd::broadcast;
using simd::Float4;
using simd::Int4;

constexpr int maxVectors = LaneBank::maxVectors;

// Every detector lane over n samples; `input (v, i, xl, xr)` gives vector v's two inputs at
// sample i.
template <int NV, typename Input>
void runDetectorLanes (DetectorLanes& bank, int n, Input&& input) noexcept
{
    // The lanes' states are copied into local arrays so the sample loop can work in registers; the
    // loop at the end writes them back, and without that the block's progress would be lost.
    Float4 s1L[maxVectors], s2L[maxVectors], s1R[maxVectors], s2R[maxVectors], env[maxVectors];

    for (int v = 0; v < NV; ++v)
    {
        s1L[v] = bank.s1[0][v];
        s2L[v] = bank.s2[0][v];
        s1R[v] = bank.s1[1][v];
        s2R[v] = bank.s2[1][v];
        env[v] = bank.envelope[v];
    }

    const auto& c = bank.coefficients;
    const Float4 half = broadcast (0.5f);
    const Float4 floor = broadcast (1.0e-12f);

    // Samples form the outer loop and vectors the inner one. No vector depends on another, so
    // every lane handles sample i before any lane moves on.
    for (int i = 0; i < n; ++i)
    {
        for (int v = 0; v < NV; ++v)
        {
            Float4 xl, xr;
            input (v, i, xl, xr);

            // This is the same transposed direct form II step as BiquadState::processSample, with
            // both channels using one lane's coefficients.
            const Float4 dl = (c.b0[v] * xl) + s1L[v];
            s1L[v] = (c.b1[v] * xl) - (c.a1[v] * dl) + s2L[v];
            s2L[v] = (c.b2[v] * xl) - (c.a2[v] * dl);

            const Float4 dr = (c.b0[v] * xr) + s1R[v];
            s1R[v] = (c.b1[v] * xr) - (c.a1[v] * dr) + s2R[v];
            s2R[v] = (c.b2[v] * xr) - (c.a2[v] * dr);

            // The linked level is the RMS of the two filter outputs plus a 1e-12 floor. With
            // silence, dl = dr = 0 gives sqrt(1e-12) = 1e-6, so log10 in offsetsDb never receives
            // zero.
            const Float4 level = simd::sqrt ((dl * dl + dr * dr) * half + floor);
            const Int4 rising = level > env[v];
            // Each lane chooses its own coefficient: attack where the level is above the envelope,
            // release otherwise. The envelope then follows a one-pole step, env = level * (1 - k)
            // + env * k.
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
} // namespace

float DetectorLanes::smoothing (TimeConstant& cached, float milliseconds, float rate) noexcept
{
    // The initial milliseconds of -1 forces a computation on first use. For example, 10 ms at
    // 48000 Hz gives k = exp(-1/480) ≈ 0.99792.
    if (cached.milliseconds != milliseconds || cached.rate != rate)
        cached = { milliseconds, rate, std::exp (-1.0f / (milliseconds * 0.001f * rate)) };

    return cached.k;
}

void DetectorLanes::gather (const BandArray& settings, const CoefficientArray& detectorCoefficients,
                            const PathStates& detectorStates, const LevelArray& envelopes, double sampleRate) noexcept
{
    selectBands ([&] (int band) { return settings[(size_t) band].dynamic; });
    placeBands (0);
    allHearLeftRight = true;
    keyOfLane.fill (false);

    if (numBands == 0)
        return;

    const float rate = (float) sampleRate;

    // Every lane of the used vectors is filled, including padding lanes past numBands. Their zero
    // coefficients and k = 0 keep their filters and envelopes at zero.
    for (int lane = 0; lane < numVectors * lanesPerVector; ++lane)
    {
        const int v = vectorOf (lane), j = slotOf (lane);
        const bool active = lane < numBands;
        // Padding lanes read band 0's settings, so its threshold and range land in them; offsets()
        // skips those lanes.
        const auto band = (size_t) (active ? bands[(size_t) lane] : 0);

        if (active)
            loadLane (lane, detectorCoefficients[band], detectorStates[0][band], detectorStates[1][band]);
        else
            loadLane (lane, BiquadCoefficients { 0, 0, 0, 0, 0 }, {}, {});

        // k = exp(-1 / (t * 0.001 * sampleRate)): the same value on every sample of a
        // block, so it is computed here, and only when the time or the rate changed.
        const auto& s = settings[band];
        const float kAttack = active ? smoothing (attackTimes[band], s.attack, rate) : 0.0f;
        const float kRelease = active ? smoothing (releaseTimes[band], s.release, rate) : 0.0f;

        attackK[v][j] = kAttack;
        attackOneMinusK[v][j] = 1.0f - kAttack;
        releaseK[v][j] = kRelease;
        releaseOneMinusK[v][j] = 1.0f - kRelease;
        envelope[v][j] = active ? envelopes[band] : 0.0f;
        inputOfLane[(size_t) lane] = active ? inputFor (s.placement) : Input::leftRight;
        keyOfLane[(size_t) lane] = active && s.sidechain;
        // Padding lanes count as left/right without the key. This flag therefore stays true only
        // when every real band hears the main left and right, which lets detect() use run().
        allHearLeftRight =
            allHearLeftRight && inputOfLane[(size_t) lane] == Input::leftRight && !keyOfLane[(size_t) lane];
        threshold[v][j] = s.threshold;
        range[v][j] = s.range;
    }
}

void DetectorLanes::scatter (PathStates& detectorStates, LevelArray& envelopes) const noexcept
{
    // Only lanes holding a band are written back; whatever the padding lanes computed is dropped.
    for (int lane = 0; lane < numBands; ++lane)
    {
        const auto band = (size_t) bands[(size_t) lane];

        for (int p = 0; p < numPaths; ++p)
            detectorStates[(size_t) p][band] = laneState (p, lane);

        envelopes[band] = envelope[vectorOf (lane)][slotOf (lane)];
    }
}

simd::Float4 DetectorLanes::offsetsDb (Float4 env, Float4 thresholdDb, Float4 rangeDb) noexcept
{
    // envDb = env > 1e-5 ? max (20 log10 (env), -100) : -100; then
    // x = jlimit (0, 1, (envDb - threshold) / 18) and the offset range * x.
    const Float4 floorDb = broadcast (-100.0f), zero = broadcast (0.0f), one = broadcast (1.0f);
    const Float4 db = broadcast (20.0f) * fastmath::log10 (env);
    // Any env that fails the > 1e-5 test, NaN included, counts as -100 dB.
    const Float4 envDb = simd::select (env > broadcast (1.0e-5f), simd::select (db < floorDb, floorDb, db), floorDb);
    // Worked example: env 0.1 gives -20 dB; with threshold -30 the result is x = 10/18 = 0.556. A
    // range of 6 dB then yields an offset of about 3.33 dB.
    const Float4 x = (envDb - thresholdDb) / broadcast (18.0f);
    return rangeDb * simd::select (x < zero, zero, simd::select (one < x, one, x));
}

void DetectorLanes::offsets (LevelArray& offsetsByBand) const noexcept
{
    for (int v = 0; v < numVectors; ++v)
    {
        // Whole vectors are computed at once, but only lanes below numBands store a result.
        const Float4 offset = offsetsDb (envelope[v], threshold[v], range[v]);

        for (int j = 0; j < lanesPerVector; ++j)
        {
            const int lane = v * lanesPerVector + j;

            if (lane < numBands)
                offsetsByBand[(size_t) bands[(size_t) lane]] = offset[j];
        }
    }
}

template <typename Input>
void runLanes (DetectorLanes& bank, int n, Input&& input) noexcept
{
    // Dispatching on numVectors makes the inner vector loop's count a compile-time constant; every
    // value other than 1 or 2 runs three vectors.
    switch (bank.numVectors)
    {
        case 1:
            runDetectorLanes<1> (bank, n, input);
            break;
        case 2:
            runDetectorLanes<2> (bank, n, input);
            break;
        default:
            runDetectorLanes<3> (bank, n, input);
            break;
    }
}

void DetectorLanes::run (const float* left, const float* right, int n) noexcept
{
    runLanes (*this, n,
              [left, right] (int, int i, Float4& xl, Float4& xr)
              {
                  // Every lane hears the same main sample.
                  xl = broadcast (left[i]);
                  xr = broadcast (right[i]);
              });
}

void DetectorLanes::runPerLane (const LaneSignals& path0, const LaneSignals& path1, int n) noexcept
{
    runLanes (*this, n,
              [&path0, &path1] (int v, int i, Float4& xl, Float4& xr)
              {
                  const auto lane = (size_t) (v * lanesPerVector);
                  // Each of vector v's four lanes reads sample i from its own pair of pointers.
                  xl = Float4 { path0[lane][i], path0[lane + 1][i], path0[lane + 2][i], path0[lane + 3][i] };
                  xr = Float4 { path1[lane][i], path1[lane + 1][i], path1[lane + 2][i], path1[lane + 3][i] };
              });
}

DetectorLanes::Input DetectorLanes::inputFor (int placement) noexcept
{
    switch (placement)
    {
        case ParameterTable::placeLeft:
            return Input::left;
        case ParameterTable::placeRight:
            return Input::right;
        case ParameterTable::placeMid:
            return Input::mid;
        case ParameterTable::placeSide:
            return Input::side;
        // Global, Stereo and any other value hear left and right on their two filters.
        default:
            return Input::leftRight;
    }
}
