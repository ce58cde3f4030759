// Loudness match, with its block-size independent correction speed.
#include "plugin/PluginProcessor.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

using namespace signals;

namespace
{
// A chain that is `chainGainDb` too loud (the output gain; everything else neutral),
// with loudness match on, fed steady stereo noise.
struct LoudnessRig
{
    LoudnessRig (double sampleRate, float chainGainDb, bool loudnessOn = true)
        : rate (sampleRate)
    {
        neutralise (processor);
        setParam (processor, Params::output, chainGainDb);
        setParam (processor, Params::loudnessMatch, loudnessOn ? 1.0f : 0.0f);
        signals::prepare (processor, rate, 512);
        signals::prepare (processor, rate, 512); // no 20 ms fade-in
    }

    // Steady noise (one second, repeated), processed in blocks of n; calls `observe` with
    // the time at the end of each block.
    template <typename Observe>
    void run (double seconds, int blockSize, Observe&& observe)
    {
        static const auto source = noise (2, 48000, 0.5f, 77);
        juce::AudioBuffer<float> block (2, blockSize);
        const auto total = (long long) (seconds * rate);
        long long done = 0;
        int position = 0;

        while (done < total)
        {
            const int n = (int) std::min<long long> (blockSize, total - done);
            block.setSize (2, n, false, false, true);
            for (int i = 0; i < n; ++i, position = (position + 1) % source.getNumSamples())
                for (int ch = 0; ch < 2; ++ch)
                    block.setSample (ch, i, source.getSample (ch, position));
            signals::process (processor, block);
            done += n;
            observe ((double) done / rate);
        }
    }

    VelmoraRurezazaProcessor processor;
    double rate;
};

// Offset in dB sampled every 50 ms.
std::vector<float> trajectory (double rate, int blockSize, float chainGainDb, double seconds)
{
    LoudnessRig rig (rate, chainGainDb);
    std::vector<float> samples;
    rig.run (seconds, blockSize,
             [&] (double t)
             {
                 while ((double) samples.size() * 0.05 <= t)
                     samples.push_back (rig.processor.loudnessMatch.loudnessOffsetDb);
             });
    return samples;
}
} // namespace

// For a steady signal and a constant required correction (here -6.02 dB), the
// trajectory is the same within 0.5 dB for every block size from 32 to 2048 frames at
// 44.1 and 48 kHz, never overshoots by more than 2.5 dB and is within 0.25 dB after 30 s.
TEST (LoudnessMatch, ConvergesAlikeAtEveryBlockSize)
{
    const float required = -6.02f;

    for (double rate : { 44100.0, 48000.0 })
    {
        const auto reference = trajectory (rate, 2048, 6.02f, 32.0);

        for (int blockSize : { 32, 64, 100, 128, 256, 441, 512, 1024, 2048 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (blockSize) + " frames");
            const auto t = trajectory (rate, blockSize, 6.02f, 32.0);
            float worstGap = 0.0f, lowest = 0.0f;

            for (size_t k = 0; k < std::min (t.size(), reference.size()); ++k)
            {
                worstGap = std::max (worstGap, std::abs (t[k] - reference[k]));
                lowest = std::min (lowest, t[k]);
            }

            EXPECT_LE (worstGap, 0.5f);
            EXPECT_GE (lowest, required - 2.5f);
            EXPECT_NEAR (t[600], required, 0.25f); // 30 s
            EXPECT_NEAR (t.back(), required, 0.25f);
        }
    }
}

// Blocks of 2048 frames at 44.1 kHz or longer move the offset by the full 2 % of the
// difference in dB; shorter blocks in proportion to their duration.
TEST (LoudnessMatch, CorrectionStepScalesWithBlockDuration)
{
    struct Case
    {
        double rate;
        int blockSize;
        double expectStepDb;
    };
    const double full = 10.0 * std::log10 (0.25) * 0.02; // chain 6.02 dB too loud: -0.1204 dB
    const Case cases[] = {
        { 44100.0, 2048, full },
        { 44100.0, 4096, full },
        { 44100.0, 1024, full / 2.0 },
        { 48000.0, 512, full * (512.0 / 48000.0) / (2048.0 / 44100.0) },
        { 48000.0, 32, full * (32.0 / 48000.0) / (2048.0 / 44100.0) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.blockSize));
        // Let the running means settle with loudness match off, then one active block.
        LoudnessRig rig (c.rate, 6.02f, false);
        rig.run (25.0, 4096, [] (double) {});
        ASSERT_NEAR (rig.processor.loudnessMatch.outputMeanSquare / rig.processor.loudnessMatch.inputMeanSquare, 4.0f,
                     0.01f);

        setParam (rig.processor, Params::loudnessMatch, 1.0f);
        int blocks = 0;
        rig.run ((double) c.blockSize / c.rate, c.blockSize, [&] (double) { ++blocks; });
        ASSERT_EQ (blocks, 1);
        EXPECT_NEAR (rig.processor.loudnessMatch.loudnessOffsetDb, c.expectStepDb, 0.002);
    }
}

TEST (LoudnessMatch, RunningMeans)
{
    // One 512-frame block at 48 kHz from zero: the mean moves by alpha = 512 / 48000 / 3.
    {
        LoudnessRig rig (48000.0, 0.0f, false);
        juce::AudioBuffer<float> b (2, 512);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (b.getWritePointer (ch), 0.5f, 512);
        signals::process (rig.processor, b);
        EXPECT_NEAR (rig.processor.loudnessMatch.inputMeanSquare, 0.25f * 0.0035556f, 1.0e-7f);
    }

    // A block of three seconds or longer replaces the means with its own mean squares.
    {
        LoudnessRig rig (44100.0, 6.02f, false);
        juce::AudioBuffer<float> b (2, 3 * 44100);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (b.getWritePointer (ch), 0.25f, b.getNumSamples());
        signals::process (rig.processor, b);
        EXPECT_NEAR (rig.processor.loudnessMatch.inputMeanSquare, 0.0625f, 1.0e-7f);
        EXPECT_NEAR (rig.processor.loudnessMatch.outputMeanSquare, 0.0625f * 4.0f, 1.0e-3f);
    }
}

TEST (LoudnessMatch, ACorrectionBeyondTwelveDecibelsStopsAtTheLimit)
{
    for (float chainDb : { 20.0f, -20.0f })
    {
        SCOPED_TRACE (chainDb);
        LoudnessRig rig (48000.0, chainDb);
        rig.run (60.0, 1024, [] (double) {});
        const float limit = chainDb > 0 ? -12.0f : 12.0f;
        EXPECT_EQ (rig.processor.loudnessMatch.loudnessOffsetDb, limit);
        EXPECT_NEAR (rig.processor.loudnessMatch.loudnessGain.getTargetValue(), chainDb > 0 ? 0.2512f : 3.9811f,
                     1.0e-4f);
    }
}

TEST (LoudnessMatch, SilenceReturnsTheOffsetToZeroAndTheGainToOne)
{
    LoudnessRig rig (48000.0, 6.02f);
    rig.run (10.0, 512, [] (double) {});
    ASSERT_LT (rig.processor.loudnessMatch.loudnessOffsetDb, -3.0f);

    juce::AudioBuffer<float> silence (2, 512);
    for (int k = 0; k < 48000 * 60 / 512; ++k)
    {
        silence.clear();
        signals::process (rig.processor, silence);
    }
    EXPECT_LT (rig.processor.loudnessMatch.inputMeanSquare, 1.0e-8f);
    EXPECT_EQ (rig.processor.loudnessMatch.loudnessOffsetDb, 0.0f);
    EXPECT_EQ (rig.processor.loudnessMatch.loudnessGain.getCurrentValue(), 1.0f);
}

TEST (LoudnessMatch, OffNeverScalesTheSignal)
{
    LoudnessRig rig (48000.0, 0.0f, false);
    auto input = noise (2, 48000 * 5, 0.3f, 4);
    auto output = input;
    renderInBlocks (output, 480, [&] (auto& view) { signals::process (rig.processor, view); });
    for (int i = 0; i < output.getNumSamples(); i += 97)
        ASSERT_EQ (output.getSample (0, i), input.getSample (0, i));
    EXPECT_EQ (rig.processor.loudnessMatch.loudnessOffsetDb, 0.0f);
}

TEST (LoudnessMatch, PreparationKeepsTheOffsetAndRampsBackToIt)
{
    LoudnessRig rig (48000.0, 6.02f);
    rig.run (5.0, 512, [] (double) {});
    const float offset = rig.processor.loudnessMatch.loudnessOffsetDb;
    const float meanIn = rig.processor.loudnessMatch.inputMeanSquare;
    ASSERT_LT (offset, -1.0f);

    rig.processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (rig.processor.loudnessMatch.loudnessOffsetDb, offset);
    EXPECT_EQ (rig.processor.loudnessMatch.inputMeanSquare, meanIn);
    EXPECT_EQ (rig.processor.loudnessMatch.loudnessGain.getCurrentValue(), 1.0f);
    EXPECT_FALSE (rig.processor.loudnessMatch.loudnessGain.isSmoothing());

    // The next active block sets a new target; from the block after it a 100 ms ramp
    // runs from 1.
    rig.run (2.0 * 512.0 / 48000.0, 512, [] (double) {});
    EXPECT_TRUE (rig.processor.loudnessMatch.loudnessGain.isSmoothing());
    EXPECT_LT (rig.processor.loudnessMatch.loudnessGain.getCurrentValue(), 1.0f);
    EXPECT_GT (rig.processor.loudnessMatch.loudnessGain.getCurrentValue(),
               rig.processor.loudnessMatch.loudnessGain.getTargetValue());
}

TEST (LoudnessMatch, AutoGainAloneLeavesTheLoudnessStateAlone)
{
    VelmoraRurezazaProcessor p;
    neutralise (p);
    setParam (p, Params::autogain, 1.0f);
    const float gains[] = { 6.0f, 6.0f, 0.0f, -3.0f };
    for (int b = 0; b < 4; ++b)
    {
        setBand (p, b, Params::bandEnabled, 1.0f);
        setBand (p, b, Params::bandGain, gains[b]);
    }
    signals::prepare (p, 48000.0, 512);
    auto b = noise (2, 4800, 0.3f, 6);
    renderInBlocks (b, 480, [&] (auto& view) { signals::process (p, view); });
    EXPECT_NEAR (p.eqEngine.getOutputGain().getTargetValue(), juce::Decibels::decibelsToGain (-1.62f), 1.0e-5f);
    EXPECT_EQ (p.loudnessMatch.loudnessOffsetDb, 0.0f);
    EXPECT_EQ (p.loudnessMatch.loudnessGain.getTargetValue(), 1.0f);
}
