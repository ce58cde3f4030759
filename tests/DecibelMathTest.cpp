// The dynamic bands' fast log10 and 10^x against the C library's, evaluated in double.
#include "dsp/DecibelMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <juce_audio_basics/juce_audio_basics.h>

namespace
{
// Units in the last place between two finite floats of the same sign.
std::int64_t ulpsBetween (float a, float b)
{
    // Reads each float's bit pattern as a signed 32-bit integer; for finite floats of one sign,
    // neighbouring values differ by exactly 1 there, so the difference counts the steps between
    // them.
    std::int32_t x, y;
    std::memcpy (&x, &a, sizeof (x));
    std::memcpy (&y, &b, sizeof (y));
    // Widening to 64 bits before subtracting keeps the difference of two extreme patterns from
    // overflowing.
    return std::llabs ((std::int64_t) x - (std::int64_t) y);
}
} // namespace

TEST (DecibelMath, WithinAFewUnitsInTheLastPlaceOfTheExactValues)
{
    struct Case
    {
        const char* name;
        float from, to, factor, step; // x runs from `from` by x * factor + step
        std::int64_t maxUlps;
        float (*fast) (float);
        double (*exact) (double);
    };

    const Case cases[] = {
        { "log10 over envelope levels", 1.0e-6f, 100.0f, 1.0001f, 0.0f, 3, [] (float x) { return fastmath::log10 (x); },
          [] (double x) { return std::log10 (x); } },
        { "log10 near 1", 0.5f, 2.0f, 1.0f, 1.0e-5f, 3, [] (float x) { return fastmath::log10 (x); },
          [] (double x) { return std::log10 (x); } },
        { "10^x over band gains", -5.0f, 3.0f, 1.0f, 1.0e-4f, 1, [] (float x) { return fastmath::exp10 (x); },
          [] (double x) { return std::pow (10.0, x); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // The geometric sweep from 1e-6 to 100 by a factor of 1.0001 visits about ln(1e8) /
        // ln(1.0001) ≈ 184,000 points; the other two cases step linearly.
        for (float x = c.from; x < c.to; x = x * c.factor + c.step)
        {
            const float exact = (float) c.exact ((double) x);

            // An exact zero, as log10 of 1 gives, is skipped: a tiny fast result of the other sign
            // would count as billions of units.
            if (exact == 0.0f)
                continue;

            ASSERT_LE (ulpsBetween (c.fast (x), exact), c.maxUlps) << "x = " << x;
        }
    }
}

TEST (DecibelMath, GainsFromDecibelsMatchJuceWithinOneUnitAndSilenceBelowMinus100)
{
    // About 160 / 0.0123 ≈ 13,000 levels, each within one unit of JUCE's result.
    for (float db = -99.99f; db < 60.0f; db += 0.0123f)
        ASSERT_LE (ulpsBetween (fastmath::decibelsToGain (db), juce::Decibels::decibelsToGain (db)), 1) << db;

    // At -100 dB and below the result is exactly silence, as JUCE's default minus-infinity level
    // gives.
    EXPECT_EQ (fastmath::decibelsToGain (-100.0f), 0.0f);
    EXPECT_EQ (fastmath::decibelsToGain (-140.0f), 0.0f);
    EXPECT_EQ (fastmath::decibelsToGain (0.0f), 1.0f);
}
