/*
 * Tests the comparison of two tracks' spectra, which finds third-octave regions where both tracks
 * are strong and close in level, and says which track to cut and by how many dB. It also tests the
 * advice text made from those regions and the frequency formatting. spectrumOf builds a synthetic
 * spectrum with chosen bands at chosen levels, so each case sets up a known collision, or none,
 * and checks each region's edges, the track to cut and the cut.
 */
#include "analysis/TrackComparison.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using TrackComparison::Region;
using TrackComparison::Track;

// The dash put between the two frequencies of a range in advice text, given as UTF-8 bytes.
const juce::String dash = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x93"));

struct Level
{
    double centreHz; // nominal third-octave centre
    // Level in dB the band is raised to; the bins get a magnitude of 10^(db/20).
    float db;
};

// A quiet floor (-90 dB, never strong) with the listed third-octave bands raised to their
// level: every bin that reaches into the band (ISO: exact centre 1000 * 10^(n/10), edges
// 10^(1/20) either side), so that the band reads exactly that level.
SpectrumMagnitudes spectrumOf (double sampleRate, std::initializer_list<Level> levels)
{
    SpectrumMagnitudes m;
    // -90 dB is a magnitude of 10^-4.5, about 3.2e-5.
    m.fill (std::pow (10.0f, -90.0f / 20.0f));
    // Bin 0 stays silent.
    m[0] = 0.0f;

    for (const auto& l : levels)
    {
        // Rounds the nominal centre to a tenth of a decade. For 3150 Hz, log10(3.15) ≈ 0.498,
        // times 10 is 4.98, rounded to 5, giving the exact centre 1000 · 10^0.5 ≈ 3162.3 Hz.
        const double centre = 1000.0 * std::pow (10.0, std::round (10.0 * std::log10 (l.centreHz / 1000.0)) / 10.0);
        const double edge = std::pow (10.0, 1.0 / 20.0);
        // Bin k spans k · binHz to (k + 1) · binHz.
        const double binHz = sampleRate / SpectrumAnalyser::fftSize;

        for (int k = 1; k < SpectrumAnalyser::numBins; ++k)
        {
            // A bin is raised if its span overlaps the band at all, so the band's edge bins count
            // fully.
            if ((k + 1) * binHz > centre / edge && k * binHz < centre * edge)
                m[(size_t) k] = std::pow (10.0f, l.db / 20.0f);
        }
    }

    return m;
}

struct Expected
{
    // Nominal centres of the lowest and highest bands in the region.
    double firstCentreHz, lastCentreHz;
    Track cut;
    // The expected cut, in whole dB.
    int cutDb;
};

struct Case
{
    const char* name;
    double thisRate;
    std::initializer_list<Level> thisLevels;
    double otherRate;
    std::initializer_list<Level> otherLevels;
    // Regions in the order compare must return them.
    std::vector<Expected> regions;
};

// Nominal and exact centres differ by under 1.5 %; a band edge sits 12 % from its centre.
void expectEdgesOf (const Region& region, const Expected& expected)
{
    // 10^(1/20) ≈ 1.122, the 12 % half band. fromHz is checked against the first centre divided by
    // it, and toHz against the last centre times it, each within 2 %.
    const double halfBand = std::pow (10.0, 1.0 / 20.0);
    EXPECT_NEAR (region.fromHz / (expected.firstCentreHz / halfBand), 1.0, 0.02);
    EXPECT_NEAR (region.toHz / (expected.lastCentreHz * halfBand), 1.0, 0.02);
}
} // namespace

TEST (TrackComparison, FindsCollisionsAndWhichTrackToCut)
{
    // In the last case, the lower rate is 32000 Hz with a Nyquist of 16000 Hz; the 16000 Hz band's
    // upper edge, near 17.9 kHz, lies above it, so only 12500 Hz is compared. In the merge case,
    // 2500 and 3150 Hz are neighbours and form one region, while 250 Hz stays apart and its
    // smaller cut, 5, comes after 6.
    const Case cases[] = {
        { "2 dB apart in the other's loudest band, a side band of this one: cut this track",
          44100.0,
          { { 200, -12 }, { 3150, -30 } },
          44100.0,
          { { 3150, -28 } },
          { { 3150, 3150, Track::thisTrack, 4 } } },
        { "7 dB apart does not collide", 44100.0, { { 3150, -30 } }, 44100.0, { { 3150, -37 } }, {} },
        { "5.5 dB apart collides; the smallest cut is 1 dB",
          44100.0,
          { { 100, -20 }, { 3150, -31 } },
          44100.0,
          { { 3150, -25.5f } },
          { { 3150, 3150, Track::thisTrack, 1 } } },
        { "more than 12 dB under the other's loudest band is not strong there",
          44100.0,
          { { 3150, -30 } },
          44100.0,
          { { 2500, -18 }, { 3150, -33 } },
          {} },
        { "19 dB under a bass line, 5 octaves down, is still strong",
          44100.0,
          { { 3150, -30 } },
          44100.0,
          { { 100, -15 }, { 3150, -34 } },
          { { 3150, 3150, Track::otherTrack, 2 } } },
        { "both quieter than the floor", 44100.0, { { 3150, -85 } }, 44100.0, { { 3150, -84 } }, {} },
        { "the region matters less to the other track: cut it",
          44100.0,
          { { 3150, -30 } },
          44100.0,
          { { 2000, -15 }, { 3150, -25 } },
          { { 3150, 3150, Track::otherTrack, 11 } } },
        { "adjacent bands merge; separate ones stay apart, the larger cut first",
          48000.0,
          { { 250, -30 }, { 2500, -33 }, { 3150, -31 } },
          48000.0,
          { { 250, -31 }, { 2500, -30 }, { 3150, -31 } },
          { { 2500, 3150, Track::thisTrack, 6 }, { 250, 250, Track::otherTrack, 5 } } },
        { "different sample rates",
          44100.0,
          { { 3150, -30 } },
          96000.0,
          { { 3150, -33 } },
          { { 3150, 3150, Track::thisTrack, 9 } } },
        { "a band above half the lower rate is left out",
          48000.0,
          { { 12500, -30 }, { 16000, -30 } },
          32000.0,
          { { 12500, -30 }, { 16000, -30 } },
          { { 12500, 12500, Track::thisTrack, 6 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each spectrum is built at its own rate, so the same band lands on different bins.
        const auto thisMagnitudes = spectrumOf (c.thisRate, c.thisLevels);
        const auto otherMagnitudes = spectrumOf (c.otherRate, c.otherLevels);
        const auto regions =
            TrackComparison::compare ({ thisMagnitudes, c.thisRate }, { otherMagnitudes, c.otherRate });

        ASSERT_EQ (regions.size(), c.regions.size());

        // Only the edges, the track to cut and the cut are checked here.
        for (size_t i = 0; i < regions.size(); ++i)
        {
            expectEdgesOf (regions[i], c.regions[i]);
            EXPECT_EQ (regions[i].cut, c.regions[i].cut);
            EXPECT_EQ (regions[i].cutDb, c.regions[i].cutDb);
        }
    }
}

TEST (TrackComparison, RegionNamesItsWorstBandAndAMatchingWidth)
{
    // The other track leads at 2.5 kHz by 1 dB and trails at 3.15 kHz by 4: opening the gap
    // at 2.5 kHz takes the larger cut of this track.
    const auto thisMagnitudes = spectrumOf (48000.0, { { 2500, -31 }, { 3150, -30 } });
    const auto otherMagnitudes = spectrumOf (48000.0, { { 2500, -30 }, { 3150, -34 } });
    const auto regions = TrackComparison::compare ({ thisMagnitudes, 48000.0 }, { otherMagnitudes, 48000.0 });

    ASSERT_EQ (regions.size(), 1u);
    EXPECT_EQ (regions[0].cut, Track::thisTrack);
    EXPECT_EQ (regions[0].cutDb, 10);
    // 3162.3 Hz is the exact centre of the 3150 Hz band; thisDb and otherDb are the two tracks'
    // levels there.
    EXPECT_NEAR (regions[0].worstCentreHz, 3162.3, 0.1);
    EXPECT_NEAR (regions[0].thisDb, -30.0f, 0.01f);
    EXPECT_NEAR (regions[0].otherDb, -34.0f, 0.01f);
    // Two thirds of an octave: 2^(1/3) / (2^(2/3) - 1).
    EXPECT_NEAR (regions[0].q(), 2.15, 0.01);
}

TEST (TrackComparison, AdviceLines)
{
    // Builds a region with only its edges, the track to cut and the cut set.
    const auto region = [] (double from, double to, Track cut, int db)
    {
        Region r;
        r.fromHz = from;
        r.toHz = to;
        r.cut = cut;
        r.cutDb = db;
        return r;
    };

    EXPECT_EQ (TrackComparison::advice ({}, "Vocals"), "No collisions with Vocals.");
    EXPECT_EQ (TrackComparison::advice ({ region (2238.7, 3548.1, Track::thisTrack, 3) }, "Vocals"),
               "Vocals and this track collide at 2.24" + dash + "3.55 kHz: cut this track by 3 dB there");
    EXPECT_EQ (TrackComparison::advice ({ region (2500.0, 3200.0, Track::otherTrack, 1) }, "Vocals"),
               "Vocals and this track collide at 2.5" + dash + "3.2 kHz: cut Vocals by 1 dB there");

    // Four regions are given, but only the first three appear, joined by two spaces.
    const std::vector<Region> four { region (447.0, 891.0, Track::thisTrack, 5),
                                     region (891.0, 1122.0, Track::otherTrack, 4),
                                     region (1000.0, 1259.0, Track::thisTrack, 3),
                                     region (5623.0, 7079.0, Track::thisTrack, 2) };
    // Frequencies below 1 kHz show in whole Hz and the rest in kHz; a range that crosses 1 kHz
    // names both units.
    EXPECT_EQ (TrackComparison::advice (four, "Gtr"),
               "Gtr and this track collide at 447" + dash + "891 Hz: cut this track by 5 dB there  " +
                   "Gtr and this track collide at 891 Hz" + dash + "1.12 kHz: cut Gtr by 4 dB there  " +
                   "Gtr and this track collide at 1.0" + dash + "1.26 kHz: cut this track by 3 dB there");

    struct Shown
    {
        double hz;
        const char* text;
    };

    // 224.4 rounds to 224 Hz and 999.6 to 1.0 kHz; kHz values keep up to two decimals and at least
    // one, as 2.5 and 11.22 show.
    for (const auto& s : { Shown { 224.4, "224 Hz" }, Shown { 999.6, "1.0 kHz" }, Shown { 2500.0, "2.5 kHz" },
                           Shown { 11220.2, "11.22 kHz" } })
        EXPECT_EQ (TrackComparison::frequencyText (s.hz), s.text);
}
