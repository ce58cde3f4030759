#include "analysis/SpectrumAnalyser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace
{
constexpr int runLength = SpectrumAnalyser::fftSize;
const juce::Rectangle<float> graph { 24.0f, 94.0f, 1052.0f, 254.0f };

// Full-scale sine whose frequency sits exactly on FFT bin `bin`.
juce::AudioBuffer<float> binSine (int bin, int numSamples, float amplitude = 1.0f, int numChannels = 1)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i,
                              amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * bin * i / runLength));

    return buffer;
}

juce::AudioBuffer<float> silence (int numSamples, int numChannels = 2)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    buffer.clear();
    return buffer;
}

std::vector<juce::Point<float>> pointsOf (const juce::Path& path)
{
    std::vector<juce::Point<float>> points;
    juce::Path::Iterator it (path);

    while (it.next())
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            points.emplace_back (it.x1, it.y1);

    return points;
}

float pointYOfBin (const juce::Path& path, int bin)
{
    return pointsOf (path)[(size_t) bin - 1].y;
}
} // namespace

TEST (SpectrumAnalyser, SilenceLiesOnTheBottomEdge)
{
    SpectrumAnalyser analyser;
    analyser.pushBlock (silence (runLength));

    juce::Path path;
    ASSERT_TRUE (analyser.createPath (path, graph, 0.0f));

    const auto points = pointsOf (path);
    ASSERT_EQ (points.size(), 2047u);
    EXPECT_FLOAT_EQ (points.front().x, 24.0f);
    EXPECT_NEAR (points.back().x, 24.0f + 1052.0f * 0.99994f, 0.01f);

    for (const auto& p : points)
        ASSERT_FLOAT_EQ (p.y, 348.0f);

    for (int k = 1; k < SpectrumAnalyser::numBins; ++k)
        ASSERT_EQ (analyser.magnitudes[(size_t) k], 0.0f) << "bin " << k;
}

TEST (SpectrumAnalyser, BinCentredSineReadsMinusSixDecibels)
{
    SpectrumAnalyser analyser;
    analyser.pushBlock (binSine (1000, runLength));

    juce::Path path;
    ASSERT_TRUE (analyser.createPath (path, graph, 0.0f));

    EXPECT_NEAR (analyser.magnitudes[1000], 0.5f, 0.001f);
    EXPECT_NEAR (pointYOfBin (path, 1000), 94.0f + 254.0f * 6.02f / 96.0f, 0.1f);

    // Far from the tone the Blackman-Harris sidelobes stay below -90 dB.
    EXPECT_LT (analyser.magnitudes[500], 3.2e-5f);
    EXPECT_LT (analyser.magnitudes[1500], 3.2e-5f);
}

TEST (SpectrumAnalyser, ChannelsAreAveraged)
{
    struct Case
    {
        const char* name;
        float left, right; // amplitudes of the bin-centred sine per channel
        int numChannels;
        float expected;
    };

    const Case cases[] = {
        { "mono feeds its channel unchanged", 1.0f, 0.0f, 1, 0.5f },
        { "stereo in phase", 1.0f, 1.0f, 2, 0.5f },
        { "one channel of two is halved", 1.0f, 0.0f, 2, 0.25f },
        { "out of phase cancels", 1.0f, -1.0f, 2, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto buffer = binSine (300, runLength, 1.0f, c.numChannels);
        buffer.applyGain (0, 0, runLength, c.left);

        if (c.numChannels == 2)
            buffer.applyGain (1, 0, runLength, c.right);

        SpectrumAnalyser analyser;
        analyser.pushBlock (buffer);
        juce::Path path;
        ASSERT_TRUE (analyser.createPath (path, graph, 0.0f));
        EXPECT_NEAR (analyser.magnitudes[300], c.expected, 0.001f);
    }
}

TEST (SpectrumAnalyser, RunsAreHandedOverWhole)
{
    SpectrumAnalyser analyser;
    juce::Path path;

    // 1000 + 1000 + 1000 + 1095 = 4095 samples: one short of a run.
    for (int size : { 1000, 1000, 1000, 1095 })
        analyser.pushBlock (binSine (200, size));

    EXPECT_FALSE (analyser.createPath (path, graph, 0.0f));
    EXPECT_TRUE (path.isEmpty());

    analyser.pushBlock (silence (1));
    EXPECT_TRUE (analyser.createPath (path, graph, 0.0f));

    // Nothing new since: the second call reports no change and leaves the outline.
    const auto before = pointsOf (path);
    EXPECT_FALSE (analyser.createPath (path, graph, 0.0f));
    EXPECT_EQ (pointsOf (path), before);

    // A buffer without channels still counts its samples, as zeros.
    analyser.pushBlock (juce::AudioBuffer<float> (0, runLength));
    ASSERT_TRUE (analyser.createPath (path, graph, 0.0f));
    EXPECT_EQ (analyser.magnitudes[200], 0.0f);
}

TEST (SpectrumAnalyser, RunCompletedWhileOneWaitsIsDropped)
{
    SpectrumAnalyser analyser;
    juce::Path path;

    // Silence first, then a tone, both in a single block, before anyone analyses.
    juce::AudioBuffer<float> both (1, 2 * runLength);
    both.clear();
    both.copyFrom (0, runLength, binSine (700, runLength), 0, 0, runLength);
    analyser.pushBlock (both);

    ASSERT_TRUE (analyser.createPath (path, graph, 0.0f));
    EXPECT_EQ (analyser.magnitudes[700], 0.0f) << "the first (silent) run is the one analysed";
    EXPECT_FALSE (analyser.createPath (path, graph, 0.0f)) << "the tone run was dropped";

    // Collection simply carries on with the next run.
    analyser.pushBlock (binSine (700, runLength));
    ASSERT_TRUE (analyser.createPath (path, graph, 0.0f));
    EXPECT_NEAR (analyser.magnitudes[700], 0.5f, 0.001f);
}

TEST (SpectrumAnalyser, DegenerateAreasCollapseTheOutline)
{
    struct Case
    {
        const char* name;
        juce::Rectangle<float> area;
    };

    const Case cases[] = {
        { "zero width", { 10.0f, 20.0f, 0.0f, 100.0f } },
        { "zero height", { 10.0f, 20.0f, 300.0f, 0.0f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SpectrumAnalyser analyser;
        analyser.pushBlock (binSine (100, runLength));
        juce::Path path;
        ASSERT_TRUE (analyser.createPath (path, c.area, 0.0f));

        for (const auto& p : pointsOf (path))
        {
            if (c.area.getWidth() == 0.0f)
                ASSERT_EQ (p.x, 10.0f);
            else
                ASSERT_EQ (p.y, 20.0f);
        }
    }
}

TEST (SpectrumAnalyser, NonFiniteInputNeverReachesTheOutline)
{
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        SpectrumAnalyser analyser;
        auto buffer = binSine (400, runLength, 1.0f, 2);
        buffer.setSample (1, 1234, bad);
        analyser.pushBlock (buffer);

        juce::Path path;
        ASSERT_TRUE (analyser.createPath (path, graph, 0.0f));

        for (const auto& p : pointsOf (path))
            ASSERT_TRUE (std::isfinite (p.x) && std::isfinite (p.y));

        for (int k = 1; k < SpectrumAnalyser::numBins; ++k)
            ASSERT_TRUE (std::isfinite (analyser.magnitudes[(size_t) k])) << "bin " << k;

        // The next clean run is shown normally again.
        analyser.pushBlock (binSine (400, runLength));
        ASSERT_TRUE (analyser.createPath (path, graph, 0.0f));
        EXPECT_NEAR (analyser.magnitudes[400], 0.5f, 0.001f);
    }
}

TEST (SpectrumAnalyser, HandOverNeverTearsARunAcrossThreads)
{
    // The audio side alternates whole runs of two different tones in odd-sized
    // blocks; every frame the message side analyses must hold exactly one of them.
    SpectrumAnalyser analyser;
    const auto toneA = binSine (100, runLength);
    const auto toneB = binSine (300, runLength);
    std::atomic<bool> running { true };

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> block (1, 509);
            int position = 0, run = 0;

            while (running.load())
            {
                for (int i = 0; i < block.getNumSamples(); ++i)
                {
                    block.setSample (0, i, (run % 2 == 0 ? toneA : toneB).getSample (0, position));

                    if (++position == runLength)
                    {
                        position = 0;
                        ++run;
                    }
                }

                analyser.pushBlock (block);
            }
        });

    juce::Path path;
    int frames = 0;
    const auto deadline = juce::Time::getMillisecondCounter() + 1000;

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        if (!analyser.createPath (path, graph, 0.0f))
            continue;

        ++frames;
        const float a = analyser.magnitudes[100], b = analyser.magnitudes[300];
        const bool onlyA = a > 0.499f && b < 1.0e-4f;
        const bool onlyB = b > 0.499f && a < 1.0e-4f;
        ASSERT_TRUE (onlyA || onlyB) << "frame " << frames << ": " << a << ", " << b;
    }

    running.store (false);
    audio.join();
    EXPECT_GT (frames, 10);
}
