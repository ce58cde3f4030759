#pragma once

#include "dsp/Biquad.h"
#include "dsp/ParameterTable.h"
#include "dsp/Simd.h"

#include <array>

// Up to twelve second-order sections side by side, one per lane of up to three four-lane
// vectors: their coefficients, and their running state on each of the two channel paths.
// Lane l is slot l % 4 of vector l / 4. Every lane operation is the scalar filter's own
// operation (dsp/Simd.h), so a filter gives the same bits in any lane.
//
// A bank is a working copy for one process() call: it is filled from the engine's
// per-band coefficients and states at the start of the call and its states are written
// back at the end (see dsp/Wavefront.h and dsp/DetectorLanes.h).
struct LaneBank
{
    static constexpr int numPaths = 2;
    static constexpr int lanesPerVector = simd::width;
    static constexpr int maxVectors = ParameterTable::numBands / lanesPerVector; // one lane per band
    static constexpr int lastLane = lanesPerVector - 1;                          // within a vector

    using PathStates = std::array<std::array<BiquadState, ParameterTable::numBands>, numPaths>;

    // The coefficients of every lane, one vector of each per four lanes.
    struct Coefficients
    {
        simd::Float4 b0[maxVectors], b1[maxVectors], b2[maxVectors], a1[maxVectors], a2[maxVectors];

        // Puts one section's coefficients into a lane.
        void set (int lane, const BiquadCoefficients& c) noexcept
        {
            const int v = vectorOf (lane), j = slotOf (lane);
            b0[v][j] = c.b0;
            b1[v][j] = c.b1;
            b2[v][j] = c.b2;
            a1[v][j] = c.a1;
            a2[v][j] = c.a2;
        }
    };

    Coefficients coefficients;
    simd::Float4 s1[numPaths][maxVectors], s2[numPaths][maxVectors];

    // The band numbers held, ascending: bands[k] sits in lane firstLane + k.
    std::array<int, ParameterTable::numBands> bands {};
    int numBands = 0, numVectors = 0, firstLane = 0;

    // The lane of each band held, -1 for the others.
    std::array<int, ParameterTable::numBands> laneOfBand {};

    static int vectorOf (int lane) noexcept { return lane / lanesPerVector; }
    static int slotOf (int lane) noexcept { return lane % lanesPerVector; }

    // Holds the bands whose flag is set, in ascending order, in vectors enough for them.
    template <typename Flags>
    void selectBands (const Flags& isSelected) noexcept
    {
        numBands = 0;

        for (int band = 0; band < ParameterTable::numBands; ++band)
            if (isSelected (band))
                bands[(size_t) numBands++] = band;

        numVectors = (numBands + lanesPerVector - 1) / lanesPerVector;
    }

    // Puts the k-th band held into lane first + k.
    void placeBands (int first) noexcept
    {
        firstLane = first;
        laneOfBand.fill (-1);

        for (int k = 0; k < numBands; ++k)
            laneOfBand[(size_t) bands[(size_t) k]] = first + k;
    }

    // Puts one filter into a lane: its coefficients and its state on both paths.
    void loadLane (int lane, const BiquadCoefficients& c, const BiquadState& path0, const BiquadState& path1) noexcept
    {
        const int v = vectorOf (lane), j = slotOf (lane);
        coefficients.set (lane, c);
        s1[0][v][j] = path0.s1;
        s2[0][v][j] = path0.s2;
        s1[1][v][j] = path1.s1;
        s2[1][v][j] = path1.s2;
    }

    // The state of one lane on one path.
    BiquadState laneState (int path, int lane) const noexcept
    {
        const int v = vectorOf (lane), j = slotOf (lane);
        return { s1[path][v][j], s2[path][v][j] };
    }
};
