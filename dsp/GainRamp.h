#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

// A linear gain ramp with the behaviour of JUCE 8's juce::SmoothedValue<float>: a new
// target approximately equal to the current one changes nothing, otherwise the ramp
// restarts from the current value and reaches the target in a straight line over the
// configured number of samples. JUCE 7.0.5's SmoothedValue compares targets with `==`,
// so this small class stands in for it; its arithmetic is the same step for step.
class GainRamp
{
public:
    // JUCE 8's approximatelyEqual for floats: absolute tolerance FLT_MIN, relative epsilon.
    static bool approximatelyEqual (float a, float b) noexcept
    {
        if (!(std::isfinite (a) && std::isfinite (b)))
            return a == b;

        const float diff = std::abs (a - b);
        return diff <= std::numeric_limits<float>::min() ||
               diff <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
    }

    // Ramp length floor(seconds * sampleRate) steps; snaps the current value to the target.
    void reset (double sampleRate, double rampLengthSeconds) noexcept
    {
        reset ((int) std::floor (rampLengthSeconds * sampleRate));
    }

    void reset (int numSteps) noexcept
    {
        stepsToTarget = numSteps;
        setCurrentAndTargetValue (target);
    }

    void setCurrentAndTargetValue (float newValue) noexcept
    {
        target = currentValue = newValue;
        countdown = 0;
    }

    void setTargetValue (float newValue) noexcept
    {
        if (approximatelyEqual (newValue, target))
            return;

        if (stepsToTarget <= 0)
        {
            setCurrentAndTargetValue (newValue);
            return;
        }

        target = newValue;
        countdown = stepsToTarget;
        step = (target - currentValue) / (float) countdown;
    }

    float getNextValue() noexcept
    {
        if (!isSmoothing())
            return target;

        --countdown;

        if (isSmoothing())
            currentValue += step;
        else
            currentValue = target;

        return currentValue;
    }

    // Writes the next n values of getNextValue() to dest.
    void fillNextValues (float* dest, int n) noexcept
    {
        // The steps before the last one of the ramp add the step; the last one lands on
        // the target; after it the target stays.
        const int adding = std::max (0, std::min (n, countdown - 1));
        float value = currentValue;

        for (int i = 0; i < adding; ++i)
        {
            value += step;
            dest[i] = value;
        }

        currentValue = value;
        countdown -= adding;
        int i = adding;

        if (i < n && isSmoothing())
        {
            countdown = 0;
            currentValue = target;
            dest[i++] = target;
        }

        for (; i < n; ++i)
            dest[i] = target;
    }

    // Advances the ramp by n steps (the same as calling getNextValue() n times).
    void skip (int n) noexcept
    {
        for (int i = 0; i < n && isSmoothing(); ++i)
            getNextValue();
    }

    bool isSmoothing() const noexcept { return countdown > 0; }
    float getCurrentValue() const noexcept { return currentValue; }
    float getTargetValue() const noexcept { return target; }
    int getRampLengthInSteps() const noexcept { return stepsToTarget; }

private:
    float currentValue = 0.0f, target = 0.0f, step = 0.0f;
    int countdown = 0, stepsToTarget = 0;
};
