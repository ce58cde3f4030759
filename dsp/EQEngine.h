#pragma once

#include "dsp/BandDesign.h"
#include "dsp/Biquad.h"
#include "dsp/DetectorLanes.h"
#include "dsp/GainRamp.h"
#include "dsp/ParameterHandles.h"
#include "dsp/ParameterTable.h"
#include "dsp/Wavefront.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

// The twelve-band equaliser with its dynamic bands and its per-sample loop:
// snapshot, coefficient design, input/output gain ramps, band filters of two channel
// paths, band-pass detectors, envelopes and dynamic gain offsets.
//
// Everything the audio thread touches is held by value and sized at construction:
// no call below allocates, locks or builds a string.
//
// The per-sample loop is written as block loops that keep, for every filter, ramp and
// envelope, exactly the operations and the per-sample order of the plain loop; only the
// interleaving between independent filters differs. The detectors of all dynamic bands
// run side by side in SIMD lanes (dsp/DetectorLanes.h), and the chain of enabled bands
// runs as a wavefront (band k works on sample t - k while band 0 works on sample t;
// dsp/Wavefront.h), so every band filter still sees the same input sequence as in a plain
// band-inside-sample loop. Coefficients come from dsp/BandDesign.h.
class EQEngine
{
public:
    // A band's defaults are those of a band on its own; Settings gives each band its own.
    struct BandSettings
    {
        using T = ParameterTable;

        bool enabled = T::bandFields[T::bandEnabled].defaultValue > 0.5f;
        bool dynamic = T::bandFields[T::bandDynamic].defaultValue > 0.5f;
        int type = (int) T::bandFields[T::bandType].defaultValue;
        float frequency = T::bandFields[T::bandFrequency].defaultValue;
        float gain = T::bandFields[T::bandGain].defaultValue;
        float q = T::bandFields[T::bandQ].defaultValue;
        float threshold = T::bandFields[T::bandThreshold].defaultValue;
        float range = T::bandFields[T::bandRange].defaultValue;
        float attack = T::bandFields[T::bandAttack].defaultValue;
        float release = T::bandFields[T::bandRelease].defaultValue;
    };

    // Every field starts at its parameter's default.
    struct Settings
    {
        using G = ParameterTable::Global;

        float input = ParameterTable::defaultOf (G::input);
        float output = ParameterTable::defaultOf (G::output);
        bool bypass = ParameterTable::defaultIsOn (G::bypass);
        bool autogain = ParameterTable::defaultIsOn (G::autogain);
        bool loudnessMatch = ParameterTable::defaultIsOn (G::loudnessMatch);
        int processing = (int) ParameterTable::defaultOf (G::processing);
        std::array<BandSettings, ParameterTable::numBands> bands = defaultBands();
    };

    // Each band at its parameters' defaults.
    static constexpr std::array<BandSettings, ParameterTable::numBands> defaultBands() noexcept
    {
        std::array<BandSettings, ParameterTable::numBands> bands {};

        for (int b = 0; b < ParameterTable::numBands; ++b)
        {
            const auto& start = ParameterTable::bandStarts[(size_t) b];
            bands[(size_t) b].enabled = start.enabled;
            bands[(size_t) b].type = start.type;
            bands[(size_t) b].frequency = start.frequency;
        }

        return bands;
    }

    static constexpr int numPaths = LaneBank::numPaths;
    static constexpr int maxChunk = 256;

    // The dynamic offsets and the designs they shape are renewed after every 32nd frame
    // the equaliser processes, counted across blocks from preparation on, so the dynamics
    // do not depend on how the host cuts its blocks.
    static constexpr int controlInterval = 32;
    static_assert (maxChunk % controlInterval == 0 && maxChunk / controlInterval <= BandWavefront::maxChanges);

    EQEngine();

    // Snapshot of every equaliser-side parameter: atomic loads only.
    static Settings read (const ParameterHandles& parameters) noexcept;

    // Sample rate, 20 ms gain ramps snapped to their targets, all 48 filter states
    // cleared, the frame count restarted. The first read + update after it is the caller's.
    void prepare (double newSampleRate) noexcept;

    // Copies the snapshot, designs all band and detector coefficients and
    // sets the gain targets.
    void update (const Settings& s) noexcept;

    // The per-sample loop over the buffer, in place. Right after every frame that brings
    // the count of processed frames to a multiple of controlInterval, the dynamic offsets
    // are taken from the envelopes and every band that takes a gain is designed with its
    // new offset, from the next frame on.
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    // The dynamic gain offset of a band for an envelope level: 0 up to the threshold,
    // then linear in dB up to the full range 18 dB above it. The level in dB comes from
    // fastmath::log10; levels at or below 1e-5 (-100 dB) count as -100 dB.
    static float dynamicOffsetDb (const BandSettings& band, float envelope) noexcept;

    // The same for four bands at once, one per lane.
    static simd::Float4 dynamicOffsetsDb (simd::Float4 envelope, simd::Float4 threshold, simd::Float4 range) noexcept;

    // Guard against a non-finite sample having reached the running state.
    bool hasFiniteState() const noexcept;
    void resetState() noexcept;

    // Read access for tests and diagnostics.
    const Settings& getSettings() const noexcept { return settings; }
    double getSampleRate() const noexcept { return sampleRate; }
    const GainRamp& getInputGain() const noexcept { return inputGain; }
    const GainRamp& getOutputGain() const noexcept { return outputGain; }
    float getEnvelope (int band) const noexcept { return envelopes[(size_t) band]; }
    float getDynamicGainDb (int band) const noexcept { return dynamicGainDb[(size_t) band]; }
    const BiquadCoefficients& getBandCoefficients (int band) const noexcept { return designs.band ((size_t) band); }
    const BiquadCoefficients& getDetectorCoefficients (int band) const noexcept
    {
        return designs.detector ((size_t) band);
    }
    const BiquadState& getBandState (int path, int band) const noexcept
    {
        return bandStates[(size_t) path][(size_t) band];
    }
    const BiquadState& getDetectorState (int path, int band) const noexcept
    {
        return detectorStates[(size_t) path][(size_t) band];
    }

    // What a band is designed with, from its settings and its dynamic offset.
    static BandDesign bandDesign (const BandSettings& band, float dynamicOffsetDb, double sampleRate) noexcept
    {
        return BandDesign::limited (band.type, band.frequency, band.q, band.gain, dynamicOffsetDb, sampleRate,
                                    band.dynamic);
    }

private:
    void designBands() noexcept;
    void setGainTargets() noexcept;
    void processChunk (float* x0, float* x1, int numChannels, int n) noexcept;

    // Counts n processed frames; at each control point among them the offsets and designs
    // are renewed. `runDetectors` runs the detectors over the frames from one control point
    // to the next (with the chunk position and count).
    template <typename RunDetectors>
    void countFrames (int n, RunDetectors&& runDetectors) noexcept;
    void controlPoint (int position) noexcept;

    BandDesignCache designs;
    LaneBank::PathStates bandStates {}, detectorStates {};

    Settings settings;
    double sampleRate = 44100.0;
    GainRamp inputGain, outputGain;
    std::array<float, ParameterTable::numBands> envelopes {}, dynamicGainDb {};
    int framesToControlPoint = controlInterval;
    bool lanesGathered = false;

    // Working copies of the enabled bands and of the dynamic bands' detectors for one
    // process() call.
    BandWavefront bandLanes;
    DetectorLanes detectorLanes;

    // One chunk's scratch: the gain ramps' values, left and right after the input gain,
    // and the two equalised paths (left and right, or mid and side).
    alignas (16) std::array<float, maxChunk> gainIn {}, gainOut {}, left {}, right {}, path0 {}, path1 {};
};
