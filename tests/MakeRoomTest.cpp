// "Make room": the first free band as a 3 dB Bell at the worst collision, as wide as the
// region, in one undo step; with a key connected, a band that ducks on the key instead.

#include "plugin/MakeRoom.h"
#include "tests/support/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
float plain (VelmoraRurezazaProcessor& p, int band, Params::BandField field)
{
    return p.apvts.getRawParameterValue (Params::bandId (band, field))->load();
}

float plain (VelmoraRurezazaProcessor& p, int band, Params::LaterBandField field)
{
    return p.apvts.getRawParameterValue (Params::bandId (band, field))->load();
}

// 2.24 to 3.55 kHz, worst at 2.8 kHz, the other track at -20 dB there.
TrackComparison::Region collision()
{
    TrackComparison::Region r;
    r.fromHz = 2239.0;
    r.toHz = 3548.0;
    r.worstCentreHz = 2800.0;
    r.thisDb = -22.0f;
    r.otherDb = -20.0f;
    r.cutDb = 4;
    return r;
}
} // namespace

TEST (MakeRoom, AddsABellAtTheWorstCollisionAsOneUndoStep)
{
    for (const bool keyConnected : { false, true })
    {
        SCOPED_TRACE (keyConnected ? "key connected" : "no key");
        VelmoraRurezazaProcessor p;
        testing_support::setParam (p, Params::bandId (4, Params::bandDynamic), 1.0f); // band 5, off, left dynamic
        testing_support::setParam (p, Params::bandId (4, Params::bandGain), 5.0f);
        const auto region = collision();

        // Bands 1 to 4 are on by default: band 5 is the first free one.
        const int band = MakeRoom::apply (p, region, keyConnected);
        ASSERT_EQ (band, 4);
        EXPECT_EQ (plain (p, band, Params::bandEnabled), 1.0f);
        EXPECT_EQ (plain (p, band, Params::bandType), (float) Params::bell);
        EXPECT_NEAR (plain (p, band, Params::bandFrequency), 2800.0f, 1.0f);
        EXPECT_NEAR (plain (p, band, Params::bandQ), (float) region.q(), 0.01f);
        EXPECT_NEAR (region.q(), std::sqrt (2239.0 * 3548.0) / (3548.0 - 2239.0), 1.0e-9);
        EXPECT_EQ (plain (p, band, Params::bandDynamic), keyConnected ? 1.0f : 0.0f);
        EXPECT_EQ (plain (p, band, Params::bandSidechain), keyConnected ? 1.0f : 0.0f);
        EXPECT_NEAR (plain (p, band, Params::bandGain), keyConnected ? 0.0f : -3.0f, 1.0e-4f);

        if (keyConnected)
        {
            EXPECT_NEAR (plain (p, band, Params::bandRange), -3.0f, 1.0e-4f);
            EXPECT_NEAR (plain (p, band, Params::bandThreshold), -26.0f, 1.0e-4f);
        }

        // One step takes it all back.
        ASSERT_TRUE (p.history.undo());
        EXPECT_EQ (plain (p, band, Params::bandEnabled), 0.0f);
        EXPECT_NEAR (plain (p, band, Params::bandGain), 5.0f, 1.0e-4f);
        EXPECT_EQ (plain (p, band, Params::bandDynamic), 1.0f);
        EXPECT_FALSE (p.history.canUndo());
    }
}

// Every band on: nothing changes and no step is made. A region wider than Q 0.1 allows
// gets the widest Bell.
TEST (MakeRoom, NeedsAFreeBandAndKeepsQInRange)
{
    VelmoraRurezazaProcessor p;

    for (int b = 0; b < Params::numBands; ++b)
        testing_support::setParam (p, Params::bandId (b, Params::bandEnabled), 1.0f);

    EXPECT_EQ (MakeRoom::apply (p, collision(), false), -1);
    EXPECT_FALSE (p.history.canUndo());

    testing_support::setParam (p, Params::bandId (11, Params::bandEnabled), 0.0f);
    auto wide = collision();
    wide.fromHz = 25.0;
    wide.toHz = 16000.0;
    EXPECT_EQ (MakeRoom::apply (p, wide, false), 11);
    EXPECT_NEAR (plain (p, 11, Params::bandQ), 0.1f, 1.0e-4f);
}
