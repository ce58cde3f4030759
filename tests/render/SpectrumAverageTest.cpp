#include "render/SpectrumAverage.h"
#include "analysis/MaskingAssistant.h"
#include "editor/SpectrumOutline.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
constexpr int runLength = SpectrumAnalyser::fftSize;

juce::AudioBuffer<float> sineAtBin (int numFrames, int bin, float amplitude)
{
    juce::AudioBuffer<float> b (2, numFrames);

    for (int i = 0; i < numFrames; ++i)
    {
        const auto v = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * bin * (double) i / runLength);
        b.setSample (0, i, v);
        b.setSample (1, i, v);
    }

    return b;
}
} // namespace

TEST (SpectrumAverage, OneRunReadsExactlyAsTheLiveAnalyser)
{
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    juce::AudioBuffer<float> noise (2, runLength);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < runLength; ++i)
            noise.setSample (ch, i, dist (rng));

    SpectrumAnalyser live;
    live.pushBlock (noise);
    juce::Path path;
    ASSERT_TRUE (SpectrumOutline::createPath (live, path, { 0.0f, 0.0f, 100.0f, 100.0f }));

    SpectrumAverage average;
    average.add (noise, runLength);
    SpectrumAnalyser averaged;
    average.writeTo (averaged, 44100.0);

    for (int k = 1; k < SpectrumAnalyser::numBins; ++k)
        ASSERT_FLOAT_EQ (averaged.magnitudes[(size_t) k], live.magnitudes[(size_t) k]) << "bin " << k;
}

TEST (SpectrumAverage, AveragesPowerOverWholeRunsOnly)
{
    // A full-scale sine on bin 100 reads 0.5 in one run; with a silent run beside it the
    // mean power halves, so the magnitude is 0.5 / sqrt 2. The 1000 frames after the last
    // whole run are left out, loud as they are.
    auto audio = sineAtBin (2 * runLength, 100, 1.0f);
    audio.clear (runLength, runLength);

    SpectrumAverage average;
    average.add (audio, 2 * runLength);
    average.add (sineAtBin (1000, 300, 1.0f), 1000);

    EXPECT_EQ (average.getNumRuns(), 2);
    SpectrumAnalyser averaged;
    average.writeTo (averaged, 48000.0);
    EXPECT_NEAR (averaged.magnitudes[100], 0.5f / std::sqrt (2.0f), 0.01f);
    EXPECT_LT (averaged.magnitudes[300], 1.0e-6f);
}

TEST (SpectrumAverage, AdviceFollowsTheWholeFile)
{
    // Low-mid energy in one run of ten still shows in the average: a 280 Hz-ish sine at
    // full scale is far above the -48 dB line even at a tenth of the power.
    const int lowMidBin = 24; // 281 Hz at 48 kHz
    auto audio = sineAtBin (10 * runLength, lowMidBin, 1.0f);
    audio.clear (runLength, 9 * runLength);

    SpectrumAverage average;
    average.add (audio, audio.getNumSamples());
    EXPECT_EQ (average.advice (48000.0), "Low-mid buildup: try -2 dB around 280 Hz.");

    SpectrumAverage silence;
    audio.clear();
    silence.add (audio, audio.getNumSamples());
    EXPECT_EQ (silence.advice (48000.0), "No dominant orchestral masking issue detected.");
}
