#pragma once

#include "dsp/BandSettings.h"
#include "dsp/LaneBank.h"

// The band-pass detectors of every dynamic band, side by side: the k-th dynamic band (in
// ascending band order) sits in lane k, and every lane works on the same sample at the
// same step (no wavefront: each detector listens to the input, not to another filter).
// Lanes past the last dynamic band have all-zero coefficients and their results are
// never stored. As with the band chain, the engine's per-band detector states and
// envelopes are the true ones between blocks; gather() and scatter() copy them into the
// lanes and back around each process() call.
class DetectorLanes : public LaneBank
{
public:
    using BandArray = std::array<BandSettings, ParameterTable::numBands>;
    using CoefficientArray = std::array<BiquadCoefficients, ParameterTable::numBands>;
    using LevelArray = std::array<float, ParameterTable::numBands>;

    // Lays out the bands whose settings say dynamic, with their detector coefficients,
    // detector states and envelopes (every array indexed by band), and their envelope time
    // constants at `sampleRate`.
    void gather (const BandArray& settings, const CoefficientArray& detectorCoefficients,
                 const PathStates& detectorStates, const LevelArray& envelopes, double sampleRate) noexcept;

    // Writes the lanes' detector states and envelopes back to the bands they came from.
    void scatter (PathStates& detectorStates, LevelArray& envelopes) const noexcept;

    // Runs every detector on n samples of the left and right signals: two band-pass
    // filters, the linked level and the attack/release envelope, sample by sample.
    // Expects at least one band.
    void run (const float* left, const float* right, int n) noexcept;

    // What a band's detector hears, from its placement: left and right (Global, Stereo),
    // or one component on both of its filters (Left, Right, Mid, Side).
    enum class Input
    {
        leftRight,
        left,
        right,
        mid,
        side
    };

    static Input inputFor (int placement) noexcept;

    // The input of each lane's band and whether it is taken from the key (the band's
    // side-chain on), set by gather(); whether every lane hears the main left and right.
    std::array<Input, ParameterTable::numBands> inputOfLane {};
    std::array<bool, ParameterTable::numBands> keyOfLane {};
    bool allHearLeftRight = true;

    // Each lane's two signals, n samples from where each pointer stands.
    using LaneSignals = std::array<const float*, ParameterTable::numBands>;

    // As run(), with each lane on its own pair of signals (lanes past the last band may
    // point anywhere readable).
    void runPerLane (const LaneSignals& path0, const LaneSignals& path1, int n) noexcept;

    // The envelope of a dynamic band as it stands in its lane.
    float envelopeOf (int band) const noexcept
    {
        const int lane = laneOfBand[(size_t) band];
        return envelope[vectorOf (lane)][slotOf (lane)];
    }

    // The dynamic offset of every band held, from its envelope as it stands (see
    // offsetsDb), written at the band's index.
    void offsets (LevelArray& offsetsByBand) const noexcept;

    // The dynamic gain offset of four bands, one per lane, for their envelope levels: 0 up
    // to the threshold, then linear in dB up to the full range 18 dB above it. The level
    // in dB comes from fastmath::log10; levels at or below 1e-5 (-100 dB) count as -100 dB.
    static simd::Float4 offsetsDb (simd::Float4 envelope, simd::Float4 threshold, simd::Float4 range) noexcept;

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
