#pragma once

#include "dsp/BandDesign.h"
#include "dsp/BandSettings.h"
#include "dsp/Biquad.h"
#include "dsp/Crossfade.h"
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
    // One band's parameters (dsp/BandSettings.h).
    using BandSettings = ::BandSettings;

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
    // cleared, the frame count restarted, no crossfade running. The first read + update
    // after it is the caller's: it designs every band at its parameters at once and takes
    // the switches as they are.
    void prepare (double newSampleRate) noexcept;

    // The next update sets every band's design values to its parameters at once instead
    // of moving them (a state was loaded).
    void jumpToTargets() noexcept { jumpPending = true; }

    // The next update() takes the band values and the switches at once (no glide, no
    // crossfade), as after prepare(). For the first block after preparation, when nothing
    // has been heard yet. (The gains ramp as after every preparation.)
    void startAfresh() noexcept { jumpPending = switchesPending = true; }

    // Copies the snapshot and sets the gain targets. Designs nothing, unless values are to
    // jump (after prepare() or jumpToTargets()). A change of the switches (processing, a
    // band's enabled) starts a crossfade to them; the switches flipping back during a fade
    // reverse it from the mix as it stands; any other change waits for the fade to end.
    void update (const Settings& s) noexcept;

    // The per-sample loop over the buffer, in place. Right after every frame that brings
    // the count of processed frames to a multiple of controlInterval, the dynamic offsets
    // are taken from the envelopes, each band's gain, frequency and Q move one step toward
    // their parameters (a type change jumps), and every band whose design changed is
    // designed again, from the next frame on. While a crossfade runs, the band chain runs
    // both with the old switches and with the new ones, and the two outputs are mixed.
    //
    // `key`: the key input for the bands whose detector follows it (their side-chain on),
    // as it comes, without the input gain: its first channel left, its second right (a
    // mono key feeds both). No key (nullptr, or no channels) is silence, and so are the
    // frames a key lacks.
    void process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* key = nullptr) noexcept;

    // A listening tap on a band: what the band's detector hears (its placement's part of
    // the input after the input gain, or of the key when the band follows the key, as in
    // detect()), through a band-pass of the detector's design (the band's current
    // frequency and Q, unity peak gain), on filter states of the tap's own. Any band, dynamic
    // or not, enabled or not; the detectors and the band chain are untouched. Path 0 is
    // what the detector's first filter hears, path 1 its second.
    struct ListenTap
    {
        int band = -1; // the band listened to; -1: the tap is idle
        std::array<BiquadState, numPaths> filters {};

        // Where the block's frames go: frames [0, copyFrames) to copy[path]; the frames
        // after them, with replacesOutput, in place of the equalised output (path 0 on the
        // first channel, path 1 on the second), else they are not computed.
        std::array<float*, numPaths> copy {};
        int copyFrames = 0;
        bool replacesOutput = false;
    };

    using ListenTaps = std::array<ListenTap, 2>;

    // process() with listening taps (see ListenTap) running alongside the detectors.
    void process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* key, ListenTaps& taps) noexcept;

    // What a band's gain, frequency and Q move by at each control point: a full swing of
    // the gain (48 dB), the frequency (10 Hz to 30 kHz) or Q (0.1 to 30) in 20 ms.
    struct Steps
    {
        float gainDb = 0.0f, frequencyFactor = 1.0f, qFactor = 1.0f;
    };

    static Steps stepsFor (double sampleRate) noexcept;

    // The values a band is designed with, apart from its dynamic offset. The frequency and
    // Q are within the limits of BandDesign::limited.
    struct DesignValues
    {
        int type = -1;
        bool dynamic = false;
        float gainDb = 0.0f, frequency = 1000.0f, q = 0.7071f;

        bool operator== (const DesignValues& o) const noexcept
        {
            return type == o.type && dynamic == o.dynamic && gainDb == o.gainDb && frequency == o.frequency && q == o.q;
        }

        // One step toward the target; a type change jumps there.
        void moveToward (const DesignValues& target, const Steps& steps) noexcept;
    };

    static DesignValues targetOf (const BandSettings& band, double sampleRate) noexcept;

    // The dynamic gain offset of a band for an envelope level: 0 up to the threshold, then
    // linear in dB up to the full range 18 dB above it (DetectorLanes::offsetsDb, which
    // the lanes use four bands at a time).
    static float dynamicOffsetDb (const BandSettings& band, float envelope) noexcept;

    // Guard against a non-finite sample having reached the running state.
    bool hasFiniteState() const noexcept;
    void resetState() noexcept;

    // Read access for tests and diagnostics.
    const Settings& getSettings() const noexcept { return settings; }
    const DesignValues& getDesignValues (int band) const noexcept { return designValues[(size_t) band]; }
    bool isCrossfading() const noexcept { return fade.isFading(); }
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

    // The switches the band chain runs with: the processing mode and each band's enabled
    // and placement.
    struct Switches
    {
        int processing = 0;
        std::array<bool, ParameterTable::numBands> enabled {};
        std::array<int, ParameterTable::numBands> placement {};

        bool operator== (const Switches& o) const noexcept
        {
            return processing == o.processing && enabled == o.enabled && placement == o.placement;
        }

        // Whether any band has a placement of its own: then each band acts on its own part
        // of the stereo image, one after the other (see placedChain); otherwise the chain
        // runs all bands on the two paths of the processing mode.
        bool placed() const noexcept
        {
            for (const int p : placement)
                if (p != ParameterTable::placeGlobal)
                    return true;

            return false;
        }
    };

    static Switches switchesOf (const Settings& s) noexcept;

private:
    void jumpBands() noexcept;
    void designAll() noexcept;
    void takeSwitches (const Switches& target) noexcept;
    void setGainTargets() noexcept;
    void processBlock (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* key) noexcept;
    void processChunk (float* x0, float* x1, int numChannels, int start, int n) noexcept;
    void listen (const float* l, const float* r, int numChannels, int start, int position, int frames) noexcept;
    void deliverListening (float* x0, float* x1, int numChannels, int start, int n) noexcept;
    void takeKey (const juce::AudioBuffer<float>* key, int start, int n) noexcept;
    void detect (const float* l, const float* r, int numChannels, int position, int frames) noexcept;
    void placedChain (const Switches& way, LaneBank::PathStates& states, float* w0, float* w1, int numChannels,
                      int from, int to) noexcept;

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
    bool lanesGathered = false, fadeLanesGathered = false;

    // Each band's design values, where they move to, and how far per control point.
    std::array<DesignValues, ParameterTable::numBands> designValues {}, targets {};
    Steps steps;
    bool jumpPending = true, switchesPending = true;

    // The switches the chain runs with; during a crossfade, also the ones it fades from,
    // with their own band filter states.
    Switches switches, fadeSwitches;
    LaneBank::PathStates fadeStates {};
    Crossfade fade;

    // Working copies of the enabled bands (with the switches faded from, during a fade) and
    // of the dynamic bands' detectors for one process() call.
    BandWavefront bandLanes, fadeLanes;
    DetectorLanes detectorLanes;

    // One chunk's scratch: the gain ramps' values, left and right after the input gain,
    // the two equalised paths (left and right, or mid and side), and during a fade the
    // paths and output of the switches faded from.
    alignas (16) std::array<float, maxChunk> gainIn {}, gainOut {}, left {}, right {}, path0 {}, path1 {};
    alignas (16) std::array<float, maxChunk> fadePath0 {}, fadePath1 {}, fadeOut0 {}, fadeOut1 {};

    // Mid and side of the chunk after the input gain, for detectors placed on them; the
    // key's left, right, mid and side for detectors following it.
    alignas (16) std::array<float, maxChunk> mid {}, side {};
    alignas (16) std::array<float, maxChunk> keyLeft {}, keyRight {}, keyMid {}, keySide {};

    // The listening taps of the process() call running (nullptr without), how many of the
    // block's frames each computes, and one chunk of each tap's two paths.
    ListenTaps* listenTaps = nullptr;
    std::array<int, 2> listenFrames {};
    alignas (16) std::array<std::array<std::array<float, maxChunk>, numPaths>, 2> listened {};
};
