/*
 * Compares two spectra by third-octave band to find where they mask each other, then words the
 * result. compare reads each band below both Nyquist frequencies into a Reading and marks those
 * that collide. It merges runs of adjacent colliding bands into Regions through regionOf and sorts
 * them worst first. advice and the text helpers format at most maxAdviceLines of them.
 */
#include "analysis/TrackComparison.h"

#include <algorithm>
#include <cmath>

namespace TrackComparison
{
namespace
{
// ISO third-octave bands 25 Hz ... 16 kHz: exact centres 1000 * 10^(n/10), n = -16 ... 12.
constexpr int firstBandIndex = -16;
constexpr int lastBandIndex = 12;

struct Band
{
    double centreHz, fromHz, toHz;
};

Band bandAt (int n)
{
    const double centre = 1000.0 * std::pow (10.0, n / 10.0);
    // The edges lie a factor 10^(1/20), about 1.122, either side of the centre. Band 0 spans about
    // 891 to 1122 Hz, and band -16 about 22.4 to 28.2 Hz.
    const double halfWidth = std::pow (10.0, 1.0 / 20.0);
    return { centre, centre / halfWidth, centre * halfWidth };
}

// What one band measures in both tracks, and those levels on the tilted scale that tells
// what is strong in a track.
struct Reading
{
    Band band;
    float thisDb, otherDb;
    float thisTiltedDb, otherTiltedDb;
    bool collides = false;
};

float tilted (float db, double centreHz)
{
    // At 4 kHz, two octaves up, a level is raised by 6 dB; at 250 Hz it is lowered by 6 dB.
    return db + strengthTiltDbPerOctave * (float) std::log2 (centreHz / 1000.0);
}

juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

// Up to `decimals` decimals, trailing zeros dropped but at least one kept.
juce::String trimmedDecimals (double value, int decimals)
{
    // The conversion pads to the full count, so 2.5 at two decimals starts as "2.50" and ends as
    // "2.5".
    auto text = juce::String (value, decimals);

    while (text.endsWith ("0") && text.fromLastOccurrenceOf (".", false, false).length() > 1)
        text = text.dropLastCharacters (1);

    return text;
}

bool shownInKilohertz (double hz)
{
    // Rounding first keeps a value just under 1000 from reading "1000 Hz": 999.6 Hz shows in kHz,
    // as "1.0".
    return std::round (hz) >= 1000.0;
}

juce::String number (double hz)
{
    return shownInKilohertz (hz) ? trimmedDecimals (hz / 1000.0, 2) : juce::String (juce::roundToInt (hz));
}

const char* unit (double hz)
{
    return shownInKilohertz (hz) ? " kHz" : " Hz";
}

// The cut `cut` needs at `r` so that it sits collisionGapDb below the other track.
float cutNeeded (const Reading& r, Track cut)
{
    // With this track at -30 dB and the other at -33 dB, cutting this one needs -30 + 33 + 6 = 9
    // dB, which leaves it 6 dB under the other.
    return cut == Track::thisTrack ? r.thisDb - r.otherDb + collisionGapDb : r.otherDb - r.thisDb + collisionGapDb;
}

Region regionOf (const std::vector<Reading>& readings, size_t first, size_t last, float thisTopDb, float otherTopDb)
{
    float thisPeak = -1000.0f, otherPeak = -1000.0f;

    for (auto i = first; i <= last; ++i)
    {
        thisPeak = std::max (thisPeak, readings[i].thisTiltedDb);
        otherPeak = std::max (otherPeak, readings[i].otherTiltedDb);
    }

    Region region;
    region.fromHz = readings[first].band.fromHz;
    region.toHz = readings[last].band.toHz;
    // Each peak is measured from its own track's top, and the track further below its top is cut.
    // The comparison is strict, so a tie goes to this track.
    region.cut = otherPeak - otherTopDb < thisPeak - thisTopDb ? Track::otherTrack : Track::thisTrack;

    float worstCut = -1000.0f;

    // A colliding band's levels differ by at most collisionGapDb, so each needed cut lies in 0 ...
    // 12 dB. On a tie the lower band is kept.
    for (auto i = first; i <= last; ++i)
    {
        const auto& r = readings[i];

        if (const float needed = cutNeeded (r, region.cut); needed > worstCut)
        {
            worstCut = needed;
            region.worstCentreHz = r.band.centreHz;
            region.thisDb = r.thisDb;
            region.otherDb = r.otherDb;
        }
    }

    // A worst cut of 7.03 dB becomes 7 and one of 7.2 becomes 8. A needed cut of 0 gives 0, which
    // is raised to 1.
    region.cutDb = std::max (1, (int) std::ceil (worstCut - 0.05f));
    return region;
}
} // namespace

double Region::q() const
{
    // For a single band the edges are the centre divided by and multiplied by 1.122, which gives a
    // Q of about 4.33 at any centre.
    return std::sqrt (fromHz * toHz) / (toHz - fromHz);
}

std::vector<Region> compare (const Spectrum& thisTrack, const Spectrum& otherTrack)
{
    const double nyquist = std::min (thisTrack.sampleRate, otherTrack.sampleRate) / 2.0;
    std::vector<Reading> readings;

    // Bands with no energy at all read as the floor of the level scale, never strong.
    for (int n = firstBandIndex; n <= lastBandIndex; ++n)
    {
        const auto band = bandAt (n);

        // Bands rise with n, so the first whose upper edge passes Nyquist ends the loop; the
        // negated test also stops on NaN.
        if (!(band.toHz <= nyquist))
            break;

        const auto level = [&band] (const Spectrum& s)
        { return bandLevelDb (s.magnitudes, s.sampleRate, band.fromHz, band.toHz).value_or (-100.0f); };

        const float thisDb = level (thisTrack), otherDb = level (otherTrack);
        readings.push_back ({ band, thisDb, otherDb, tilted (thisDb, band.centreHz), tilted (otherDb, band.centreHz) });
    }

    // Each track's loudest band on the tilted scale.
    float thisTopDb = -1000.0f, otherTopDb = -1000.0f;

    for (const auto& r : readings)
    {
        thisTopDb = std::max (thisTopDb, r.thisTiltedDb);
        otherTopDb = std::max (otherTopDb, r.otherTiltedDb);
    }

    const auto strong = [] (float db, float tiltedDb, float topDb)
    { return db > strongFloorDb && tiltedDb >= topDb - strongWithinDb; };

    for (auto& r : readings)
        r.collides = strong (r.thisDb, r.thisTiltedDb, thisTopDb) && strong (r.otherDb, r.otherTiltedDb, otherTopDb) &&
                     std::abs (r.thisDb - r.otherDb) <= collisionGapDb;

    std::vector<Region> regions;

    for (size_t i = 0; i < readings.size();)
    {
        if (!readings[i].collides)
        {
            ++i;
            continue;
        }

        auto last = i;

        // Extends over the run of colliding neighbours; i then jumps past it, so each band joins
        // at most one region.
        while (last + 1 < readings.size() && readings[last + 1].collides)
            ++last;

        regions.push_back (regionOf (readings, i, last, thisTopDb, otherTopDb));
        i = last + 1;
    }

    // Ties on both keys keep ascending frequency, the order in which the regions were found.
    std::stable_sort (regions.begin(), regions.end(),
                      [] (const Region& a, const Region& b)
                      {
                          if (a.cutDb != b.cutDb)
                              return a.cutDb > b.cutDb;

                          return std::max (a.thisDb, a.otherDb) > std::max (b.thisDb, b.otherDb);
                      });
    return regions;
}

juce::String advice (const std::vector<Region>& regions, const juce::String& otherName)
{
    if (regions.empty())
        return "No collisions with " + otherName + ".";

    juce::StringArray lines;

    for (const auto& region : regions)
    {
        if (lines.size() == maxAdviceLines)
            break;

        lines.add (otherName + " and this track collide at " + rangeText (region.fromHz, region.toHz) + ": cut " +
                   (region.cut == Track::thisTrack ? juce::String ("this track") : otherName) + " by " +
                   juce::String (region.cutDb) + " dB there");
    }

    return lines.joinIntoString ("  ");
}

juce::String frequencyText (double hz)
{
    return number (hz) + unit (hz);
}

juce::String rangeText (double fromHz, double toHz)
{
    const auto dash = utf8 ("\xe2\x80\x93");

    if (shownInKilohertz (fromHz) == shownInKilohertz (toHz))
        return number (fromHz) + dash + number (toHz) + unit (toHz);

    return frequencyText (fromHz) + dash + frequencyText (toHz);
}
} // namespace TrackComparison
