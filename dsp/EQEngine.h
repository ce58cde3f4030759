#pragma once

#include "dsp/Biquad.h"
#include "dsp/GainRamp.h"
#include "dsp/ParameterHandles.h"
#include "dsp/ParameterTable.h"
#include "dsp/Simd.h"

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
// run side by side in SIMD lanes, and the chain of enabled bands runs as a wavefront
// (band k works on sample t - k while band 0 works on sample t), so every band filter
// still sees the same input sequence as in a plain band-inside-sample loop.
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

    static constexpr int numPaths = 2;
    static constexpr int maxChunk = 256;

    EQEngine();

    // Snapshot of every equaliser-side parameter: atomic loads only.
    static Settings read (const ParameterHandles& parameters) noexcept;

    // Sample rate, 20 ms gain ramps snapped to their targets, all 48 filter states
    // cleared. The first read + update after it is the caller's.
    void prepare (double newSampleRate) noexcept;

    // Copies the snapshot, designs all band and detector coefficients and
    // sets the gain targets.
    void update (const Settings& s) noexcept;

    // The per-sample loop over the buffer, in place.
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    // The dynamic gain offsets for the next block from the envelopes.
    void updateDynamicGains() noexcept;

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
    const BiquadCoefficients& getBandCoefficients (int band) const noexcept { return bandCoefficients[(size_t) band]; }
    const BiquadCoefficients& getDetectorCoefficients (int band) const noexcept
    {
        return detectorCoefficients[(size_t) band];
    }
    const BiquadState& getBandState (int path, int band) const noexcept
    {
        return bandStates[(size_t) path][(size_t) band];
    }
    const BiquadState& getDetectorState (int path, int band) const noexcept
    {
        return detectorStates[(size_t) path][(size_t) band];
    }

    // The raw (un-normalised) design of a band for its type, through JUCE's heap-free
    // coefficient factories.
    static std::array<float, 6> designBand (int type, double sampleRate, float frequency, float q,
                                            float gainFactor) noexcept;

    // What a band is designed with: its frequency limited to [10 Hz, 0.495 of the sample
    // rate], its Q to at least 0.1, and its gain plus the dynamic offset (0 dB for the
    // types that take no gain). A default-constructed one stands for no design yet.
    struct BandDesign
    {
        int type = -1;
        float frequency = 0.0f, q = 0.0f, gainDb = 0.0f;
        bool operator== (const BandDesign& o) const noexcept
        {
            return type == o.type && frequency == o.frequency && q == o.q && gainDb == o.gainDb;
        }
    };

    static BandDesign bandDesign (const BandSettings& band, float dynamicOffsetDb, double sampleRate) noexcept;

    // The band's normalised coefficients, exactly as the engine runs them.
    static BiquadCoefficients designCoefficients (const BandDesign& design, double sampleRate) noexcept;

private:
    using PathStates = std::array<std::array<BiquadState, ParameterTable::numBands>, numPaths>;

    // Up to twelve filters in three four-lane vectors, with the state of both paths.
    struct LaneBank
    {
        static constexpr int maxVectors = ParameterTable::numBands / simd::width;
        simd::Float4 b0[maxVectors], b1[maxVectors], b2[maxVectors], a1[maxVectors], a2[maxVectors];
        simd::Float4 s1[numPaths][maxVectors], s2[numPaths][maxVectors];
        std::array<int, ParameterTable::numBands> bandOfLane {};
        int numBands = 0, numVectors = 0, firstLane = 0;
    };

    struct DetectorBank : LaneBank
    {
        simd::Float4 envelope[maxVectors], attackK[maxVectors], attackOneMinusK[maxVectors];
        simd::Float4 releaseK[maxVectors], releaseOneMinusK[maxVectors];
    };

    void designBands() noexcept;
    void setGainTargets() noexcept;
    void loadLane (LaneBank& bank, int v, int j, const BiquadCoefficients& c, const PathStates* states,
                   int band) noexcept;
    void gatherBands() noexcept;
    void scatterBands() noexcept;
    void gatherDetectors() noexcept;
    void scatterDetectors() noexcept;
    void processChunk (float* x0, float* x1, int numChannels, int n) noexcept;
    void runDetectors (const float* left, const float* right, int n) noexcept;
    void runBands (float* a, float* b, int n) noexcept;

    std::array<BiquadCoefficients, ParameterTable::numBands> bandCoefficients {}, detectorCoefficients {};
    PathStates bandStates {}, detectorStates {};

    Settings settings;
    double sampleRate = 44100.0;
    GainRamp inputGain, outputGain;
    std::array<float, ParameterTable::numBands> envelopes {}, dynamicGainDb {};

    // Last design inputs per band: a design is a pure function of them, so an unchanged
    // band keeps its coefficients (the values are the same ones a redesign would give).
    std::array<BandDesign, ParameterTable::numBands> bandKeys {}, detectorKeys {};

    LaneBank bandBank;
    DetectorBank detectorBank;

    alignas (16) std::array<float, maxChunk> gainIn {}, gainOut {}, left {}, right {}, pathA {}, pathB {};
};
