#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>

// A literal, per-sample reference model of the processor's documented behaviour, written
// from that description and not from the product's code: it reads every parameter by its
// string ID on every block, designs every filter through the allocating
// juce::dsp::IIR::Coefficients<float> factories, runs juce::dsp::IIR::Filter<float>
// sample by sample in the literal band-inside-sample order, recomputes every exp per
// sample and sums energies one sample after another.
//
// It carries the processor's three safeguards, because the product must match them:
// the loudness step is scaled by the block's duration relative to 2048 frames at 44.1 kHz,
// gain ramps ignore a new target approximately equal to the current one (JUCE 8), and
// (not modelled here) non-finite input is repaired.
//
// The tanh of the master chain, and the log10 and dB-to-gain of the dynamic bands, are
// parameters, so the comparison tests can run the model with the product's own fast
// functions (bit-exact comparison of everything else) or with the C library's and JUCE's.
//
// What comparing the product with it catches: any change in the output, down to the last
// bit, that comes from how the product is made fast. That is SIMD lanes mixed up or left
// holding stale state, the wavefront's delays and its hand-over of filter state from one
// block to the next, the splitting of a block into chunks, output that depends on the
// host's block size (the tests use random sizes, 1 and odd sizes included), a design cache
// that keeps a stale filter, and a parameter handle wired to the wrong parameter (the model
// looks every parameter up by its string ID).
//
// What it cannot catch: a misreading of the intended behaviour that the model shares with
// the product. Both follow the same description with the same formulas and constants, and
// both design their filters with JUCE's code, so a wrong constant or a misread rule gives
// the same wrong output in both. Nor does it check what it leaves out: the repair of
// non-finite input, the analysers and the editor.
class ReferenceModel
{
public:
    struct Maths
    {
        float (*tanh) (float);
        float (*log10) (float);          // a dynamic band's envelope in dB
        float (*decibelsToGain) (float); // a dynamic band's gain factor
    };

    // The product's functions (dsp/Tanh.h, dsp/DecibelMath.h), and the C library's and JUCE's.
    static Maths productMaths();
    static Maths libraryMaths();

    explicit ReferenceModel (juce::AudioProcessorValueTreeState& tree, Maths maths);

    // sampleRate doubles as the host rate that the loudness match reads through getSampleRate().
    void prepare (double sampleRate);
    void process (juce::AudioBuffer<float>& buffer);

    // Running state, for comparison.
    std::array<float, 12> envelopes {}, dynamicGainDb {};
    float lowEnvelope = 0.0f;
    float loudnessOffsetDb = 0.0f, inputMeanSquare = 0.0f, outputMeanSquare = 0.0f;

private:
    struct Band
    {
        bool enabled = false, dynamic = false;
        int type = 0;
        float frequency = 1000.0f, gain = 0.0f, q = 0.7071f, threshold = -24.0f, range = -6.0f, attack = 20.0f,
              release = 250.0f;
    };

    struct EqSnapshot
    {
        float input = 0.0f, output = 0.0f;
        bool bypass = false, autogain = false, loudnessMatch = false;
        int processing = 0;
        std::array<Band, 12> bands {};
    };

    struct MasterSnapshot
    {
        bool enabled = true;
        float tone = 0.0f, tight = 35.0f, body = 20.0f, clarity = 15.0f, focus = 20.0f, drive = 10.0f, ceiling = -1.0f;
    };

    float value (const juce::String& id) const;
    EqSnapshot readEq() const;
    MasterSnapshot readMaster() const;
    void eqUpdate (const EqSnapshot& s);
    void designBand (int band);
    void countFrame();
    void masterSetSettings (const MasterSnapshot& s);
    void eqLoop (juce::AudioBuffer<float>& buffer);
    void masterLoop (juce::AudioBuffer<float>& buffer);
    static void setTarget (juce::SmoothedValue<float>& v, float target);

    juce::AudioProcessorValueTreeState& tree;
    Maths maths;

    using Filter = juce::dsp::IIR::Filter<float>;
    std::array<std::array<Filter, 12>, 2> bandFilters, detectorFilters;
    EqSnapshot eqSettings;
    double eqRate = 44100.0;
    long long eqFrames = 0;
    juce::SmoothedValue<float> inputGain, outputGain;

    std::array<Filter, 2> lowSplit, bodyPeak, clarityShelf, toneLowShelf, toneHighShelf;
    double masterRate = 44100.0;
    MasterSnapshot masterSettings;

    juce::SmoothedValue<float> loudnessGain;
    double hostRate = 0.0;
};
