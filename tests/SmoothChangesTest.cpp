// Changes made while audio runs do not click: a 1 kHz sine through the processor in
// 512-frame blocks at 48 kHz, a setting changed at a block boundary, and the curvature
// around the change measured against the steady signal (tests/support/Curvature.h).
#include "plugin/PluginProcessor.h"
#include "tests/support/Curvature.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace signals;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
// About 0.5 s of settling, then the change where the sine is a third of a period past
// rising through 0 (a change at a zero crossing would hide a jump in level), then about
// 0.3 s more.
constexpr int changeBlock = 47;
constexpr int numBlocks = changeBlock + 30;
constexpr int change = changeBlock * blockSize; // the first frame after the change
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// 1 kHz at 0.5 on both channels, or (for the channel modes) channels that differ: 1 kHz
// at 0.5 on the left, a quarter period later at 0.25 on the right.
juce::AudioBuffer<float> source (bool channelsDiffer)
{
    juce::AudioBuffer<float> b (2, numBlocks * blockSize);

    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const double phase = twoPi * 1000.0 * (double) i / rate;
        b.setSample (0, i, 0.5f * (float) std::sin (phase));
        b.setSample (1, i, channelsDiffer ? 0.25f * (float) std::cos (phase) : 0.5f * (float) std::sin (phase));
    }

    return b;
}

using Settings = std::function<void (VelmoraRurezazaProcessor&)>;

// The product as it loads, with a 1 kHz cut in band 6 so that switching it in and out
// changes what is heard.
void acting (VelmoraRurezazaProcessor& p)
{
    setBand (p, 5, Params::bandEnabled, 1.0f);
    setBand (p, 5, Params::bandGain, -12.0f);
    setBand (p, 5, Params::bandQ, 1.0f);
}

// Nothing on but a bell in band 6 with the given frequency, gain and Q.
Settings bell (float frequency, float gainDb, float q, bool enabled = true)
{
    return [=] (VelmoraRurezazaProcessor& p)
    {
        neutralise (p);
        setBand (p, 5, Params::bandEnabled, enabled ? 1.0f : 0.0f);
        setBand (p, 5, Params::bandType, (float) Params::bell);
        setBand (p, 5, Params::bandFrequency, frequency);
        setBand (p, 5, Params::bandGain, gainDb);
        setBand (p, 5, Params::bandQ, q);
    };
}

Settings set (const char* id, float value)
{
    return [=] (VelmoraRurezazaProcessor& p) { setParam (p, id, value); };
}

Settings setBandField (Params::BandField field, float value)
{
    return [=] (VelmoraRurezazaProcessor& p) { setBand (p, 5, field, value); };
}

Settings setPlacement (int placement)
{
    return [=] (VelmoraRurezazaProcessor& p)
    { setParam (p, Params::bandId (5, Params::bandPlacement), (float) placement); };
}

// Listening to a band (-1: the whole sound again).
Settings listen (int band)
{
    return [=] (VelmoraRurezazaProcessor& p) { p.listenTo (band); };
}

// Band 8 (off) at 2 kHz, Q 2: listened to, it passes the 1 kHz sine some 7 dB down.
void band8At2k (VelmoraRurezazaProcessor& p)
{
    setBand (p, 7, Params::bandFrequency, 2000.0f);
    setBand (p, 7, Params::bandQ, 2.0f);
}

Settings both (Settings first, Settings second)
{
    return [=] (VelmoraRurezazaProcessor& p)
    {
        first (p);
        second (p);
    };
}

struct Case
{
    const char* name;
    Settings before;   // set before preparing
    Settings atChange; // set between the two blocks around the change (may be empty)
    bool hostBypassedBefore = false, hostBypassedAfter = false; // processBlockBypassed
    bool channelsDiffer = false;
};

curvature::Measurement render (const Case& c)
{
    VelmoraRurezazaProcessor p;
    c.before (p);
    signals::prepare (p, rate, blockSize);

    auto audio = source (c.channelsDiffer);
    juce::MidiBuffer midi;

    for (int block = 0; block < numBlocks; ++block)
    {
        const bool after = block >= changeBlock;
        if (block == changeBlock && c.atChange)
            c.atChange (p);

        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, block * blockSize, blockSize);
        (after ? c.hostBypassedAfter : c.hostBypassedBefore) ? p.processBlockBypassed (view, midi)
                                                             : p.processBlock (view, midi);
    }

    return curvature::measure (audio, change);
}
} // namespace

// The measurement itself: a sine whose level jumps at a frame scores far above 3, the same
// change spread over 20 ms stays close to 1.
TEST (SmoothChanges, CurvatureTellsAJumpFromARamp)
{
    for (const int rampFrames : { 0, 960 })
    {
        auto audio = source (false);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = change; i < audio.getNumSamples(); ++i)
            {
                const float done = rampFrames == 0 ? 1.0f : std::min (1.0f, (float) (i - change + 1) / rampFrames);
                audio.setSample (ch, i, audio.getSample (ch, i) * (1.0f - 0.75f * done));
            }

        const auto m = curvature::measure (audio, change);
        SCOPED_TRACE (rampFrames);
        if (rampFrames == 0)
            EXPECT_GT (m.ratio, 10.0);
        else
            EXPECT_LT (m.ratio, 1.5);
    }

    EXPECT_TRUE (std::isnan (curvature::measure (source (false), 100).ratio)); // no steady stretch before
}

// Every kind of change a person or a host makes while audio runs, but a band's type; and
// listening to a band.
TEST (SmoothChanges, ChangesWhileAudioRunsDoNotClick)
{
    const Case cases[] = {
        { "input gain 0 -> -12 dB (ramped)", acting, set (Params::input, -12.0f) },
        { "bypass on", acting, set (Params::bypass, 1.0f) },
        { "bypass off", both (acting, set (Params::bypass, 1.0f)), set (Params::bypass, 0.0f) },
        { "host bypass on", acting, {}, false, true },
        { "host bypass off", acting, {}, true, false },
        { "master chain off", acting, set (Params::masterEnabled, 0.0f) },
        { "master chain on", both (acting, set (Params::masterEnabled, 0.0f)), set (Params::masterEnabled, 1.0f) },
        { "band gain 0 -> -24 dB", bell (1000.0f, 0.0f, 0.7071f), setBandField (Params::bandGain, -24.0f) },
        { "band frequency 1 -> 3 kHz", bell (1000.0f, 12.0f, 2.0f), setBandField (Params::bandFrequency, 3000.0f) },
        { "band frequency 250 Hz -> 1 kHz", bell (250.0f, 12.0f, 2.0f), setBandField (Params::bandFrequency, 1000.0f) },
        { "band Q 4 -> 0.5 (1.5 kHz)", bell (1500.0f, 12.0f, 4.0f), setBandField (Params::bandQ, 0.5f) },
        { "band on (+12 dB)", bell (1000.0f, 12.0f, 0.7071f, false), setBandField (Params::bandEnabled, 1.0f) },
        { "band on (-12 dB)", bell (1000.0f, -12.0f, 0.7071f, false), setBandField (Params::bandEnabled, 1.0f) },
        { "band off (+12 dB)", bell (1000.0f, 12.0f, 0.7071f), setBandField (Params::bandEnabled, 0.0f) },
        { "processing Stereo -> Mid", bell (1000.0f, 12.0f, 1.0f), set (Params::processing, (float) Params::mid), false,
          false, true },
        { "processing Mid -> Side", both (bell (1000.0f, 12.0f, 1.0f), set (Params::processing, (float) Params::mid)),
          set (Params::processing, (float) Params::side), false, false, true },
        { "processing Side -> Stereo",
          both (bell (1000.0f, 12.0f, 1.0f), set (Params::processing, (float) Params::side)),
          set (Params::processing, (float) Params::stereo), false, false, true },
        { "band placement Global -> Mid", bell (1000.0f, 12.0f, 1.0f), setPlacement (Params::placeMid), false, false,
          true },
        { "band placement Left -> Side", both (bell (1000.0f, 12.0f, 1.0f), setPlacement (Params::placeLeft)),
          setPlacement (Params::placeSide), false, false, true },
        { "listen on", acting, listen (5) },
        { "listen off", both (acting, listen (5)), listen (-1) },
        { "listen band to band", both (both (acting, band8At2k), listen (5)), listen (7), false, false, true },
    };

    for (const auto& c : cases)
    {
        const auto m = render (c);
        std::printf ("[ ratio    ] %-34s %6.2f  (peak at frame %+d, channel %d)\n", c.name, m.ratio,
                     m.peakFrame - change, m.channel);
        EXPECT_LT (m.ratio, 3.0) << c.name << ": peak " << m.peak << " at frame " << m.peakFrame - change
                                 << " from the change, steady " << m.steady;
    }
}
