#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>

// The two scales of the editor's graph over a rectangle: frequency from 10 Hz at the left
// edge to 30 kHz at the right on a natural-log axis, and gain from +24 dB at the top to
// -24 dB at the bottom, linear. Band nodes, the response curve, the axis labels and the
// spectrum outlines are all placed with it, so that they agree to the pixel.
//
// The float functions are the nodes' own arithmetic; the double ones serve curves
// computed per pixel column.
struct GraphScale
{
    static constexpr double lowestFrequency = 10.0;
    static constexpr double highestFrequency = 30000.0;
    static constexpr double logOfFrequencySpan = 8.006368; // ln 3000
    static constexpr double gainLimitDb = 24.0;

    juce::Rectangle<float> area;

    // Horizontal position of `frequencyHz`, not clamped.
    float xOf (float frequencyHz) const noexcept
    {
        return area.getX() +
               area.getWidth() * std::log (frequencyHz / (float) lowestFrequency) / (float) logOfFrequencySpan;
    }

    // Vertical position of `gainDb`, not clamped.
    float yOf (float gainDb) const noexcept
    {
        return area.getBottom() - area.getHeight() * (gainDb + (float) gainLimitDb) / (2.0f * (float) gainLimitDb);
    }

    // The frequency and gain under a position, limited to the graph's ranges.
    float frequencyAt (float x) const noexcept
    {
        const float nx = (x - area.getX()) / area.getWidth();
        return nx < 0.0f ? (float) lowestFrequency
                         : (float) lowestFrequency *
                               std::pow ((float) (highestFrequency / lowestFrequency), std::min (nx, 1.0f));
    }

    float gainAt (float y) const noexcept
    {
        const float ny = (y - area.getY()) / area.getHeight();
        return ny < 0.0f ? (float) gainLimitDb : (float) gainLimitDb - 2.0f * (float) gainLimitDb * std::min (ny, 1.0f);
    }

    // Frequency at `offset` pixels right of the left edge, and the position of `gainDb`,
    // in double precision.
    double frequencyAtOffset (double offset) const noexcept
    {
        return lowestFrequency * std::exp (logOfFrequencySpan * offset / (double) area.getWidth());
    }

    double yOf (double gainDb) const noexcept
    {
        const double height = area.getHeight();
        return (double) area.getBottom() - height * (gainDb + gainLimitDb) / (2.0 * gainLimitDb);
    }
};

static_assert ((float) GraphScale::logOfFrequencySpan == 8.006368f);
