// The band chain's kernel and its lane layout; the invariants they keep are listed at the
// top of dsp/Wavefront.h.

#include "dsp/Wavefront.h"

#include <algorithm>

namespace
{
using simd::broadcast;
using simd::Float4;
using simd::Int4;

constexpr int lanesPerVector = LaneBank::lanesPerVector;
constexpr int maxVectors = LaneBank::maxVectors;
constexpr int lastLane = LaneBank::lastLane;

// __builtin_shufflevector numbers the lanes of its first operand 0 to 3 and those of its
// second operand 4 to 7.
constexpr int secondOperand = lanesPerVector;

// The inputs of one step for the lanes of one vector: lanes 0 to 2 of `outputs` (the last
// step's outputs) move up to lanes 1 to 3, and lane 0 takes lane `fromLane` of `carry`.
template <int fromLane>
inline Float4 shiftUpOneLane (Float4 outputs, Float4 carry) noexcept
{
    return __builtin_shufflevector (outputs, carry, secondOperand + fromLane, 0, 1, 2);
}

inline Int4 laneIndices (int vector) noexcept
{
    const int first = vector * lanesPerVector;
    return Int4 { first, first + 1, first + 2, first + 3 };
}

inline Int4 broadcastInt (int x) noexcept
{
    return Int4 { x, x, x, x };
}

using Coefficients = LaneBank::Coefficients;

// One wavefront step of a bank of NV vectors for one path. Lane j of vector v is filter
// number 4v + j; its input is the previous step's output of the lane before it, and lane 0
// takes the new sample. Masked steps leave the state of lanes without a valid sample as is.
template <int NV, bool masked>
struct WavefrontStep
{
    static inline void run (const Coefficients& c, Float4 (&s1)[maxVectors], Float4 (&s2)[maxVectors],
                            Float4 (&outputs)[maxVectors], float newSample, int t, int n) noexcept
    {
        Float4 in[NV];
        in[0] = shiftUpOneLane<0> (outputs[0], broadcast (newSample));

        for (int v = 1; v < NV; ++v)
            in[v] = shiftUpOneLane<lastLane> (outputs[v], outputs[v - 1]);

        for (int v = 0; v < NV; ++v)
        {
            const Float4 out = (c.b0[v] * in[v]) + s1[v];
            const Float4 n1 = (c.b1[v] * in[v]) - (c.a1[v] * out) + s2[v];
            const Float4 n2 = (c.b2[v] * in[v]) - (c.a2[v] * out);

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

            outputs[v] = out;
        }
    }
};

// Runs the band chain of both paths over n samples in place. With P = 4 NV lanes and the
// last band in lane P - 1, the output of step t is sample t - (P - 1). Design d is in
// force from sample startOf (d) on: design 0 is the bank's coefficients, design k the k-th
// change.
template <int NV>
void runWavefront (BandWavefront& bank, float* path0, float* path1, int n) noexcept
{
    constexpr int latency = NV * lanesPerVector - 1;
    const int steps = n + latency;
    const int numDesigns = bank.numChanges + 1;

    auto designAt = [&] (int d) -> const Coefficients&
    { return d == 0 ? bank.coefficients : bank.changes[(size_t) d - 1]; };
    auto startOf = [&] (int d) { return d == 0 ? 0 : bank.changeStarts[(size_t) d - 1]; };

    Float4 outputs0[maxVectors] {}, outputs1[maxVectors] {};
    Float4 s1Path0[maxVectors], s2Path0[maxVectors], s1Path1[maxVectors], s2Path1[maxVectors];

    for (int v = 0; v < NV; ++v)
    {
        s1Path0[v] = bank.s1[0][v];
        s2Path0[v] = bank.s2[0][v];
        s1Path1[v] = bank.s1[1][v];
        s2Path1[v] = bank.s2[1][v];
    }

    // Right after a change to design d, the lanes whose sample lies before the change
    // still run the design before it: lane l switches sinceChange = l steps after it.
    // The steps after a change come one lane at a time, so from one step to the next only
    // the vector holding the lane that switches needs choosing again.
    Coefficients mixed;
    int mixedDesign = -1, mixedSince = -1;

    auto mixVector = [&] (const Coefficients& after, const Coefficients& before, int v, int sinceChange)
    {
        const Int4 changed = laneIndices (v) <= broadcastInt (sinceChange);
        mixed.b0[v] = simd::select (changed, after.b0[v], before.b0[v]);
        mixed.b1[v] = simd::select (changed, after.b1[v], before.b1[v]);
        mixed.b2[v] = simd::select (changed, after.b2[v], before.b2[v]);
        mixed.a1[v] = simd::select (changed, after.a1[v], before.a1[v]);
        mixed.a2[v] = simd::select (changed, after.a2[v], before.a2[v]);
    };

    auto mix = [&] (int d, int sinceChange) -> const Coefficients&
    {
        const Coefficients& after = designAt (d);
        const Coefficients& before = designAt (d - 1);

        if (d == mixedDesign && sinceChange == mixedSince + 1)
            mixVector (after, before, sinceChange / lanesPerVector, sinceChange);
        else
            for (int v = 0; v < NV; ++v)
                mixVector (after, before, v, sinceChange);

        mixedDesign = d;
        mixedSince = sinceChange;
        return mixed;
    };

    // A step in which some lanes have no valid sample (the first and last steps of the run).
    auto maskedStep = [&] (int t, int d)
    {
        const int sinceChange = t - startOf (d);
        const Coefficients& c = d > 0 && sinceChange < latency ? mix (d, sinceChange) : designAt (d);
        const float in0 = t < n ? path0[t] : 0.0f;
        const float in1 = t < n ? path1[t] : 0.0f;
        WavefrontStep<NV, true>::run (c, s1Path0, s2Path0, outputs0, in0, t, n);
        WavefrontStep<NV, true>::run (c, s1Path1, s2Path1, outputs1, in1, t, n);

        if (t >= latency)
        {
            path0[t - latency] = outputs0[NV - 1][lastLane];
            path1[t - latency] = outputs1[NV - 1][lastLane];
        }
    };

    // A step in which every lane has a valid sample.
    auto step = [&] (const Coefficients& c, int t)
    {
        WavefrontStep<NV, false>::run (c, s1Path0, s2Path0, outputs0, path0[t], t, n);
        WavefrontStep<NV, false>::run (c, s1Path1, s2Path1, outputs1, path1[t], t, n);
        path0[t - latency] = outputs0[NV - 1][lastLane];
        path1[t - latency] = outputs1[NV - 1][lastLane];
    };

    int t = 0;

    for (int d = 0; d < numDesigns; ++d)
    {
        const Coefficients& c = designAt (d);
        const int end = d + 1 < numDesigns ? startOf (d + 1) : steps;
        const int steadyEnd = std::min (end, n);

        // Every lane works on a sample of this design only from startOf (d) + latency on.
        for (; t < std::min (startOf (d) + latency, end); ++t)
        {
            if (d > 0 && t >= latency && t < n)
                step (mix (d, t - startOf (d)), t);
            else
                maskedStep (t, d);
        }

        for (; t < steadyEnd; ++t)
            step (c, t);

        for (; t < end; ++t)
            maskedStep (t, d);
    }

    for (int v = 0; v < NV; ++v)
    {
        bank.s1[0][v] = s1Path0[v];
        bank.s2[0][v] = s2Path0[v];
        bank.s1[1][v] = s1Path1[v];
        bank.s2[1][v] = s2Path1[v];
    }

    if (bank.numChanges > 0)
    {
        bank.coefficients = bank.changes[(size_t) bank.numChanges - 1];
        bank.numChanges = 0;
    }
}
} // namespace

void BandWavefront::gather (const std::array<bool, ParameterTable::numBands>& held,
                            const std::array<BiquadCoefficients, ParameterTable::numBands>& bandCoefficients,
                            const PathStates& states) noexcept
{
    selectBands ([&] (int band) { return held[(size_t) band]; });
    placeBands (numVectors * lanesPerVector - numBands);
    numChanges = 0;

    if (numBands == 0)
        return;

    for (int lane = 0; lane < numVectors * lanesPerVector; ++lane)
    {
        if (lane < firstLane)
        {
            loadLane (lane, BiquadCoefficients {}, {}, {}); // passes its input through
            continue;
        }

        const auto band = (size_t) bands[(size_t) (lane - firstLane)];
        loadLane (lane, bandCoefficients[band], states[0][band], states[1][band]);
    }
}

void BandWavefront::scatter (PathStates& bandStates) const noexcept
{
    for (int k = 0; k < numBands; ++k)
        for (int p = 0; p < numPaths; ++p)
            bandStates[(size_t) p][(size_t) bands[(size_t) k]] = laneState (p, firstLane + k);
}

void BandWavefront::changeFrom (int start, int band, const BiquadCoefficients& c) noexcept
{
    const int lane = laneOfBand[(size_t) band];

    if (numChanges == 0 && start == 0)
    {
        coefficients.set (lane, c);
        return;
    }

    if (numChanges == 0 || changeStarts[(size_t) numChanges - 1] != start)
    {
        changes[(size_t) numChanges] = numChanges == 0 ? coefficients : changes[(size_t) numChanges - 1];
        changeStarts[(size_t) numChanges] = start;
        ++numChanges;
    }

    changes[(size_t) numChanges - 1].set (lane, c);
}

void BandWavefront::run (float* path0, float* path1, int n) noexcept
{
    switch (numVectors)
    {
        case 1:
            runWavefront<1> (*this, path0, path1, n);
            break;
        case 2:
            runWavefront<2> (*this, path0, path1, n);
            break;
        default:
            runWavefront<3> (*this, path0, path1, n);
            break;
    }
}
