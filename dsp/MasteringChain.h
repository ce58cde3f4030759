#pragma once

#include "dsp/Biquad.h"
#include "dsp/ParameterHandles.h"
#include "dsp/ParameterTable.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

// The integrated master section: tone tilt, low-end tightness, body, clarity,
// drive, focus and the soft-clip ceiling. Coefficients are designed at most once per
// block, when the settings or the sample rate changed, into value-held coefficient sets;
// nothing here allocates, locks or builds a string.
class MasteringChain
{
public:
    // Every field starts at its parameter's default.
    struct Settings
    {
        using G = ParameterTable::Global;

        bool masterEnabled = ParameterTable::defaultIsOn (G::masterEnabled);
        float tone = ParameterTable::defaultOf (G::tone);
        float tight = ParameterTable::defaultOf (G::tight);
        float body = ParameterTable::defaultOf (G::body);
        float clarity = ParameterTable::defaultOf (G::clarity);
        float focus = ParameterTable::defaultOf (G::focus);
        float drive = ParameterTable::defaultOf (G::drive);
        float ceiling = ParameterTable::defaultOf (G::ceiling);

        bool operator== (const Settings& o) const noexcept
        {
            return masterEnabled == o.masterEnabled && tone == o.tone && tight == o.tight && body == o.body &&
                   clarity == o.clarity && focus == o.focus && drive == o.drive && ceiling == o.ceiling;
        }
    };

    // The filters of one channel, in signal order: the tone tilt's two shelves, the
    // 140 Hz low-pass that splits off the low band for the tightness gain, then body and
    // clarity. Drive, focus and the clip follow them.
    enum Stage
    {
        toneLowShelf,
        toneHighShelf,
        lowSplit,
        bodyPeak,
        clarityShelf,
        numStages
    };

    static constexpr int numChannels = 2;
    static constexpr int maxChunk = 256;

    MasteringChain();

    static Settings read (const ParameterHandles& parameters) noexcept;

    // Preparation: sample rate, filter states cleared, redesign with the settings already
    // held (the caller then hands over a fresh snapshot).
    void prepare (double newSampleRate) noexcept;

    // Copies the snapshot and designs the coefficients of all five stages for the current
    // sample rate (both channels run the same ones); skipped when neither the settings nor
    // the sample rate changed.
    void setSettings (const Settings& s) noexcept;

    // The per-sample section, in place. Expects settings.masterEnabled and samples.
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    bool hasFiniteState() const noexcept;
    void resetState() noexcept;

    const Settings& getSettings() const noexcept { return settings; }
    double getSampleRate() const noexcept { return sampleRate; }
    float getLowEnvelope() const noexcept { return lowEnvelope; }
    float getEnvelopeKeep() const noexcept { return envelopeKeep; }
    float getEnvelopeTake() const noexcept { return envelopeTake; }
    const BiquadCoefficients& getCoefficients (Stage s) const noexcept { return coefficients[(size_t) s]; }
    const BiquadState& getState (int channel, Stage s) const noexcept { return states[(size_t) channel][(size_t) s]; }

private:
    void processChunk (float* const* channels, int numChannelsInBuffer, int n) noexcept;
    void stereoPaths (const float* inL, const float* inR, float* l, float* r, int n, float threshold,
                      float exponent) noexcept;

    // The shared low-band envelope takes one channel sample; the low band's gain from it.
    float tightnessGain (float low, float threshold, float exponent) noexcept;

    // One coefficient set per stage, shared by both channels; one filter state per channel
    // and stage.
    std::array<BiquadCoefficients, numStages> coefficients {};
    std::array<std::array<BiquadState, numStages>, numChannels> states {};

    double sampleRate = 44100.0;
    Settings settings;
    float lowEnvelope = 0.0f;

    // The low-band envelope's smoothing for the current sample rate (set by prepare()).
    float envelopeKeep = 0.995f, envelopeTake = 0.005f;

    // Designs are a pure function of (settings, sampleRate): skip them when neither changed.
    Settings designedSettings;
    double designedRate = 0.0;

    alignas (16) std::array<float, maxChunk + 4> bufferL {}, bufferR {};
};
