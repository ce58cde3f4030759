#pragma once

#include "dsp/LaneBank.h"

// The band-pass detectors of every dynamic band, side by side: the k-th dynamic band (in
// ascending band order) sits in lane k, and every lane works on the same sample at the
// same step (no wavefront: each detector listens to the input, not to another filter).
// Lanes past the last dynamic band have all-zero coefficients and their results are
// never stored. As with the band chain, the engine's per-band detector states and
// envelopes are the true ones between blocks; gather() and scatter() copy them into the
// lanes and back around each process() call.
class EQEngine;

class DetectorLanes : public LaneBank
{
public:
    // Lays out the engine's dynamic bands with their detector coefficients, detector
    // states, envelopes and envelope time constants.
    void gather (const EQEngine& engine) noexcept;

    // Writes the lanes' detector states and envelopes back to the bands they came from.
    void scatter (PathStates& detectorStates, std::array<float, ParameterTable::numBands>& envelopes) const noexcept;

    // Runs every detector on n samples of the left and right signals: two band-pass
    // filters, the linked level and the attack/release envelope, sample by sample.
    // Expects at least one band.
    void run (const float* left, const float* right, int n) noexcept;

    // The envelope of a dynamic band as it stands in its lane.
    float envelopeOf (int band) const noexcept
    {
        const int lane = laneOfBand[(size_t) band];
        return envelope[vectorOf (lane)][slotOf (lane)];
    }

    // The dynamic offset of every band held, from its envelope as it stands (see
    // EQEngine::dynamicOffsetDb), written at the band's index.
    void offsets (std::array<float, ParameterTable::numBands>& offsetsByBand) const noexcept;

    simd::Float4 threshold[maxVectors], range[maxVectors];

    simd::Float4 envelope[maxVectors], attackK[maxVectors], attackOneMinusK[maxVectors];
    simd::Float4 releaseK[maxVectors], releaseOneMinusK[maxVectors];

private:
    // A smoothing coefficient with the time and rate it was computed for.
    struct TimeConstant
    {
        float milliseconds = -1.0f, rate = 0.0f, k = 0.0f;
    };

    static float smoothing (TimeConstant& cached, float milliseconds, float rate) noexcept;

    std::array<TimeConstant, ParameterTable::numBands> attackTimes {}, releaseTimes {};
};
