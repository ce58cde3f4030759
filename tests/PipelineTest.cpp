// The block pipeline through the processor, and what prepareToPlay sets up.
#include "editor/SpectrumOutline.h"
#include "plugin/PluginProcessor.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

using namespace signals;

namespace
{
constexpr double rate = 48000.0;

// Neutral processor prepared twice, so the 20 ms gain ramps start settled.
void settle (VelmoraRurezazaProcessor& p, double sampleRate = rate)
{
    signals::prepare (p, sampleRate, 512);
    signals::prepare (p, sampleRate, 512);
}

void run (VelmoraRurezazaProcessor& p, juce::AudioBuffer<float>& b, int blockSize = 512)
{
    renderInBlocks (b, blockSize, [&] (auto& view) { signals::process (p, view); });
}

// Stereo with different content on left and right.
juce::AudioBuffer<float> stereoMaterial (int n, std::uint32_t seed)
{
    auto b = noise (2, n, 0.4f, seed);
    auto s = sine (1, n, 440.0, rate, 0.3f);
    b.addFrom (0, 0, s, 0, 0, n);
    return b;
}

double maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    double d = 0.0;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            d = std::max (d, (double) std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return d;
}
} // namespace

TEST (Pipeline, BypassPassesTheBlockAndStillFeedsBothAnalysers)
{
    VelmoraRurezazaProcessor p; // defaults: bands, master chain and auto gain on
    setParam (p, Params::bypass, 1.0f);
    setParam (p, Params::loudnessMatch, 1.0f);
    signals::prepare (p, rate, 512);

    auto input = stereoMaterial (SpectrumAnalyser::fftSize, 1);
    auto output = input;
    run (p, output, 333);

    EXPECT_EQ (maxDifference (input, output), 0.0);
    juce::Path path;
    EXPECT_TRUE (SpectrumOutline::createPath (p.inputAnalyser, path, { 0.0f, 0.0f, 100.0f, 100.0f }));
    EXPECT_TRUE (SpectrumOutline::createPath (p.outputAnalyser, path, { 0.0f, 0.0f, 100.0f, 100.0f }));
    EXPECT_EQ (p.loudnessMatch.loudnessOffsetDb, 0.0f);
    EXPECT_EQ (p.loudnessMatch.loudnessGain.getCurrentValue(), 1.0f);
}

// A host that asks for bypassed processing gets what `bypass` gives: after the same
// crossfade the block passes, the analysers are fed, the loudness match resets and the
// equaliser and master chain stay frozen, so both processors go on identically once
// bypass ends.
TEST (Pipeline, HostBypassedProcessingIsTheBypassParameter)
{
    VelmoraRurezazaProcessor host, param;
    for (auto* p : { &host, &param })
    {
        setBand (*p, 1, Params::bandDynamic, 1.0f);
        setBand (*p, 1, Params::bandThreshold, -40.0f);
        setParam (*p, Params::loudnessMatch, 1.0f);
        signals::prepare (*p, rate, 512);
    }

    auto material = stereoMaterial (48000, 5);
    const std::pair<int, int> spans[] = { { 0, 12000 }, { 12000, 24000 }, { 24000, 48000 } };

    for (size_t k = 0; k < 3; ++k)
    {
        const bool bypassed = k == 1;
        const auto [start, end] = spans[k];
        setParam (param, Params::bypass, bypassed ? 1.0f : 0.0f);

        juce::AudioBuffer<float> a (2, end - start), b (2, end - start);
        for (int ch = 0; ch < 2; ++ch)
        {
            a.copyFrom (ch, 0, material, ch, start, end - start);
            b.copyFrom (ch, 0, material, ch, start, end - start);
        }

        renderInBlocks (a, 512,
                        [&] (auto& view)
                        {
                            juce::MidiBuffer midi;
                            bypassed ? host.processBlockBypassed (view, midi) : host.processBlock (view, midi);
                        });
        run (param, b);

        SCOPED_TRACE (bypassed ? "bypassed" : "processing");
        EXPECT_EQ (maxDifference (a, b), 0.0);
        EXPECT_EQ (host.loudnessMatch.loudnessOffsetDb, param.loudnessMatch.loudnessOffsetDb);
        EXPECT_EQ (host.eqEngine.getEnvelope (1), param.eqEngine.getEnvelope (1));

        if (bypassed)
        {
            // Once the 10 ms crossfade into bypass is over, the block passes unchanged.
            const int fade = Crossfade::lengthFor (rate);
            juce::AudioBuffer<float> passed (a.getArrayOfWritePointers(), 2, fade, end - start - fade);
            EXPECT_EQ (maxDifference (passed, juce::AudioBuffer<float> (material.getArrayOfWritePointers(), 2,
                                                                        start + fade, end - start - fade)),
                       0.0);
        }
        else if (k == 0)
        {
            EXPECT_NE (host.loudnessMatch.loudnessOffsetDb, 0.0f); // a state for bypass to reset
        }
    }
}

// With every band off and both gains at 0 dB, encoding and decoding is an identity within
// float rounding: (L + R)/2 + (L - R)/2 = L and (L + R)/2 - (L - R)/2 = R.
TEST (Pipeline, MidSideIdentities)
{
    for (int mode : { (int) Params::stereo, (int) Params::mid, (int) Params::side })
    {
        SCOPED_TRACE (mode);
        VelmoraRurezazaProcessor p;
        neutralise (p);
        setParam (p, Params::processing, (float) mode);
        settle (p);
        auto input = stereoMaterial (4096, 2);
        auto output = input;
        run (p, output);
        EXPECT_LE (maxDifference (input, output), 1.0e-7);
    }
}

TEST (Pipeline, InputGainReachesOnlyTheEqualisedComponent)
{
    struct Case
    {
        const char* name;
        int mode;
        double midGainDb, sideGainDb;
    };
    const Case cases[] = {
        { "Mid: mid +6 dB, side unchanged", Params::mid, 6.0, 0.0 },
        { "Side: side +6 dB, mid unchanged", Params::side, 0.0, 6.0 },
        { "Stereo: both +6 dB", Params::stereo, 6.0, 6.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VelmoraRurezazaProcessor p;
        neutralise (p);
        setParam (p, Params::processing, (float) c.mode);
        setParam (p, Params::input, 6.0f);
        settle (p);
        auto input = stereoMaterial (4800, 3);
        auto output = input;
        run (p, output);

        auto midSide = [] (const juce::AudioBuffer<float>& b, bool side)
        {
            double sum = 0.0;
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                const double v =
                    side ? b.getSample (0, i) - b.getSample (1, i) : b.getSample (0, i) + b.getSample (1, i);
                sum += v * v;
            }
            return std::sqrt (sum);
        };
        EXPECT_NEAR (toDb (midSide (output, false) / midSide (input, false)), c.midGainDb, 0.01);
        EXPECT_NEAR (toDb (midSide (output, true) / midSide (input, true)), c.sideGainDb, 0.01);
    }
}

TEST (Pipeline, SideModeBandActsOnTheSideOnly)
{
    VelmoraRurezazaProcessor p;
    neutralise (p);
    setParam (p, Params::processing, (float) Params::side);
    setBand (p, 5, Params::bandEnabled, 1.0f);
    setBand (p, 5, Params::bandType, (float) Params::bell);
    setBand (p, 5, Params::bandFrequency, 1000.0f);
    setBand (p, 5, Params::bandGain, 6.0f);
    settle (p);

    // Identical channels: no side, nothing changes.
    auto same = sine (2, 9600, 1000.0, rate, 0.3f);
    auto out = same;
    run (p, out);
    EXPECT_LE (maxDifference (same, out), 1.0e-6);

    // Opposite channels: all side, boosted by 6 dB at the band's centre.
    auto opposite = sine (2, 48000, 1000.0, rate, 0.1f);
    opposite.applyGain (1, 0, opposite.getNumSamples(), -1.0f);
    run (p, opposite);
    EXPECT_NEAR (toDb (rms (opposite, 0, 24000, 24000) / (0.1 / std::sqrt (2.0))), 6.0, 0.05);
}

TEST (Pipeline, MonoIgnoresTheModeAndWritesOnlyChannelZero)
{
    std::vector<juce::AudioBuffer<float>> outputs;

    for (int mode : { (int) Params::stereo, (int) Params::mid, (int) Params::side })
    {
        VelmoraRurezazaProcessor p; // defaults, with a dynamic band to exercise the detectors
        p.setBusesLayout ({ { juce::AudioChannelSet::mono(), juce::AudioChannelSet::disabled() },
                            { juce::AudioChannelSet::mono() } });
        setParam (p, Params::processing, (float) mode);
        setBand (p, 2, Params::bandDynamic, 1.0f);
        setBand (p, 2, Params::bandGain, 4.0f);
        signals::prepare (p, rate, 512);
        auto b = noise (1, 9600, 0.5f, 8);
        run (p, b, 100);
        outputs.push_back (b);
    }

    EXPECT_EQ (maxDifference (outputs[0], outputs[1]), 0.0);
    EXPECT_EQ (maxDifference (outputs[0], outputs[2]), 0.0);
}

// A host or the renderer sets its values after preparing: the first block takes the
// switches and the band values as they then stand, with no crossfade or glide from the
// values the processor was prepared with. It sounds as if they had been set before.
TEST (Pipeline, SettingsMadeBetweenPreparationAndTheFirstBlockTakeEffectAtOnce)
{
    const auto apply = [] (VelmoraRurezazaProcessor& p)
    {
        setParam (p, Params::masterEnabled, 0.0f);
        setParam (p, Params::processing, (float) Params::side);
        setParam (p, Params::bandId (4, Params::bandEnabled), 1.0f);
        setParam (p, Params::bandId (4, Params::bandGain), -12.0f);
        setParam (p, Params::bandId (1, Params::bandFrequency), 900.0f);
    };

    const auto input = stereoMaterial (4096, 11);

    VelmoraRurezazaProcessor before;
    apply (before);
    signals::prepare (before, rate, 512);
    auto expected = input;
    run (before, expected);

    VelmoraRurezazaProcessor after;
    signals::prepare (after, rate, 512);
    apply (after);
    auto output = input;
    run (after, output);

    EXPECT_EQ (maxDifference (output, expected), 0.0);
}

TEST (Pipeline, ZeroSampleBlockChangesNoAudioAndAdvancesNoRamp)
{
    VelmoraRurezazaProcessor p;
    setBand (p, 1, Params::bandDynamic, 1.0f);
    setBand (p, 1, Params::bandThreshold, -72.0f);
    setBand (p, 1, Params::bandAttack, 1.0f);
    signals::prepare (p, rate, 512);
    auto b = noise (2, 256, 0.5f, 9); // the first-preparation fade-in is still in flight
    run (p, b);

    const float gainBefore = p.eqEngine.getInputGain().getCurrentValue();
    ASSERT_TRUE (p.eqEngine.getInputGain().isSmoothing());
    const auto coefficientsBefore = p.eqEngine.getBandCoefficients (1);
    const float offset = p.eqEngine.getDynamicGainDb (1);
    ASSERT_LT (offset, 0.0f);

    // The snapshot is still taken, but designs and offsets change only at control points,
    // and an empty block reaches none.
    setBand (p, 1, Params::bandGain, 5.0f);
    juce::AudioBuffer<float> empty (2, 0);
    signals::process (p, empty);

    EXPECT_EQ (p.eqEngine.getInputGain().getCurrentValue(), gainBefore);
    EXPECT_EQ (p.eqEngine.getSettings().bands[1].gain, 5.0f);
    EXPECT_TRUE (p.eqEngine.getBandCoefficients (1) == coefficientsBefore);
    EXPECT_EQ (p.eqEngine.getDynamicGainDb (1), offset);
}

TEST (Pipeline, ChannelsBeyondTheSecondPassTheEqualiserUnchanged)
{
    VelmoraRurezazaProcessor p;
    neutralise (p);
    setParam (p, Params::input, 6.0f);
    setBand (p, 0, Params::bandEnabled, 1.0f);
    settle (p);
    auto input = noise (3, 2048, 0.5f, 10);
    auto output = input;
    run (p, output);
    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ (output.getSample (2, i), input.getSample (2, i));
}

TEST (Pipeline, PreparationSetsRampLengthsAndDesignsForTheNewRate)
{
    struct Case
    {
        double rate;
        int eqSteps, loudnessSteps;
    };
    const Case cases[] = { { 44100.0, 882, 4410 }, { 48000.0, 960, 4800 }, { 96000.0, 1920, 9600 } };

    VelmoraRurezazaProcessor p;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        signals::prepare (p, c.rate, 512);
        EXPECT_EQ (p.eqEngine.getInputGain().getRampLengthInSteps(), c.eqSteps);
        EXPECT_EQ (p.eqEngine.getOutputGain().getRampLengthInSteps(), c.eqSteps);
        EXPECT_EQ (p.loudnessMatch.loudnessGain.getRampLengthInSteps(), c.loudnessSteps);
        EXPECT_EQ (p.loudnessMatch.loudnessGain.getCurrentValue(), 1.0f);
        EXPECT_EQ (p.inputAnalyser.sampleRate.load(), c.rate);
        EXPECT_EQ (p.masteringChain.getSampleRate(), c.rate);

        const auto& band = p.eqEngine.getSettings().bands[3]; // the default high shelf
        EXPECT_EQ (p.eqEngine.getBandCoefficients (3),
                   BiquadCoefficients::fromDesign (BandDesign::rawCoefficients (
                       band.type, c.rate, band.frequency, band.q, juce::Decibels::decibelsToGain (band.gain))));
    }
}
