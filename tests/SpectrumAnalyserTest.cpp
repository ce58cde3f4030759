#include "analysis/SpectrumAnalyser.h"
#include "editor/SpectrumOutline.h"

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

// Where frequency `hz` lies across `graph`: 10 Hz at the left edge, 30 kHz at the right,
// on a natural-log axis (the band nodes' axis).
float xOfFrequency (double hz)
{
    return (float) (graph.getX() + graph.getWidth() * std::log (hz / 10.0) / std::log (3000.0));
}

juce::Point<float> highestPoint (const juce::Path& path)
{
    juce::Point<float> highest { 0.0f, 1.0e9f };

    for (const auto& p : pointsOf (path))
        if (p.y < highest.y)
            highest = p;

    return highest;
}
} // namespace

TEST (SpectrumAnalyser, SilenceLiesOnTheBottomEdge)
{
    SpectrumAnalyser analyser;
    analyser.pushBlock (silence (runLength));

    juce::Path path;
    ASSERT_TRUE (SpectrumOutline::createPath (analyser, path, graph));

    const auto points = pointsOf (path);
    ASSERT_FALSE (points.empty());

    for (const auto& p : points)
        ASSERT_FLOAT_EQ (p.y, 348.0f);

    for (int k = 1; k < SpectrumAnalyser::numBins; ++k)
        ASSERT_EQ (analyser.magnitudes[(size_t) k], 0.0f) << "bin " << k;
}

TEST (SpectrumAnalyser, OutlineLiesOnTheNodesFrequencyAxis)
{
    // Bin k is drawn at k * rate / 4096 Hz; bins below 10 Hz and above 30 kHz are left out.
    // The signal, a step of one sample in the middle of the run, has a spectrum that rises
    // towards the Nyquist frequency: a bin beyond the last one drawn would be the loudest
    // of the last column.
    struct Case
    {
        double sampleRate, firstHz, lastHz;
    };

    const Case cases[] = {
        { 44100.0, 44100.0 / 4096.0, 2047.0 * 44100.0 / 4096.0 },    // bins 1 ... 2047
        { 96000.0, 96000.0 / 4096.0, 30000.0 },                      // bins 1 ... 1280
        { 192000.0, 192000.0 / 4096.0, 30000.0 },                    // bins 1 ... 640
        { 8000.0, 6.0 * 8000.0 / 4096.0, 2047.0 * 8000.0 / 4096.0 }, // bins 6 ... 2047
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        SpectrumAnalyser analyser;
        analyser.sampleRate = c.sampleRate;
        auto step = silence (runLength, 1);
        step.setSample (0, runLength / 2, 1.0f);
        step.setSample (0, runLength / 2 + 1, -1.0f);
        analyser.pushBlock (step);

        juce::Path path;
        ASSERT_TRUE (SpectrumOutline::createPath (analyser, path, graph));
        const auto points = pointsOf (path);
        ASSERT_FALSE (points.empty());
        EXPECT_NEAR (points.front().x, xOfFrequency (c.firstHz), 0.01f);
        EXPECT_LE (points.back().x, xOfFrequency (c.lastHz) + 0.01f);
        EXPECT_EQ (std::floor (points.back().x), std::floor (xOfFrequency (c.lastHz)));

        // At most one point per pixel column.
        for (size_t i = 1; i < points.size(); ++i)
            ASSERT_GT (std::floor (points[i].x), std::floor (points[i - 1].x)) << "point " << i;
    }
}

TEST (SpectrumAnalyser, BinCentredSineReadsMinusSixDecibels)
{
    SpectrumAnalyser analyser;
    analyser.pushBlock (binSine (1000, runLength));

    juce::Path path;
    ASSERT_TRUE (SpectrumOutline::createPath (analyser, path, graph));

    EXPECT_NEAR (analyser.magnitudes[1000], 0.5f, 0.001f);
    const auto peak = highestPoint (path);
    EXPECT_NEAR (peak.x, xOfFrequency (1000.0 * 44100.0 / 4096.0), 0.01f);
    EXPECT_NEAR (peak.y, 94.0f + 254.0f * 6.02f / 96.0f, 0.1f);

    // Far from the tone the Blackman-Harris sidelobes stay below -90 dB.
    EXPECT_LT (analyser.magnitudes[500], 3.2e-5f);
    EXPECT_LT (analyser.magnitudes[1500], 3.2e-5f);
}

TEST (SpectrumAnalyser, EachColumnShowsItsLoudestBin)
{
    // At 44.1 kHz bins 1496 ... 1504 share the column at x = 994, bins 1505 ... 1515 the one
    // at x = 995. In the first the louder tone is the later bin, in the second the earlier.
    auto buffer = binSine (1496, runLength, 0.25f);
    buffer.addFrom (0, 0, binSine (1502, runLength), 0, 0, runLength);
    buffer.addFrom (0, 0, binSine (1506, runLength), 0, 0, runLength);
    buffer.addFrom (0, 0, binSine (1513, runLength, 0.25f), 0, 0, runLength);

    // A quiet, seeded noise floor gives every other column something to choose from.
    juce::Random random (99);

    for (int i = 0; i < runLength; ++i)
        buffer.addSample (0, i, 1.0e-3f * (random.nextFloat() * 2.0f - 1.0f));

    SpectrumAnalyser analyser;
    analyser.pushBlock (buffer);
    juce::Path path;
    ASSERT_TRUE (SpectrumOutline::createPath (analyser, path, graph));

    const auto points = pointsOf (path);
    const auto pointInColumn = [&] (int column)
    {
        for (const auto& p : points)
            if ((int) std::floor (p.x) == column)
                return p;

        return juce::Point<float> { -1.0f, -1.0f };
    };

    const float minusSixDb = 94.0f + 254.0f * 6.02f / 96.0f;

    for (const auto& [column, loudBin] : { std::pair { 994, 1502 }, std::pair { 995, 1506 } })
    {
        SCOPED_TRACE (column);
        const auto p = pointInColumn (column);
        EXPECT_NEAR (p.x, xOfFrequency (loudBin * 44100.0 / 4096.0), 0.01f);
        EXPECT_NEAR (p.y, minusSixDb, 0.1f);
    }

    // Everywhere: a column's point is as high as its loudest bin, and no higher.
    for (const auto& p : points)
    {
        float loudest = 0.0f;

        for (int k = 1; k < SpectrumAnalyser::numBins; ++k)
            if ((int) std::floor (xOfFrequency (k * 44100.0 / 4096.0)) == (int) std::floor (p.x))
                loudest = std::max (loudest, analyser.magnitudes[(size_t) k]);

        const float level = loudest > 0.0f ? std::max (20.0f * std::log10 (loudest), -96.0f) + 96.0f : 0.0f;
        const float expectedY = 348.0f - 254.0f * level / 96.0f;
        ASSERT_NEAR (p.y, expectedY, 0.05f) << "at x " << p.x;
    }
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
        ASSERT_TRUE (SpectrumOutline::createPath (analyser, path, graph));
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

    EXPECT_FALSE (SpectrumOutline::createPath (analyser, path, graph));
    EXPECT_TRUE (path.isEmpty());

    analyser.pushBlock (silence (1));
    EXPECT_TRUE (SpectrumOutline::createPath (analyser, path, graph));

    // Nothing new since: the second call reports no change and leaves the outline.
    const auto before = pointsOf (path);
    EXPECT_FALSE (SpectrumOutline::createPath (analyser, path, graph));
    EXPECT_EQ (pointsOf (path), before);

    // A buffer without channels still counts its samples, as zeros.
    analyser.pushBlock (juce::AudioBuffer<float> (0, runLength));
    ASSERT_TRUE (SpectrumOutline::createPath (analyser, path, graph));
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

    ASSERT_TRUE (SpectrumOutline::createPath (analyser, path, graph));
    EXPECT_EQ (analyser.magnitudes[700], 0.0f) << "the first (silent) run is the one analysed";
    EXPECT_FALSE (SpectrumOutline::createPath (analyser, path, graph)) << "the tone run was dropped";

    // Collection simply carries on with the next run.
    analyser.pushBlock (binSine (700, runLength));
    ASSERT_TRUE (SpectrumOutline::createPath (analyser, path, graph));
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
        ASSERT_TRUE (SpectrumOutline::createPath (analyser, path, c.area));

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
        ASSERT_TRUE (SpectrumOutline::createPath (analyser, path, graph));

        for (const auto& p : pointsOf (path))
            ASSERT_TRUE (std::isfinite (p.x) && std::isfinite (p.y));

        for (int k = 1; k < SpectrumAnalyser::numBins; ++k)
            ASSERT_TRUE (std::isfinite (analyser.magnitudes[(size_t) k])) << "bin " << k;

        // The next clean run is shown normally again.
        analyser.pushBlock (binSine (400, runLength));
        ASSERT_TRUE (SpectrumOutline::createPath (analyser, path, graph));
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
        if (!SpectrumOutline::createPath (analyser, path, graph))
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
