#pragma once

#include "analysis/MaskingAssistant.h"

#include <vector>

// Where this track and another one mask each other, from a spectrum of each (magnitudes as
// the analyser measures them, each at its own sample rate), and which of the two to cut there.
//
// Both spectra are read by third-octave band (ISO centres 25 Hz ... 16 kHz, edges a sixth of
// an octave either side, in base ten), with the measurement of the masking advice:
// bandLevelDb over the band's edges. A band whose upper edge lies above half either rate is
// left out.
//
// A band is strong in a track when its level is above strongFloorDb (clear of silence,
// dither and hiss: a band that quiet is not what anyone hears of a track) and at most
// strongWithinDb under that track's own loudest band (what is that much under the track's
// peak is its colour, not its body). That comparison within a track is made on a scale
// tilted up by strengthTiltDbPerOctave about 1 kHz: the measurement averages the bins of a
// band, and a band an octave higher holds twice the bins, so a track with the same energy
// in every octave (pink noise, and roughly a whole mix) reads 3 dB per octave lower on it;
// untilted, a track with a bass line would have nothing strong above its low end. A band
// collides when it is strong in both tracks and their levels there (untilted) are at most
// collisionGapDb apart. Adjacent colliding bands form one region.
//
// In each region the cut goes to the track for which the region matters less: the one whose
// level there (its loudest band in the region, tilted) is lower relative to its own loudest
// band; on a tie, this track, the one at hand. The cut is what opens a collisionGapDb gap in every
// band of the region, the cut track below the other, rounded up to whole dB (a shortfall of
// under 0.05 dB is let go) and at least 1 dB. Regions come worst first: the largest cut needed
// first, then the louder.
namespace TrackComparison
{
struct Spectrum
{
    const SpectrumMagnitudes& magnitudes;
    double sampleRate;
};

enum class Track
{
    thisTrack,
    otherTrack
};

struct Region
{
    double fromHz = 0.0, toHz = 0.0;     // outer edges of its first and last band
    double worstCentreHz = 0.0;          // centre of the band that needs the largest cut
    float thisDb = 0.0f, otherDb = 0.0f; // both levels in that band
    Track cut = Track::thisTrack;
    int cutDb = 1;

    // The Q of a bell as wide as the region: its geometric centre over its width.
    double q() const;
};

constexpr float strongFloorDb = -80.0f;
constexpr float strongWithinDb = 12.0f;
constexpr float strengthTiltDbPerOctave = 3.0f;
constexpr float collisionGapDb = 6.0f;

// Advice names at most this many regions, the worst.
constexpr int maxAdviceLines = 3;

// The colliding regions, worst first.
std::vector<Region> compare (const Spectrum& thisTrack, const Spectrum& otherTrack);

// One line per region, at most maxAdviceLines, joined by two spaces as the masking advice is,
// e.g. "Vocals and this track collide at 2.24–3.55 kHz: cut this track by 3 dB there"; or
// "No collisions with Vocals." when there are none.
juce::String advice (const std::vector<Region>& regions, const juce::String& otherName);

// A frequency as the advice shows it: whole Hz below 1 kHz, kHz with one or two decimals above.
juce::String frequencyText (double hz);

// A range of frequencies with the unit once when both ends share it ("2.24–3.55 kHz",
// "891 Hz–1.12 kHz").
juce::String rangeText (double fromHz, double toHz);
} // namespace TrackComparison
