// The equaliser: band design, gains, auto gain, and the dynamic bands.
#include "dsp/EQEngine.h"
#include "dsp/GainRamp.h"
#include "plugin/PluginProcessor.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace signals;

namespace
{
using Coeffs = juce::dsp::IIR::Coefficients<float>;

// Copies the first five raw values of a second-order JUCE design, in JUCE's order, so that the two
// designs can be compared with exact equality.
BiquadCoefficients fromJuce (const Coeffs::Ptr& c)
{
    const auto* r = c->getRawCoefficients();
    return { r[0], r[1], r[2], r[3], r[4] };
}

// Maps a band type to the JUCE factory it should match; the cut types take no gain, and any type
// not named, the notch included, falls to makeNotch.
Coeffs::Ptr juceDesign (int type, double rate, float f, float q, float gain)
{
    switch (type)
    {
        case Params::bell:
            return Coeffs::makePeakFilter (rate, f, q, gain);
        case Params::lowShelf:
            return Coeffs::makeLowShelf (rate, f, q, gain);
        case Params::highShelf:
            return Coeffs::makeHighShelf (rate, f, q, gain);
        case Params::lowCut:
            return Coeffs::makeHighPass (rate, f, q);
        case Params::highCut:
            return Coeffs::makeLowPass (rate, f, q);
        default:
            return Coeffs::makeNotch (rate, f, q);
    }
}

// A processor at 48 kHz with everything off but what a test turns on, gains settled.
struct Rig
{
    explicit Rig (double rate = 48000.0, int channels = 2)
        : sampleRate (rate)
    {
        // With one channel the input and output buses become mono and the second input bus is
        // disabled; any other count keeps the default layout.
        if (channels == 1)
            processor.setBusesLayout ({ { juce::AudioChannelSet::mono(), juce::AudioChannelSet::disabled() },
                                        { juce::AudioChannelSet::mono() } });
        neutralise (processor);
    }

    // Second preparation: the gain ramps start at their targets (no fade-in).
    void prepare()
    {
        signals::prepare (processor, sampleRate, 512);
        signals::prepare (processor, sampleRate, 512);
    }

    // Turns band b on and sets its type, frequency, gain and Q; the band's other fields, such as
    // the dynamic ones, keep what neutralise left.
    void band (int b, int type, float freq, float gainDb, float q)
    {
        setBand (processor, b, Params::bandEnabled, 1.0f);
        setBand (processor, b, Params::bandType, (float) type);
        setBand (processor, b, Params::bandFrequency, freq);
        setBand (processor, b, Params::bandGain, gainDb);
        setBand (processor, b, Params::bandQ, q);
    }

    // Feeds the buffer through the processor in place, blockSize samples at a time, so that a test
    // can vary how the host splits the audio.
    void run (juce::AudioBuffer<float>& b, int blockSize = 512)
    {
        renderInBlocks (b, blockSize, [&] (auto& view) { signals::process (processor, view); });
    }

    VelmoraRurezazaProcessor processor;
    double sampleRate;
};
} // namespace

TEST (EQEngine, DesignsEqualJuceFactoriesAndFiltersRunBitExact)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    // 200 trials alternate between 44.1 and 96 kHz and cycle through the band types; frequency is
    // log-uniform from 10 Hz to 20 kHz (10 · 2000^u), Q runs from 0.1 to 30, weighted towards low
    // values by the product of two uniforms, and gain is a linear factor for -24 to +24 dB.
    for (int trial = 0; trial < 200; ++trial)
    {
        const double rate = trial % 2 == 0 ? 44100.0 : 96000.0;
        const int type = trial % Params::numBandTypes;
        const float f = 10.0f * std::pow (2000.0f, unit (rng));
        const float q = 0.1f + 29.9f * unit (rng) * unit (rng);
        const float gain = juce::Decibels::decibelsToGain (-24.0f + 48.0f * unit (rng));

        const auto ours = BiquadCoefficients::fromDesign (BandDesign::rawCoefficients (type, rate, f, q, gain));
        // Exact equality: every coefficient must have the same bits as JUCE's.
        ASSERT_EQ (ours, fromJuce (juceDesign (type, rate, f, q, gain))) << "type " << type;

        // A filter holding them filters noise exactly as juce::dsp::IIR::Filter does.
        juce::dsp::IIR::Filter<float> reference (juceDesign (type, rate, f, q, gain));
        BiquadState state;
        auto input = noise (1, 300, 1.0f, (std::uint32_t) trial);
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            const float x = input.getSample (0, i);
            // Compared with exact equality over 300 noise samples, so any difference in the order
            // of the recursion's operations shows up here.
            ASSERT_EQ (state.processSample (ours, x), reference.processSample (x)) << "sample " << i;
        }
    }
}

TEST (EQEngine, FrequencyAndQLimits)
{
    struct Case
    {
        const char* name;
        double rate;
        float setFreq, setQ, expectFreq, expectQ;
    };
    // Frequencies are limited to 0.495 of the sample rate: 0.495 × 44100 = 21829.5 Hz, × 48000 =
    // 23760 Hz, × 22050 = 10914.75 Hz, while 0.495 × 192000 = 95040 Hz leaves a 20 kHz setting as
    // it is.
    const Case cases[] = {
        { "30 kHz at 44.1 kHz is designed at 0.495 fs", 44100.0, 30000.0f, 1.0f, 21829.5f, 1.0f },
        { "30 kHz at 48 kHz", 48000.0, 30000.0f, 1.0f, 23760.0f, 1.0f },
        { "30 kHz at 22.05 kHz", 22050.0, 30000.0f, 2.0f, 10914.75f, 2.0f },
        { "10 Hz and Q 0.1 are inclusive limits", 48000.0, 10.0f, 0.1f, 10.0f, 0.1f },
        { "20 kHz at 192 kHz is not limited", 192000.0, 20000.0f, 0.7f, 20000.0f, 0.7f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig (c.rate);
        rig.band (0, Params::bell, c.setFreq, 6.0f, c.setQ);
        rig.prepare();
        const auto& eq = rig.processor.eqEngine;
        const float q = eq.getSettings().bands[0].q; // the parameter's own value of Q
        EXPECT_NEAR (q, c.expectQ, 1.0e-6);
        // The band and its detector are both designed at the limited frequency and the stored Q: a
        // +6 dB peak filter for the band and a band-pass for the detector.
        EXPECT_EQ (eq.getBandCoefficients (0),
                   fromJuce (Coeffs::makePeakFilter (c.rate, c.expectFreq, q, juce::Decibels::decibelsToGain (6.0f))));
        EXPECT_EQ (eq.getDetectorCoefficients (0), fromJuce (Coeffs::makeBandPass (c.rate, c.expectFreq, q)));
    }
}

// Measured steady-state gains against what a mixing engineer expects of each band type.
TEST (EQEngine, SingleBandResponse)
{
    struct Probe
    {
        const char* name;
        int type;
        float freq, gainDb, q;
        double probeHz, expectDb, tolerance;
    };
    // Band 4 is the one used, and tolerances are in dB. A second-order low cut falls 12 dB per
    // octave, so two octaves below its corner it measures about -24 dB, and a Butterworth Q of
    // 0.7071 puts the corner itself at -3.01 dB.
    const Probe probes[] = {
        { "bell boost at centre", Params::bell, 1000, +6, 1.0f, 1000, +6.0, 0.05 },
        { "bell cut at centre", Params::bell, 1000, -6, 1.0f, 1000, -6.0, 0.05 },
        { "narrow bell two octaves away", Params::bell, 1000, +12, 8.0f, 4000, 0.0, 0.1 },
        { "low shelf far below", Params::lowShelf, 300, +6, 0.7071f, 20, +6.0, 0.05 },
        { "low shelf far above", Params::lowShelf, 300, +6, 0.7071f, 10000, 0.0, 0.05 },
        { "high shelf far above", Params::highShelf, 1000, -9, 0.7071f, 18000, -9.0, 0.1 },
        { "low cut at its corner (Butterworth Q)", Params::lowCut, 100, 0, 0.7071f, 100, -3.01, 0.05 },
        { "low cut two octaves below: 12 dB/octave", Params::lowCut, 100, 0, 0.7071f, 25, -24.1, 0.2 },
        { "high cut at its corner", Params::highCut, 1000, 0, 0.7071f, 1000, -3.01, 0.05 },
        { "high cut gain is ignored", Params::highCut, 1000, +12, 0.7071f, 100, 0.0, 0.05 },
        { "notch at centre", Params::notch, 1000, 0, 2.0f, 1000, -60.0, 40.0 },
        { "narrow notch an octave away", Params::notch, 1000, 0, 10.0f, 2000, 0.0, 0.1 },
    };

    for (const auto& p : probes)
    {
        SCOPED_TRACE (p.name);
        Rig rig;
        rig.band (4, p.type, p.freq, p.gainDb, p.q);
        rig.prepare();
        const double measured = gainDbAt (rig.processor, p.probeHz, rig.sampleRate, 0.1f, 1.0);

        // Only the notch at its centre takes this branch, where the depth is checked as below -40
        // dB rather than near a value.
        if (p.type == Params::notch && p.expectDb < -50.0)
            EXPECT_LT (measured, -40.0);
        else
            EXPECT_NEAR (measured, p.expectDb, p.tolerance);
    }
}

TEST (EQEngine, AutoGainSum)
{
    struct Case
    {
        const char* name;
        bool autogain;
        float output;
        std::array<float, 4> gains;
        std::array<bool, 4> enabled;
        float expectDb;
    };
    // The expected levels equal -0.18 times the sum of enabled band gains: 6 + 6 + 0 - 3 = 9 gives
    // -1.62 dB, and without the second band, 3 gives -0.54 dB; with auto gain off only the
    // output's -3 dB remains.
    const Case cases[] = {
        { "+6 +6 0 -3 on four bands", true, 0.0f, { 6, 6, 0, -3 }, { true, true, true, true }, -1.62f },
        { "output adds to the sum", true, 2.0f, { 6, 6, 0, -3 }, { true, true, true, true }, 2.0f - 1.62f },
        { "disabled bands do not count", true, 0.0f, { 6, 6, 0, -3 }, { true, false, true, true }, -0.54f },
        { "auto gain off: output alone", false, -3.0f, { 6, 6, 0, -3 }, { true, true, true, true }, -3.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        setParam (rig.processor, Params::autogain, c.autogain ? 1.0f : 0.0f);
        setParam (rig.processor, Params::output, c.output);
        // Types mixed on purpose: a low cut's gain counts although its filter ignores it.
        const int types[] = { Params::lowCut, Params::bell, Params::notch, Params::highShelf };
        for (int b = 0; b < 4; ++b)
        {
            rig.band (b, types[b], 1000.0f, c.gains[(size_t) b], 1.0f);
            setBand (rig.processor, b, Params::bandEnabled, c.enabled[(size_t) b] ? 1.0f : 0.0f);
        }
        rig.prepare();
        // The output ramp's target is compared as a linear gain, 10^(-1.62 / 20) ≈ 0.830 in the
        // first case.
        EXPECT_NEAR (rig.processor.eqEngine.getOutputGain().getTargetValue(),
                     juce::Decibels::decibelsToGain (c.expectDb), 1.0e-5);
    }
}

TEST (EQEngine, GainOnCutAndNotchBandsDoesNotChangeTheFilter)
{
    // Each cut or notch type is designed once with 0 dB and once with +18 dB, and the two sets of
    // coefficients must be identical.
    for (int type : { (int) Params::lowCut, (int) Params::highCut, (int) Params::notch })
    {
        Rig flat, boosted;
        flat.band (0, type, 500.0f, 0.0f, 1.0f);
        boosted.band (0, type, 500.0f, 18.0f, 1.0f);
        flat.prepare();
        boosted.prepare();
        EXPECT_EQ (flat.processor.eqEngine.getBandCoefficients (0), boosted.processor.eqEngine.getBandCoefficients (0));
    }
}

TEST (EQEngine, InputGainRampsLinearlyOver20ms)
{
    Rig rig (44100.0);
    rig.prepare();
    // A 20 ms ramp at 44.1 kHz is 0.020 × 44100 = 882 steps.
    EXPECT_EQ (rig.processor.eqEngine.getInputGain().getRampLengthInSteps(), 882);

    setParam (rig.processor, Params::input, 6.0f);
    const float target = juce::Decibels::decibelsToGain (6.0f);
    EXPECT_NEAR (target, 1.9953f, 1.0e-4);

    // A one-sample buffer per call advances the ramp by exactly one step, so after call k the
    // value should be 1 + 0.9953 · k / 882; at k = 441 that is about 1.4977.
    juce::AudioBuffer<float> one (2, 1);
    for (int k = 1; k <= 900; ++k)
    {
        one.clear();
        signals::process (rig.processor, one);
        const float value = rig.processor.eqEngine.getInputGain().getCurrentValue();
        // Before step 882 the value follows the straight line within 2e-5; from step 882 on it
        // must have the target's exact bits.
        if (k < 882)
            EXPECT_NEAR (value, 1.0f + (target - 1.0f) * (float) k / 882.0f, 2.0e-5) << k;
        else
            EXPECT_EQ (value, target) << k;
    }
}

// A new target within float rounding of the current one (JUCE 8's approximatelyEqual:
// FLT_MIN absolute, epsilon relative) leaves the ramp alone; anything further restarts it
// from the current value over the full ramp length. Here a 100-step ramp gets the new
// target after 40 steps: left alone it arrives at step 100, restarted at step 140.
TEST (EQEngine, GainRampIgnoresATargetWithinFloatRounding)
{
    struct Case
    {
        const char* name;
        float newTarget;
        bool restarts;
    };
    const float one = 1.0f;
    const Case cases[] = {
        { "same target", one, false },
        { "one ulp above", std::nextafter (one, 2.0f), false },
        { "one ulp below", std::nextafter (one, 0.0f), false },
        { "a thousandth above", 1.001f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GainRamp ramp;
        // Each case starts a 100-step ramp towards 1 and takes 40 of its steps before the new
        // target is set.
        ramp.reset (100);
        ramp.setTargetValue (one);

        for (int k = 1; k <= 40; ++k)
            ramp.getNextValue();

        ramp.setTargetValue (c.newTarget);
        const float target = c.restarts ? c.newTarget : one;
        const int arrival = c.restarts ? 140 : 100;
        EXPECT_EQ (ramp.getTargetValue(), target);

        for (int k = 41; k <= 200; ++k)
        {
            const float value = ramp.getNextValue();

            // Before arrival no step may equal the target exactly, and from arrival on every step
            // must; a restart of 100 steps from step 40 arrives at step 140.
            if (k < arrival)
                ASSERT_NE (value, target) << k;
            else
                ASSERT_EQ (value, target) << k;
        }
    }

    // Settled at 1: a one-ulp change neither moves the value nor starts a ramp.
    GainRamp settled;
    settled.reset (100);
    settled.setCurrentAndTargetValue (one);
    settled.setTargetValue (std::nextafter (one, 2.0f));
    // Returning exactly 1 on the next step shows that the value did not move either.
    EXPECT_FALSE (settled.isSmoothing());
    EXPECT_EQ (settled.getNextValue(), one);
}

TEST (EQEngine, FirstPreparationFadesInOver20msLaterOnesDoNot)
{
    VelmoraRurezazaProcessor p;
    neutralise (p);
    signals::prepare (p, 48000.0, 512);

    juce::AudioBuffer<float> dc (2, 1200);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (dc.getWritePointer (ch), 1.0f, 1200);
    signals::process (p, dc);

    // Input and output gain both rise from 0 over 960 samples: the product is (k / 960)^2.
    EXPECT_NEAR (dc.getSample (0, 0), 1.0f / (960.0f * 960.0f), 1.0e-7);
    // Index 479 is the 480th sample: (480 / 960)^2 = 0.25.
    EXPECT_NEAR (dc.getSample (0, 479), 0.25f, 1.0e-4);
    // Sample 959 is k = 960, where both ramps reach exactly 1.
    EXPECT_EQ (dc.getSample (0, 959), 1.0f);
    EXPECT_EQ (dc.getSample (1, 1199), 1.0f);

    signals::prepare (p, 44100.0, 512);
    juce::AudioBuffer<float> again (2, 4);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (again.getWritePointer (ch), 0.5f, 4);
    signals::process (p, again);
    // A later preparation, even at another rate, starts the gains at their targets, so the very
    // first sample passes 0.5 unchanged.
    EXPECT_EQ (again.getSample (0, 0), 0.5f);
}

TEST (EQEngine, DisabledBandKeepsItsStateAndGetsFreshCoefficients)
{
    Rig rig;
    rig.band (2, Params::bell, 300.0f, 9.0f, 2.0f);
    rig.prepare();
    // 4000 samples of noise through a 9 dB bell at 300 Hz leave a non-zero filter state to check
    // against.
    auto input = noise (2, 4000, 0.5f, 3);
    rig.run (input);
    const auto stateWhenOn = rig.processor.eqEngine.getBandState (0, 2);
    ASSERT_NE (stateWhenOn.s1, 0.0f);

    // Band 2 is disabled and moved to 2 kHz before more audio runs: its state must stay put while
    // its coefficients follow the new frequency.
    setBand (rig.processor, 2, Params::bandEnabled, 0.0f);
    setBand (rig.processor, 2, Params::bandFrequency, 2000.0f);
    auto more = noise (2, 4000, 0.5f, 4);
    rig.run (more);

    EXPECT_EQ (rig.processor.eqEngine.getBandState (0, 2).s1, stateWhenOn.s1);
    EXPECT_EQ (rig.processor.eqEngine.getBandState (0, 2).s2, stateWhenOn.s2);
    const auto& stored = rig.processor.eqEngine.getSettings().bands[2]; // parameter values as stored
    // The stored frequency can differ slightly from 2000 once the parameter holds it, so the
    // expected design is built from the stored values.
    EXPECT_NEAR (stored.frequency, 2000.0f, 0.01f);
    EXPECT_EQ (rig.processor.eqEngine.getBandCoefficients (2),
               fromJuce (Coeffs::makePeakFilter (48000.0, stored.frequency, stored.q,
                                                 juce::Decibels::decibelsToGain (stored.gain))));
}

// ---------------------------------------------------------------------------------------
// Dynamic bands.

namespace
{
// A dynamic bell at 1 kHz fed a steady 1 kHz sine on both channels. With a 1 ms attack
// and a 2 s release the envelope rests at the sine's peak level (within about 0.1 dB).
Rig& dynamicRig (Rig& rig, float threshold, float range)
{
    // The band gain is 0 dB, so any change in the design comes from the dynamic offset alone.
    rig.band (0, Params::bell, 1000.0f, 0.0f, 1.0f);
    setBand (rig.processor, 0, Params::bandDynamic, 1.0f);
    setBand (rig.processor, 0, Params::bandThreshold, threshold);
    setBand (rig.processor, 0, Params::bandRange, range);
    setBand (rig.processor, 0, Params::bandAttack, 1.0f);
    setBand (rig.processor, 0, Params::bandRelease, 2000.0f);
    rig.prepare();
    return rig;
}
} // namespace

TEST (DynamicBand, OffsetFollowsTheEnvelopeAboveThreshold)
{
    struct Case
    {
        const char* name;
        float threshold, range, levelDb, expectDb;
    };
    // The cases show the offset growing linearly over the 18 dB above threshold and held at the
    // range beyond that: -15 dBFS is 9 of 18 dB over -24, so half of -6 gives -3; -6 dBFS reaches
    // the full range, -3 dBFS stays at it, and -22 is 18 dB over -40, which gives the full +6.
    const Case cases[] = {
        { "-24 / -6 at -15 dBFS: half way", -24.0f, -6.0f, -15.0f, -3.0f },
        { "-24 / -6 at -6 dBFS: full range", -24.0f, -6.0f, -6.0f, -6.0f },
        { "-24 / -6 at -3 dBFS: range is the limit", -24.0f, -6.0f, -3.0f, -6.0f },
        { "below threshold: none", -24.0f, -6.0f, -30.0f, 0.0f },
        { "positive range lifts 18 dB over", -40.0f, +6.0f, -22.0f, +6.0f },
        { "range 0 never changes the sound", -40.0f, 0.0f, -10.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        dynamicRig (rig, c.threshold, c.range);
        const float amplitude = juce::Decibels::decibelsToGain (c.levelDb);
        // One second of a 1 kHz sine at 48 kHz, with the case's level as its peak.
        auto b = sine (2, 48000, 1000.0, 48000.0, amplitude);
        rig.run (b);

        const auto& eq = rig.processor.eqEngine;
        // The envelope, in dB, must sit within 0.15 dB of the sine's peak level, and the offset
        // within 0.06 dB of the expected one.
        EXPECT_NEAR (juce::Decibels::gainToDecibels (eq.getEnvelope (0)), c.levelDb, 0.15);
        EXPECT_NEAR (eq.getDynamicGainDb (0), c.expectDb, 0.06);

        // The next design uses gain + offset.
        juce::AudioBuffer<float> empty (2, 0);
        signals::process (rig.processor, empty);
        // Compared exactly with JUCE's peak filter at the stored frequency and Q, with the stored
        // gain plus the offset in dB.
        const auto& stored = eq.getSettings().bands[0];
        EXPECT_EQ (
            eq.getBandCoefficients (0),
            fromJuce (Coeffs::makePeakFilter (48000.0, stored.frequency, stored.q,
                                              juce::Decibels::decibelsToGain (stored.gain + eq.getDynamicGainDb (0)))));
    }
}

TEST (DynamicBand, AttackCoefficientPerSample)
{
    // From a zero envelope, one impulse sample: env = level (1 - k), with k = exp(-1/960)
    // for a 20 ms attack at 48 kHz.
    Rig rig;
    rig.band (0, Params::bell, 1000.0f, 0.0f, 1.0f);
    setBand (rig.processor, 0, Params::bandDynamic, 1.0f);
    setBand (rig.processor, 0, Params::bandAttack, 20.0f);
    rig.prepare();

    auto b = impulse (2, 1, 1.0f);
    signals::process (rig.processor, b);
    // An impulse of 1 on both channels gives the detector band-pass an output of b0 on its first
    // sample, so the level is sqrt(b0² + 1e-12).
    const float level = std::sqrt (std::pow (rig.processor.eqEngine.getDetectorCoefficients (0).b0, 2.0f) + 1.0e-12f);
    const float k = 1.0f - rig.processor.eqEngine.getEnvelope (0) / level;
    // exp(-1/960) = exp(-0.0010417) ≈ 0.998959, which the envelope's first step must match within
    // 2e-6.
    EXPECT_NEAR (k, 0.998959f, 2.0e-6);
}

TEST (DynamicBand, SilenceSettlesAtMinus120dBAndGivesNoOffset)
{
    Rig rig;
    dynamicRig (rig, -72.0f, -18.0f);
    // A 20 ms release instead of 2 s, so that the following 2 s of silence lets the envelope fall
    // all the way.
    setBand (rig.processor, 0, Params::bandRelease, 20.0f);
    auto loud = sine (2, 4800, 1000.0, 48000.0, 0.5f);
    rig.run (loud);
    // An amplitude of 0.5 is about -6 dBFS, 66 dB over the -72 dB threshold, so the offset must be
    // well into its -18 dB range before the silence starts.
    ASSERT_LT (rig.processor.eqEngine.getDynamicGainDb (0), -10.0f);

    juce::AudioBuffer<float> silence (2, 96000);
    silence.clear();
    rig.run (silence);
    // The envelope floors at 1e-6, which is -120 dB; that is below the -72 dB threshold, so the
    // offset is exactly 0.
    EXPECT_NEAR (rig.processor.eqEngine.getEnvelope (0), 1.0e-6f, 1.0e-8f);
    EXPECT_EQ (rig.processor.eqEngine.getDynamicGainDb (0), 0.0f);
}

TEST (DynamicBand, DetectorsHearLeftAndRightInEveryMode)
{
    // Identical channels: the side is silent, yet in Side mode the detector still hears
    // the left and right signals; a mono buffer gives the same envelope as identical
    // stereo channels (level = sqrt(dL^2 + 1e-12)).
    std::vector<float> envelopes;

    for (int mode : { (int) Params::stereo, (int) Params::mid, (int) Params::side })
        for (int channels : { 2, 1 })
        {
            Rig rig (48000.0, channels);
            setParam (rig.processor, Params::processing, (float) mode);
            dynamicRig (rig, -40.0f, -6.0f);
            // 9600 samples at 0.1 amplitude in blocks of 256, one rig for each of three modes and
            // two channel counts, which gives six envelopes.
            auto b = sine (channels, 9600, 1000.0, 48000.0, 0.1f);
            rig.run (b, 256);
            envelopes.push_back (rig.processor.eqEngine.getEnvelope (0));
        }

    // All six envelopes must have identical bits.
    for (float e : envelopes)
        EXPECT_EQ (e, envelopes.front());
    EXPECT_GT (envelopes.front(), 0.05f);
}

TEST (DynamicBand, SwitchesFreezeOrSilenceItsEffect)
{
    // Enabled off, dynamic on: the offset is computed but the band changes nothing.
    Rig withBand, without;
    dynamicRig (withBand, -40.0f, -12.0f);
    setBand (withBand.processor, 0, Params::bandEnabled, 0.0f);
    withBand.prepare(); // off from the start: no switch to fade
    without.prepare();
    // b is a copy of a, so both rigs get the same input.
    auto a = sine (2, 9600, 1000.0, 48000.0, 0.3f), b = a;
    withBand.run (a);
    without.run (b);
    // The offset is still computed with the band off and goes below -5 dB.
    EXPECT_LT (withBand.processor.eqEngine.getDynamicGainDb (0), -5.0f);
    // The output equals that of a rig with no band at all, sample for sample.
    for (int i = 0; i < a.getNumSamples(); ++i)
        ASSERT_EQ (a.getSample (0, i), b.getSample (0, i));

    // Dynamic switched off: offset 0 at the end of that block, envelope frozen.
    const float envelope = withBand.processor.eqEngine.getEnvelope (0);
    setBand (withBand.processor, 0, Params::bandDynamic, 0.0f);
    // A 0.9 sine would raise the envelope if the envelope were still following the input.
    auto more = sine (2, 512, 1000.0, 48000.0, 0.9f);
    withBand.run (more);
    EXPECT_EQ (withBand.processor.eqEngine.getDynamicGainDb (0), 0.0f);
    EXPECT_EQ (withBand.processor.eqEngine.getEnvelope (0), envelope);

    // Bypass: once its crossfade is over, envelope and offset keep their values.
    setBand (withBand.processor, 0, Params::bandDynamic, 1.0f);
    withBand.run (more);
    setParam (withBand.processor, Params::bypass, 1.0f);
    withBand.run (more);
    const float offset = withBand.processor.eqEngine.getDynamicGainDb (0);
    const float envelopeBefore = withBand.processor.eqEngine.getEnvelope (0);
    // A full-scale sine for 2048 samples while bypassed must change neither value.
    auto loud = sine (2, 2048, 1000.0, 48000.0, 1.0f);
    withBand.run (loud);
    EXPECT_EQ (withBand.processor.eqEngine.getDynamicGainDb (0), offset);
    EXPECT_EQ (withBand.processor.eqEngine.getEnvelope (0), envelopeBefore);
}

TEST (DynamicBand, TheSoundDoesNotDependOnTheHostBlockSize)
{
    // Drum-like bursts (a decaying 1 kHz tone every 150 ms, different on each channel)
    // through fast dynamic bands of every type that takes a gain, plus a static cut: the
    // output is the same, bit for bit, whatever the host's block size.
    auto render = [] (int blockSize)
    {
        Rig rig;
        rig.band (0, Params::bell, 1000.0f, 2.0f, 1.0f);
        rig.band (1, Params::lowShelf, 300.0f, -1.0f, 0.7f);
        rig.band (2, Params::highShelf, 3000.0f, 1.0f, 0.7f);
        rig.band (3, Params::lowCut, 40.0f, 0.0f, 0.7f);

        // The first three bands become dynamic with a 1 ms attack and a 50 ms release; the low
        // shelf's range is +6 dB and the others' is -12 dB.
        for (int b = 0; b < 3; ++b)
        {
            setBand (rig.processor, b, Params::bandDynamic, 1.0f);
            setBand (rig.processor, b, Params::bandThreshold, -40.0f);
            setBand (rig.processor, b, Params::bandRange, b == 1 ? 6.0f : -12.0f);
            setBand (rig.processor, b, Params::bandAttack, 1.0f);
            setBand (rig.processor, b, Params::bandRelease, 50.0f);
        }

        rig.prepare();
        juce::AudioBuffer<float> b (2, 48000);

        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            // A burst every 7200 samples (150 ms at 48 kHz), decaying with a time constant of 960
            // samples (20 ms); the right channel's tone is 1.3 times higher, at 0.5 amplitude.
            const int sinceHit = i % 7200;
            const double decay = std::exp (-sinceHit / 960.0);
            const double phase = 2.0 * juce::MathConstants<double>::pi * 1000.0 * sinceHit / 48000.0;
            b.setSample (0, i, (float) (0.8 * decay * std::sin (phase)));
            b.setSample (1, i, (float) (0.5 * decay * std::sin (1.3 * phase)));
        }

        rig.run (b, blockSize);
        return b;
    };

    // Blocks of 32 samples give the reference that every other block size must match.
    const auto reference = render (32);

    // The bands do act: the first 10 ms of a burst is turned down from what went in.
    EXPECT_LT (rms (reference, 0, 7200, 480), 0.8 * 0.5 * 0.85);

    // One sample per block, a size that divides neither 48000 nor 7200, and a block of 4096
    // samples.
    for (const int blockSize : { 1, 333, 4096 })
    {
        SCOPED_TRACE (blockSize);
        const auto b = render (blockSize);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                ASSERT_EQ (b.getSample (ch, i), reference.getSample (ch, i)) << "channel " << ch << ", sample " << i;
    }
}

TEST (EQEngine, AGainOnlyRedesignGivesTheFullDesignsBits)
{
    // A dynamic band moving its gain reuses the angle of its frequency; the coefficients
    // must still be exactly those of a full design.
    std::mt19937 rng (7u);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    // 4 rates × 3 gain-taking types × 200 random designs gives 2400 comparisons.
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const int type : { (int) Params::bell, (int) Params::lowShelf, (int) Params::highShelf })
            for (int i = 0; i < 200; ++i)
            {
                // Frequency is log-uniform from 10 Hz to 20 kHz, Q runs from 0.1 to 10 weighted
                // towards low values, and gain runs from -42 to +42 dB.
                const float frequency = 10.0f * std::pow (2000.0f, unit (rng));
                const float q = 0.1f + 9.9f * unit (rng) * unit (rng);
                const float gainDb = -42.0f + 84.0f * unit (rng);
                const auto design = BandDesign::limited (type, frequency, q, gainDb, 0.0f, rate);
                // Coefficients built from the reused angle must equal those of the full design,
                // bit for bit.
                ASSERT_EQ (design.coefficientsWith (design.angle (rate)), design.coefficients (rate))
                    << type << " " << frequency << " Hz, Q " << q << ", " << gainDb << " dB at " << rate;
            }
}
