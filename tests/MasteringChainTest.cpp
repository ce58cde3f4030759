// The master chain, driven directly and through the processor.
#include "dsp/MasteringChain.h"
#include "dsp/Tanh.h"
#include "plugin/PluginProcessor.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace signals;

namespace
{
constexpr double rate = 48000.0;

// Every shaping control at its neutral point: tone 0, tight 0, body 0, clarity 0, focus 0.
MasteringChain::Settings neutral (float drive = 0.0f, float ceiling = -0.1f)
{
    MasteringChain::Settings s;
    s.tone = s.tight = s.body = s.clarity = s.focus = 0.0f;
    s.drive = drive;
    s.ceiling = ceiling;
    return s;
}

MasteringChain prepared (const MasteringChain::Settings& s)
{
    MasteringChain chain;
    chain.prepare (rate);
    chain.setSettings (s);
    return chain;
}

void run (MasteringChain& chain, juce::AudioBuffer<float>& b)
{
    juce::ScopedNoDenormals noDenormals;
    renderInBlocks (b, 512, [&] (auto& view) { chain.process (view); });
}

// Steady-state gain in dB of a sine through the chain (second half of one second).
double chainGainDb (const MasteringChain::Settings& s, double frequency, float amplitude = 1.0e-3f, int channel = 0,
                    bool antiPhase = false)
{
    auto chain = prepared (s);
    auto b = sine (2, (int) rate, frequency, rate, amplitude);
    if (antiPhase)
        b.applyGain (1, 0, b.getNumSamples(), -1.0f);
    run (chain, b);
    const int half = b.getNumSamples() / 2;
    return toDb (rms (b, channel, half, half) / (amplitude / std::sqrt (2.0)));
}

juce::AudioBuffer<float> constant (int channels, int n, float value)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, n);
    return b;
}
} // namespace

// The drive and ceiling stages use a four-lane tanh. Against tanh evaluated in double and
// rounded to float it may be one unit in the last place off, never more: checked on a
// sample of every binade from the smallest subnormal to the largest float, and densely
// around 0.75, where the small-argument polynomial hands over to the exponential form.
TEST (MasteringChain, FastTanhIsWithinOneUlpOfCorrectRounding)
{
    const auto bitsOf = [] (float x)
    {
        std::int32_t i;
        std::memcpy (&i, &x, sizeof i);
        return i;
    };
    const auto floatOf = [] (std::uint32_t i)
    {
        float x;
        std::memcpy (&x, &i, sizeof x);
        return x;
    };

    std::int64_t worstUlps = 0;
    float worstAt = 0.0f;

    const auto check = [&] (float x)
    {
        for (float v : { x, -x })
        {
            const float expected = (float) std::tanh ((double) v);
            const std::int64_t ulps = std::abs ((std::int64_t) bitsOf (fastmath::tanh (v)) - bitsOf (expected));
            if (ulps > worstUlps)
            {
                worstUlps = ulps;
                worstAt = v;
            }
        }
    };

    for (std::uint32_t i = 1; i < 0x7f800000u; i += 4099u)
        check (floatOf (i));

    for (std::uint32_t i = (std::uint32_t) bitsOf (0.74f); i <= (std::uint32_t) bitsOf (0.76f); ++i)
        check (floatOf (i));

    EXPECT_LE (worstUlps, 1) << "at " << worstAt;

    EXPECT_EQ (fastmath::tanh (0.0f), 0.0f);
    EXPECT_EQ (fastmath::tanh (std::numeric_limits<float>::infinity()), 1.0f);
    EXPECT_EQ (fastmath::tanh (-std::numeric_limits<float>::infinity()), -1.0f);
    EXPECT_TRUE (std::isnan (fastmath::tanh (std::numeric_limits<float>::quiet_NaN())));
}

// Small signals gain d / tanh(d) in the drive stage; nothing else moves at neutral.
TEST (MasteringChain, DriveGainForSmallSignals)
{
    struct Case
    {
        float drive;
        double expectDb;
    };
    const Case cases[] = { { 0.0f, 2.37 }, { 10.0f, 3.78 }, { 50.0f, 8.86 }, { 100.0f, 13.07 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.drive);
        EXPECT_NEAR (chainGainDb (neutral (c.drive), 1000.0), c.expectDb, 0.01);
    }
}

// Drive is normalised: a steady input of exactly +-1 leaves the drive stage at +-1, so the
// output is the clip of 1 whatever the drive.
TEST (MasteringChain, FullScaleLeavesTheDriveStageAtFullScale)
{
    for (float drive : { 0.0f, 37.0f, 100.0f })
        for (float sign : { 1.0f, -1.0f })
        {
            SCOPED_TRACE (drive);
            auto chain = prepared (neutral (drive, -1.0f));
            auto b = constant (2, 96000, sign);
            run (chain, b);
            const float clipLevel = juce::Decibels::decibelsToGain (-1.0f);
            EXPECT_NEAR (b.getSample (0, 95999), sign * clipLevel * std::tanh (1.0f / clipLevel), 2.0e-4);
        }
}

TEST (MasteringChain, CeilingBoundsEveryPeak)
{
    struct Case
    {
        float ceilingDb;
        float clipLevel;
    };
    const Case cases[] = { { -0.1f, 0.98855f }, { -1.0f, 0.89125f }, { -3.0f, 0.70795f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.ceilingDb);
        MasteringChain::Settings s; // defaults, hot drive
        s.drive = 100.0f;
        s.ceiling = c.ceilingDb;
        auto chain = prepared (s);
        auto b = noise (2, 48000, 4.0f, 11);
        run (chain, b);
        const float peak =
            std::max (b.getMagnitude (0, 0, b.getNumSamples()), b.getMagnitude (1, 0, b.getNumSamples()));
        EXPECT_NEAR (juce::Decibels::decibelsToGain (c.ceilingDb), c.clipLevel, 1.0e-5f);
        // The drive stage never leaves [-1, 1] and focus mixes within it, so the loudest
        // output is the clip of 1, strictly below the ceiling.
        EXPECT_LT (peak, c.clipLevel);
        EXPECT_NEAR (peak, c.clipLevel * std::tanh (1.0f / c.clipLevel), 0.01f);
    }
}

// A steady DC level passes every filter at unit gain (shelves and peaks leave DC alone, the
// 140 Hz split passes it all), so the tightness gain g = (threshold / envelope)^exponent
// can be read off the output: with the envelope at twice the threshold, 0.854 at tight 35,
// 0.637 at tight 100, 1 at tight 0.
TEST (MasteringChain, TightnessGainAtTwiceTheThreshold)
{
    struct Case
    {
        float tight;
        double expectGain;
    };
    const Case cases[] = { { 35.0f, 0.854 }, { 100.0f, 0.637 }, { 0.0f, 1.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.tight);
        auto s = neutral (0.0f, -0.1f);
        s.tight = c.tight;
        const double threshold = std::pow (10.0, (c.tight * -0.12 - 6.0) / 20.0);
        const float level = (float) (2.0 * threshold);
        auto chain = prepared (s);
        auto b = constant (2, 192000, level);
        run (chain, b);

        const double clipLevel = std::pow (10.0, -0.1 / 20.0);
        const double expected = clipLevel * std::tanh (std::tanh (c.expectGain * level) / std::tanh (1.0) / clipLevel);
        EXPECT_NEAR (b.getSample (0, 191999), expected, 1.0e-3);
        // The float 140 Hz low-pass passes DC within about 0.1 % (coefficient rounding).
        EXPECT_NEAR (chain.getLowEnvelope(), level, 2.0e-3 * level);
    }
}

// Shelf and peak gains relative to the same chain at neutral (the drive gain cancels).
TEST (MasteringChain, ToneBodyAndClarityResponse)
{
    struct Case
    {
        const char* name;
        float tone, body, clarity;
        double probeHz, expectDb;
    };
    const Case cases[] = {
        { "tone +100 lifts the highs", 100, 0, 0, 16000, +3.5 },
        { "tone +100 lowers the lows", 100, 0, 0, 30, -3.5 },
        { "tone -100 mirrors it (highs)", -100, 0, 0, 16000, -3.5 },
        { "tone -100 mirrors it (lows)", -100, 0, 0, 30, +3.5 },
        { "body 100 at 220 Hz", 0, 100, 0, 220, +4.5 },
        { "body 0 is flat at 220 Hz", 0, 0, 0, 220, 0.0 },
        { "clarity 100 far above 4.2 kHz", 0, 0, 100, 20000, +4.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto s = neutral();
        s.tone = c.tone;
        s.body = c.body;
        s.clarity = c.clarity;
        EXPECT_NEAR (chainGainDb (s, c.probeHz) - chainGainDb (neutral(), c.probeHz), c.expectDb, 0.1);
    }
}

// At low rates every fixed frequency stays below Nyquist: the shelves never reach past
// their full lift, at any frequency up to the top of the band (at 8 kHz, shelves designed
// at 4.2 and 3.5 kHz once lifted the top octave by 20 dB).
TEST (MasteringChain, AtLowRatesNoShelfLiftsMoreThanItsFullGain)
{
    for (const double sampleRate : { 8000.0, 11025.0, 16000.0 })
    {
        auto s = neutral();
        s.tone = 100.0f;    // +3.5 dB above 3.5 kHz
        s.clarity = 100.0f; // +4 dB above 4.2 kHz

        // The lift of these settings over the neutral ones, as ToneBodyAndClarityResponse
        // measures it.
        const auto gainDb = [sampleRate] (const MasteringChain::Settings& settings, double frequency)
        {
            MasteringChain chain;
            chain.prepare (sampleRate);
            chain.setSettings (settings);
            constexpr float amplitude = 1.0e-3f;
            auto b = sine (2, (int) sampleRate, frequency, sampleRate, amplitude);
            run (chain, b);
            const int half = b.getNumSamples() / 2;
            return toDb (rms (b, 0, half, half) / (amplitude / std::sqrt (2.0)));
        };

        for (const double fraction : { 0.2, 0.35, 0.42, 0.47 })
        {
            const double frequency = fraction * sampleRate;
            SCOPED_TRACE (juce::String (sampleRate) + " Hz, probe at " + juce::String (frequency) + " Hz");
            const double liftDb = gainDb (s, frequency) - gainDb (neutral(), frequency);
            EXPECT_LE (liftDb, 7.6);
            EXPECT_GE (liftDb, -0.1);
        }
    }
}

TEST (MasteringChain, FocusScalesOnlyTheSide)
{
    auto focused = neutral();
    focused.focus = 100.0f;

    // Pure side (R = -L): scaled by 1 - 0.0045 * 100 = 0.55.
    EXPECT_NEAR (chainGainDb (focused, 1000.0, 1.0e-3f, 0, true) - chainGainDb (neutral(), 1000.0, 1.0e-3f, 0, true),
                 20.0 * std::log10 (0.55), 0.01);

    // Identical channels have no side: focus changes nothing, sample for sample.
    for (int channels : { 2, 1 })
    {
        auto a = prepared (neutral()), b = prepared (focused);
        auto x = noise (1, 4800, 0.5f, 5);
        juce::AudioBuffer<float> xa (channels, 4800), xb (channels, 4800);
        for (int ch = 0; ch < channels; ++ch)
        {
            xa.copyFrom (ch, 0, x, 0, 0, 4800);
            xb.copyFrom (ch, 0, x, 0, 0, 4800);
        }
        run (a, xa);
        run (b, xb);
        for (int i = 0; i < 4800; ++i)
            ASSERT_EQ (xa.getSample (0, i), xb.getSample (0, i)) << channels << " channels, sample " << i;
    }
}

TEST (MasteringChain, SilenceStaysSilentAndTheEnvelopeDecaysPerChannelSample)
{
    MasteringChain::Settings s;
    s.tight = 100.0f;
    auto chain = prepared (s);
    auto loud = sine (2, 9600, 50.0, rate, 0.9f);
    run (chain, loud);
    const float envelope = chain.getLowEnvelope();
    ASSERT_GT (envelope, 0.1f);

    // Preparation clears the filters but keeps the envelope: silence in, silence out, and
    // one stereo frame of silence is two channel samples of decay.
    chain.prepare (rate);
    auto silence = constant (2, 1, 0.0f);
    run (chain, silence);
    EXPECT_EQ (silence.getSample (0, 0), 0.0f);
    EXPECT_EQ (silence.getSample (1, 0), 0.0f);
    const auto keep = (float) std::pow (0.995, 44100.0 / rate);
    EXPECT_EQ (chain.getLowEnvelope(), keep * (keep * envelope));
}

// The low-band envelope rises over the same time in milliseconds at every sample rate, and
// at 44.1 kHz it keeps its historical 0.995 / 0.005 exactly.
TEST (MasteringChain, TheTightnessEnvelopeTakesTheSameTimeAtEveryRate)
{
    auto halfRiseMs = [] (double sampleRate)
    {
        MasteringChain::Settings s;
        s.tone = 0.0f;
        MasteringChain chain;
        chain.prepare (sampleRate);
        chain.setSettings (s);

        // A step to DC 0.5 on both channels, one frame at a time: the time at which the
        // envelope first reaches half of where it stands after 50 ms.
        const int frames = (int) (0.05 * sampleRate);
        std::vector<float> envelope;
        juce::ScopedNoDenormals noDenormals;

        for (int i = 0; i < frames; ++i)
        {
            auto frame = constant (2, 1, 0.5f);
            chain.process (frame);
            envelope.push_back (chain.getLowEnvelope());
        }

        const auto half =
            std::find_if (envelope.begin(), envelope.end(), [&] (float e) { return e >= 0.5f * envelope.back(); });
        return 1000.0 * (double) (half - envelope.begin() + 1) / sampleRate;
    };

    const double at44k = halfRiseMs (44100.0);
    EXPECT_GT (at44k, 1.0);

    for (const double sampleRate : { 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (sampleRate);
        EXPECT_NEAR (halfRiseMs (sampleRate), at44k, 0.03 * at44k);
    }

    MasteringChain chain;
    chain.prepare (44100.0);
    EXPECT_EQ (chain.getEnvelopeKeep(), 0.995f);
    EXPECT_EQ (chain.getEnvelopeTake(), 0.005f);
}

TEST (MasteringChain, ALoudLowSineIsTightenedAHighOneIsNot)
{
    auto tight = neutral();
    tight.tight = 100.0f;

    // 1 kHz at full scale: the 140 Hz split passes about 2 % of it, far below threshold.
    EXPECT_NEAR (chainGainDb (tight, 1000.0, 0.5f) - chainGainDb (neutral(), 1000.0, 0.5f), 0.0, 0.01);
    // 50 Hz at 0.5: scaled down in the low band.
    EXPECT_LT (chainGainDb (tight, 50.0, 0.5f) - chainGainDb (neutral(), 50.0, 0.5f), -1.0);
}

TEST (MasteringChain, OffOrBypassedLeavesTheBufferUntouched)
{
    for (const char* id : { Params::masterEnabled, Params::bypass })
    {
        SCOPED_TRACE (id);
        VelmoraRurezazaProcessor p;
        neutralise (p);
        setParam (p, Params::masterEnabled, 1.0f);
        setParam (p, Params::drive, 100.0f);
        setParam (p, id, juce::String (id) == Params::bypass ? 1.0f : 0.0f);
        signals::prepare (p, rate, 512);
        signals::prepare (p, rate, 512);

        auto input = noise (2, 2048, 0.9f, 2);
        auto output = input;
        renderInBlocks (output, 512, [&] (auto& view) { signals::process (p, view); });
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 2048; ++i)
                ASSERT_EQ (output.getSample (ch, i), input.getSample (ch, i));
    }
}
