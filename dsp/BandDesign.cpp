#include "dsp/BandDesign.h"

#include "dsp/DecibelMath.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace
{
using Design = juce::dsp::IIR::ArrayCoefficients<float>;
using simd::broadcast;
using simd::Float4;
using simd::Int4;

// Four designs of the types that take a gain, one per lane, from their angles, Q and gain
// factors.
struct GainLanes
{
    Float4 sine, cosine, q, gainFactor;
    Int4 lowShelf, highShelf; // all ones in the lanes of that type; Bell elsewhere
};

struct CoefficientLanes
{
    Float4 b0, b1, b2, a1, a2;

    BiquadCoefficients lane (int j) const noexcept { return { b0[j], b1[j], b2[j], a1[j], a2[j] }; }
};
} // namespace

std::array<float, 6> BandDesign::rawCoefficients (int type, double rate, float f, float q, float gainFactor) noexcept
{
    switch (type)
    {
        case ParameterTable::lowShelf:
            return Design::makeLowShelf (rate, f, q, gainFactor);
        case ParameterTable::highShelf:
            return Design::makeHighShelf (rate, f, q, gainFactor);
        case ParameterTable::lowCut:
            return Design::makeHighPass (rate, f, q);
        case ParameterTable::highCut:
            return Design::makeLowPass (rate, f, q);
        case ParameterTable::notch:
            return Design::makeNotch (rate, f, q);
        case ParameterTable::bell:
        default:
            return Design::makePeakFilter (rate, f, q, gainFactor);
    }
}

float BandDesign::gainFactor() const noexcept
{
    return dynamic ? fastmath::decibelsToGain (gainDb) : juce::Decibels::decibelsToGain (gainDb);
}

BiquadCoefficients BandDesign::coefficients (double rate) const noexcept
{
    return BiquadCoefficients::fromDesign (rawCoefficients (type, rate, frequency, q, gainFactor()));
}

BiquadCoefficients BandDesign::detectorCoefficients (double rate) const noexcept
{
    return BiquadCoefficients::fromDesign (Design::makeBandPass (rate, frequency, q));
}

BandDesign::Angle BandDesign::angle (double rate) const noexcept
{
    // The same operations, in the same order and precision, as the gain-taking designs above.
    const float omega = (2 * juce::MathConstants<float>::pi * std::max (frequency, 2.0f)) / static_cast<float> (rate);
    return { std::sin (omega), std::cos (omega) };
}

namespace
{
// Inlined where several groups are designed one after another, so that their long
// divisions and square roots overlap.
[[gnu::always_inline]] inline CoefficientLanes designLanes (const GainLanes& in) noexcept
{
    // JUCE's makePeakFilter, makeLowShelf and makeHighShelf, lane by lane, with the same
    // operations in the same order.
    const Float4 zero = broadcast (0.0f), one = broadcast (1.0f), two = broadcast (2.0f);
    const Float4 root = simd::sqrt (in.gainFactor);
    const Float4 A = simd::select (zero < root, root, zero); // jmax (0, sqrt (gain))
    const Float4 coso = in.cosine;

    // Bell.
    const Float4 alpha = in.sine / (in.q * two);
    const Float4 c2 = broadcast (-2.0f) * coso;
    const Float4 alphaTimesA = alpha * A;
    const Float4 alphaOverA = alpha / A;
    Float4 raw[6] = { one + alphaTimesA, c2, one - alphaTimesA, one + alphaOverA, c2, one - alphaOverA };

    // Shelves, where there are any.
    const Int4 shelves = in.lowShelf | in.highShelf;

    if ((shelves[0] | shelves[1] | shelves[2] | shelves[3]) == 0)
    {
        const Float4 a0Inv = simd::select (raw[3] != zero, one / raw[3], zero);
        return { raw[0] * a0Inv, raw[1] * a0Inv, raw[2] * a0Inv, raw[4] * a0Inv, raw[5] * a0Inv };
    }

    const Float4 aminus1 = A - one;
    const Float4 aplus1 = A + one;
    const Float4 beta = in.sine * simd::sqrt (A) / in.q;
    const Float4 aminus1TimesCoso = aminus1 * coso;

    const Float4 low[6] = { A * (aplus1 - aminus1TimesCoso + beta),        A * two * (aminus1 - aplus1 * coso),
                            A * (aplus1 - aminus1TimesCoso - beta),        aplus1 + aminus1TimesCoso + beta,
                            broadcast (-2.0f) * (aminus1 + aplus1 * coso), aplus1 + aminus1TimesCoso - beta };

    const Float4 high[6] = { A * (aplus1 + aminus1TimesCoso + beta), A * broadcast (-2.0f) * (aminus1 + aplus1 * coso),
                             A * (aplus1 + aminus1TimesCoso - beta), aplus1 - aminus1TimesCoso + beta,
                             two * (aminus1 - aplus1 * coso),        aplus1 - aminus1TimesCoso - beta };

    for (int i = 0; i < 6; ++i)
        raw[i] = simd::select (in.lowShelf, low[i], simd::select (in.highShelf, high[i], raw[i]));

    // BiquadCoefficients::fromDesign, lane by lane.
    const Float4 a0 = raw[3];
    const Float4 a0Inv = simd::select (a0 != zero, one / a0, zero);
    return { raw[0] * a0Inv, raw[1] * a0Inv, raw[2] * a0Inv, raw[4] * a0Inv, raw[5] * a0Inv };
}

} // namespace

BiquadCoefficients BandDesign::coefficientsWith (const Angle& w) const noexcept
{
    const Int4 none {}, all { -1, -1, -1, -1 };
    GainLanes lanes;
    lanes.sine = broadcast (w.sine);
    lanes.cosine = broadcast (w.cosine);
    lanes.q = broadcast (q);
    lanes.gainFactor = broadcast (gainFactor());
    lanes.lowShelf = type == ParameterTable::lowShelf ? all : none;
    lanes.highShelf = type == ParameterTable::highShelf ? all : none;
    return designLanes (lanes).lane (0);
}

void BandDesignCache::keepAngle (size_t band, const BandDesign& key, const BandDesign::Angle& angle) noexcept
{
    sines[band] = angle.sine;
    cosines[band] = angle.cosine;
    qs[band] = key.q;
    lowShelves[band] = key.type == ParameterTable::lowShelf ? -1 : 0;
    highShelves[band] = key.type == ParameterTable::highShelf ? -1 : 0;
}

void BandDesignCache::design (size_t band, const BandDesign& key, double sampleRate) noexcept
{
    const auto& last = bandKeys[band];

    if (key.sameShape (last) && BandDesign::takesGain (key.type))
    {
        // Only the gain moved (or nothing did): the angle is the one already computed.
        if (key.gainDb != last.gainDb)
        {
            bandCoefficients[band] = key.coefficientsWith ({ sines[band], cosines[band] });
            bandKeys[band] = key;
        }
    }
    else if (!(key == last))
    {
        bandCoefficients[band] = key.coefficients (sampleRate);
        bandKeys[band] = key;

        if (BandDesign::takesGain (key.type))
            keepAngle (band, key, key.angle (sampleRate));
    }

    designDetector (band, key, sampleRate);
}

void BandDesignCache::designDetector (size_t band, const BandDesign& key, double sampleRate) noexcept
{
    const BandDesign detectorKey { 0, key.frequency, key.q, 0.0f };

    if (!(detectorKey == detectorKeys[band]))
    {
        detectorCoefficients[band] = key.detectorCoefficients (sampleRate);
        detectorKeys[band] = detectorKey;
    }
}

void BandDesignCache::designGains (const int* bands, int count,
                                   const std::array<BandDesign, ParameterTable::numBands>& keys,
                                   double sampleRate) noexcept
{
    constexpr int numGroups = ParameterTable::numBands / simd::width;
    alignas (16) std::array<float, ParameterTable::numBands> gainDbs {};
    std::array<bool, ParameterTable::numBands> batched {};
    bool anyBatched = false;

    for (int i = 0; i < count; ++i)
    {
        const auto band = (size_t) bands[i];
        const auto& key = keys[band];

        if (key == bandKeys[band])
            continue;

        if (BandDesign::takesGain (key.type))
        {
            // A new shape (a frequency or Q moving) needs only its angle here; the rest of
            // the design is the same as for a new gain.
            if (!key.sameShape (bandKeys[band]))
            {
                keepAngle (band, key, key.angle (sampleRate));
                designDetector (band, key, sampleRate);
            }

            gainDbs[band] = key.gainDb;
            batched[band] = true;
            anyBatched = true;
        }
        else
        {
            design (band, key, sampleRate);
        }
    }

    if (!anyBatched)
        return;

    // The bands of a group side by side, each with its angle, Q and type as last designed;
    // all groups at once.
    std::array<GainLanes, numGroups> lanes;

    for (int g = 0; g < numGroups; ++g)
    {
        const int first = g * simd::width;
        auto& group = lanes[(size_t) g];
        group.sine = simd::load (sines.data() + first);
        group.cosine = simd::load (cosines.data() + first);
        group.q = simd::load (qs.data() + first);
        __builtin_memcpy (&group.lowShelf, lowShelves.data() + first, sizeof (group.lowShelf));
        __builtin_memcpy (&group.highShelf, highShelves.data() + first, sizeof (group.highShelf));
        group.gainFactor = fastmath::decibelsToGain (simd::load (gainDbs.data() + first));
    }

    for (int i = 0; i < count; ++i)
    {
        const auto band = (size_t) bands[i];

        if (batched[band] && !keys[band].dynamic)
            lanes[band / simd::width].gainFactor[band % simd::width] = keys[band].gainFactor();
    }

    std::array<CoefficientLanes, numGroups> designed;

    for (int g = 0; g < numGroups; ++g)
        designed[(size_t) g] = designLanes (lanes[(size_t) g]);

    for (int i = 0; i < count; ++i)
    {
        const auto band = (size_t) bands[i];

        if (batched[band])
        {
            bandCoefficients[band] = designed[band / simd::width].lane ((int) (band % simd::width));
            bandKeys[band] = keys[band];
        }
    }
}
