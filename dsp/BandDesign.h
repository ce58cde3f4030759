#pragma once

#include "dsp/Biquad.h"
#include "dsp/ParameterTable.h"

#include <algorithm>
#include <array>

// What a band filter is designed with: its type, its frequency limited to [10 Hz, 0.495 of
// the sample rate], its Q to at least 0.1, and its gain plus the dynamic offset (0 dB for
// the types that take no gain). A default-constructed one stands for no design yet.
struct BandDesign
{
    int type = -1;
    float frequency = 0.0f, q = 0.0f, gainDb = 0.0f;

    static BandDesign limited (int type, float frequency, float q, float gainDb, float dynamicOffsetDb,
                               double sampleRate) noexcept
    {
        const float upperLimit = (float) (sampleRate * 0.495);

        return { type, std::max (std::min (frequency, upperLimit), 10.0f), std::max (q, 0.1f),
                 takesGain (type) ? gainDb + dynamicOffsetDb : 0.0f };
    }

    // Bell and the shelves take a gain; the cuts and the notch do not.
    static constexpr bool takesGain (int type) noexcept
    {
        return type != ParameterTable::lowCut && type != ParameterTable::highCut && type != ParameterTable::notch;
    }

    // The raw (un-normalised) design of a band for its type, through JUCE's heap-free
    // coefficient factories.
    static std::array<float, 6> rawCoefficients (int type, double sampleRate, float frequency, float q,
                                                 float gainFactor) noexcept;

    // The band's normalised coefficients, exactly as the engine runs them.
    BiquadCoefficients coefficients (double sampleRate) const noexcept;

    // The sine and cosine of the band's frequency in radians per sample, as the designs of
    // the types that take a gain compute them. With them, a design that differs only in
    // its gain (a dynamic band moving) costs no trigonometry: coefficientsWith() gives the
    // same bits as coefficients().
    struct Angle
    {
        float sine = 0.0f, cosine = 1.0f;
    };

    Angle angle (double sampleRate) const noexcept;
    BiquadCoefficients coefficientsWith (const Angle& angle) const noexcept;

    // The band-pass detector that listens to the band: same frequency and Q.
    BiquadCoefficients detectorCoefficients (double sampleRate) const noexcept;

    bool operator== (const BandDesign& o) const noexcept
    {
        return type == o.type && frequency == o.frequency && q == o.q && gainDb == o.gainDb;
    }
};

// The coefficients of every band and of its detector, each with the design it was made
// from. A design is a pure function of its inputs, so an unchanged band keeps its
// coefficients: the values are the same ones a redesign would give.
class BandDesignCache
{
public:
    // The band's and its detector's coefficients for this design, redesigned only where
    // the design differs from the last one.
    void design (size_t band, const BandDesign& key, double sampleRate) noexcept
    {
        const auto& last = bandKeys[band];

        if (key.type == last.type && key.frequency == last.frequency && key.q == last.q && takesGain (key.type))
        {
            // Only the gain moved (or nothing did): the angle is the one already computed.
            if (key.gainDb != last.gainDb)
            {
                bandCoefficients[band] = key.coefficientsWith (angles[band]);
                bandKeys[band] = key;
            }
        }
        else if (!(key == last))
        {
            bandCoefficients[band] = key.coefficients (sampleRate);
            bandKeys[band] = key;

            if (takesGain (key.type))
                angles[band] = key.angle (sampleRate);
        }

        const BandDesign detectorKey { 0, key.frequency, key.q, 0.0f };

        if (!(detectorKey == detectorKeys[band]))
        {
            detectorCoefficients[band] = key.detectorCoefficients (sampleRate);
            detectorKeys[band] = detectorKey;
        }
    }

    // Forgets every design (a new sample rate): the next design() of each band is made afresh.
    void forget() noexcept
    {
        bandKeys.fill ({});
        detectorKeys.fill ({});
    }

    const BiquadCoefficients& band (size_t b) const noexcept { return bandCoefficients[b]; }
    const BiquadCoefficients& detector (size_t b) const noexcept { return detectorCoefficients[b]; }

private:
    std::array<BiquadCoefficients, ParameterTable::numBands> bandCoefficients {}, detectorCoefficients {};
    std::array<BandDesign, ParameterTable::numBands> bandKeys {}, detectorKeys {};
    std::array<BandDesign::Angle, ParameterTable::numBands> angles {};

    static constexpr bool takesGain (int type) noexcept { return BandDesign::takesGain (type); }
};
