// Listening to a band: the output is what the band's detector hears, band-passed at the
// band's frequency and Q at unity gain, on both channels; the loudness match keeps its
// state while only a band is heard; listening is no parameter, so nothing saves or undoes
// it. (Its fades are in SmoothChangesTest, its allocations in RealtimeSafetyTest, and the
// reference model follows it sample for sample in ReferenceModelTest.)
#include "plugin/PluginProcessor.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

using namespace signals;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// Band 6 as a 1 kHz bell, Q 1, boosting 12 dB, on top of the settings as they load (bands
// 1 to 4 and the master chain on): what is heard while listening owes nothing to the band's
// gain, the other bands or the master chain.
void band6At1k (VelmoraRurezazaProcessor& p, int placement, bool followsKey)
{
    setBand (p, 5, Params::bandEnabled, 1.0f);
    setBand (p, 5, Params::bandFrequency, 1000.0f);
    setBand (p, 5, Params::bandQ, 1.0f);
    setBand (p, 5, Params::bandGain, 12.0f);
    setParam (p, Params::bandId (5, Params::bandPlacement), (float) placement);
    setParam (p, Params::bandId (5, Params::bandSidechain), followsKey ? 1.0f : 0.0f);
}

struct Heard
{
    const char* name;
    int placement;
    double frequency;
    float left, right;                  // the main input's sine amplitudes (a negative one is inverted)
    float key;                          // with a key: its sine amplitude on both channels, and band 6 follows it
    double expectLeftDb, expectRightDb; // relative to 0.25; below -100 means silence
    double toleranceDb = 0.1;
};

// 0.6 s of the main sines (and the key) through the processor listening to band 6; the
// level of each output channel over the last 0.2 s in dB relative to 0.25.
std::array<double, 2> listenedLevels (const Heard& h)
{
    VelmoraRurezazaProcessor p;
    const bool keyed = h.key > 0.0f;

    if (keyed)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo() };
        layout.outputBuses = { juce::AudioChannelSet::stereo() };
        EXPECT_TRUE (p.setBusesLayout (layout));
    }

    band6At1k (p, h.placement, keyed);
    prepare (p, rate, blockSize);
    p.listenTo (5);

    const int total = (int) (0.6 * rate), measured = (int) (0.2 * rate);
    juce::AudioBuffer<float> audio (keyed ? 4 : 2, total);
    const float amplitudes[] = { h.left, h.right, h.key, h.key };

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < total; ++i)
            audio.setSample (ch, i, amplitudes[ch] * (float) std::sin (twoPi * h.frequency * i / rate));

    renderInBlocks (audio, blockSize, [&] (auto& view) { process (p, view); });

    const double sineRms = 0.25 / std::sqrt (2.0);
    return { toDb (rms (audio, 0, total - measured) / sineRms), toDb (rms (audio, 1, total - measured) / sineRms) };
}
} // namespace

TEST (Listen, WhatTheBandsDetectorHears)
{
    using P = Params;
    const Heard cases[] = {
        { "1 kHz at the centre, Global", P::placeGlobal, 1000.0, 0.25f, 0.25f, 0.0f, 0.0, 0.0 },
        // -11.8 dB for the analogue band-pass; the bilinear transform takes a little more.
        { "4 kHz, two octaves above", P::placeGlobal, 4000.0, 0.25f, 0.25f, 0.0f, -12.0, -12.0, 0.5 },
        { "Mid on opposite channels", P::placeMid, 1000.0, 0.25f, -0.25f, 0.0f, -200.0, -200.0 },
        { "Side on opposite channels", P::placeSide, 1000.0, 0.25f, -0.25f, 0.0f, 0.0, 0.0 },
        { "Left, right channel silent", P::placeLeft, 1000.0, 0.25f, 0.0f, 0.0f, 0.0, 0.0 },
        { "Stereo, channels apart", P::placeStereo, 1000.0, 0.25f, 0.125f, 0.0f, 0.0, -6.02 },
        { "following the key, main 12 dB louder", P::placeGlobal, 1000.0, 1.0f, 1.0f, 0.25f, 0.0, 0.0 },
    };

    for (const auto& h : cases)
    {
        SCOPED_TRACE (h.name);
        const auto levels = listenedLevels (h);

        for (int ch = 0; ch < 2; ++ch)
        {
            const double expected = ch == 0 ? h.expectLeftDb : h.expectRightDb;

            if (expected < -100.0)
                EXPECT_LT (levels[(size_t) ch], -140.0) << "channel " << ch;
            else
                EXPECT_NEAR (levels[(size_t) ch], expected, h.toleranceDb) << "channel " << ch;
        }
    }
}

// While only a band is heard, the loudness match measures nothing and its gain holds, bit
// for bit, though it had not settled; once the processed sound is back it moves again.
TEST (Listen, LoudnessMatchKeepsItsStateWhileOnlyABandIsHeard)
{
    VelmoraRurezazaProcessor p;
    band6At1k (p, Params::placeGlobal, false);
    setParam (p, Params::loudnessMatch, 1.0f);
    prepare (p, rate, blockSize);

    auto audio = noise (2, (int) (2.0 * rate), 0.3f, 5);
    int start = 0;
    auto run = [&] (double seconds)
    {
        const int n = (int) (seconds * rate);
        juce::AudioBuffer<float> part (audio.getArrayOfWritePointers(), 2, start, n);
        renderInBlocks (part, blockSize, [&] (auto& view) { process (p, view); });
        start += n;
    };

    struct State
    {
        float offsetDb, inputMeanSquare, outputMeanSquare, gain, target;
        bool operator== (const State& o) const
        {
            return offsetDb == o.offsetDb && inputMeanSquare == o.inputMeanSquare &&
                   outputMeanSquare == o.outputMeanSquare && gain == o.gain && target == o.target;
        }
    };
    const auto& match = p.loudnessMatch;
    auto state = [&]
    {
        return State { match.loudnessOffsetDb, match.inputMeanSquare, match.outputMeanSquare,
                       match.loudnessGain.getCurrentValue(), match.loudnessGain.getTargetValue() };
    };

    run (0.3);
    // The first block after the change fades over 10 ms (480 frames), with the loudness
    // match running on those frames; from the next block on only the band is heard.
    p.listenTo (5);
    run (blockSize / rate);
    const auto before = state();
    ASSERT_NE (before.offsetDb, 0.0f);

    run (1.0);
    EXPECT_TRUE (state() == before);

    p.listenTo (-1);
    run (0.3);
    EXPECT_NE (state().offsetDb, before.offsetDb);
}

TEST (Listen, IsNotSavedNorTouchedByStatesUndoOrPresets)
{
    VelmoraRurezazaProcessor listening, plain;
    listening.listenTo (4);
    EXPECT_EQ (listening.listeningTo(), 4);

    juce::MemoryBlock saved, savedPlain;
    listening.getStateInformation (saved);
    plain.getStateInformation (savedPlain);
    EXPECT_EQ (saved, savedPlain);

    setParam (plain, Params::bandId (2, Params::bandGain), 5.0f);
    plain.getStateInformation (savedPlain);
    listening.setStateInformation (savedPlain.getData(), (int) savedPlain.getSize());
    EXPECT_EQ (listening.listeningTo(), 4);

    listening.history.beginAction();
    setParam (listening, Params::bandId (2, Params::bandGain), -3.0f);
    listening.history.endAction();
    ASSERT_TRUE (listening.history.undo());
    EXPECT_EQ (listening.listeningTo(), 4);

    Params::applyFactoryPreset (listening.apvts, 1);
    EXPECT_EQ (listening.listeningTo(), 4);

    // Out of range is no band: the whole sound.
    for (const int band : { Params::numBands, -2, 1000 })
    {
        listening.listenTo (band);
        EXPECT_EQ (listening.listeningTo(), -1) << band;
    }
}
