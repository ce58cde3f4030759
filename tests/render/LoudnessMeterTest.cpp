#include "render/LoudnessMeter.h"

#include <gtest/gtest.h>

namespace
{
struct Segment
{
    double seconds, dbfs;
};

// A stereo 1 kHz sine, both channels alike, through a sequence of levels (dBFS peak per
// channel), measured in 4800-frame blocks.
LoudnessFigures measure (std::initializer_list<Segment> segments, double frequency = 1000.0, double phase = 0.0,
                         double rate = 48000.0)
{
    LoudnessMeter meter (2, rate);
    juce::AudioBuffer<float> block (2, 4800);
    juce::int64 t = 0;

    for (const auto& s : segments)
    {
        const auto amplitude = std::isinf (s.dbfs) ? 0.0 : std::pow (10.0, s.dbfs / 20.0);

        for (auto left = (juce::int64) std::llround (s.seconds * rate); left > 0;)
        {
            const int n = (int) std::min<juce::int64> (left, block.getNumSamples());

            for (int i = 0; i < n; ++i, ++t)
            {
                const auto v =
                    (float) (amplitude *
                             std::sin (juce::MathConstants<double>::twoPi * frequency * (double) t / rate + phase));
                block.setSample (0, i, v);
                block.setSample (1, i, v);
            }

            meter.add (block, n);
            left -= n;
        }
    }

    return meter.getFigures();
}
} // namespace

// The EBU's own test signals for loudness meters (Tech 3341 and 3342), generated here.
TEST (LoudnessMeter, ReadsTheEbuTestSignals)
{
    struct Expectation
    {
        const char* name;
        LoudnessFigures figures;
        std::optional<double> integrated; // LUFS, within 0.1
        std::optional<double> range;
    };

    const Expectation cases[] = {
        { "3341-1: -23 dBFS", measure ({ { 20.0, -23.0 } }), -23.0, std::nullopt },
        { "3341-2: -33 dBFS", measure ({ { 20.0, -33.0 } }), -33.0, std::nullopt },
        { "3341-3: relative gate", measure ({ { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 } }), -23.0,
          std::nullopt },
        { "3341-4: both gates",
          measure ({ { 10.0, -72.0 }, { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 }, { 10.0, -72.0 } }), -23.0,
          std::nullopt },
        { "3341-5: level steps", measure ({ { 20.0, -26.0 }, { 20.1, -20.0 }, { 20.0, -26.0 } }), -23.0, std::nullopt },
        { "3342-1: range 10 LU", measure ({ { 20.0, -20.0 }, { 20.0, -30.0 } }), std::nullopt, 10.0 },
        { "3342-2: range 5 LU", measure ({ { 20.0, -20.0 }, { 20.0, -15.0 } }), std::nullopt, 5.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (c.figures.integratedLufs.has_value());

        if (c.integrated)
        {
            EXPECT_NEAR (*c.figures.integratedLufs, *c.integrated, 0.1);
        }

        if (c.range)
        {
            ASSERT_TRUE (c.figures.rangeLu.has_value());
            EXPECT_NEAR (*c.figures.rangeLu, *c.range, 1.0);
        }
    }
}

TEST (LoudnessMeter, TruePeakFindsThePeakBetweenSamples)
{
    // A quarter-rate sine at 45 degrees is sampled at 0.707 of its peak only: the sample
    // peak reads 3 dB low, the true peak reads the peak.
    const auto f = measure ({ { 5.0, -6.0206 } }, 12000.0, juce::MathConstants<double>::pi / 4.0);
    ASSERT_TRUE (f.samplePeakDbfs && f.truePeakDbtp);
    EXPECT_NEAR (*f.samplePeakDbfs, -9.03, 0.05);
    EXPECT_NEAR (*f.truePeakDbtp, -6.02, 0.3);
}

TEST (LoudnessMeter, SilenceHasNoLoudnessRangeOrPeak)
{
    const auto f = measure ({ { 5.0, -std::numeric_limits<double>::infinity() } });
    EXPECT_FALSE (f.integratedLufs.has_value());
    EXPECT_FALSE (f.rangeLu.has_value());
    EXPECT_FALSE (f.samplePeakDbfs.has_value());
    EXPECT_FALSE (f.truePeakDbtp.has_value());
}
