#pragma once

#include <cmath>

// A linear crossfade between two ways of computing the same frames, the "old" one and the
// one that is taking over: for frame i of a fade of N frames the new way weighs
// p = p0 + (1 - p0) * (i + 1) / N, and out = old * (1 - p) + new * p. A fresh fade starts
// at p0 = 0. When the change is undone before the fade ends, the two ways swap roles and a
// new fade starts from the mix as it stands (p0 = 1 - the last weight), so the output never
// jumps however often a switch flips. Nothing here allocates.
class Crossfade
{
public:
    // The length for a sample rate: 10 ms, at least one frame.
    static int lengthFor (double sampleRate) noexcept
    {
        const long frames = std::lround (0.01 * sampleRate);
        return frames < 1 ? 1 : (int) frames;
    }

    // A new length, with no fade running.
    void reset (int numFrames) noexcept
    {
        length = numFrames < 1 ? 1 : numFrames;
        done = length;
        start = 1.0f;
    }

    bool isFading() const noexcept { return done < length; }

    // Frames of the fade still to come.
    int remaining() const noexcept { return length - done; }

    // A fresh fade (the old way weighs everything so far).
    void begin() noexcept
    {
        start = 0.0f;
        done = 0;
    }

    // The change is undone: the ways swap roles, and the fade back starts from the mix as
    // it stands.
    void reverse() noexcept
    {
        start = 1.0f - lastWeight();
        done = 0;
    }

    // The new way's weight for the i-th frame from now.
    float weight (int i) const noexcept
    {
        const float w = (float) (done + i + 1) / (float) length;
        return start + (1.0f - start) * w;
    }

    // out = old * (1 - p) + new * p over the next n frames, into `into` (which holds the new
    // way); n must not exceed remaining().
    void mix (const float* old, float* into, int n) const noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            const float p = weight (i);
            into[i] = old[i] * (1.0f - p) + into[i] * p;
        }
    }

    // The same with the ways the other way round: `into` holds the old way and becomes
    // old * (1 - p) + newWay * p.
    void mixOnto (const float* newWay, float* into, int n) const noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            const float p = weight (i);
            into[i] = into[i] * (1.0f - p) + newWay[i] * p;
        }
    }

    void advance (int n) noexcept { done = n >= length - done ? length : done + n; }

private:
    // The weight of the last frame mixed (p0 itself before the first).
    float lastWeight() const noexcept { return start + (1.0f - start) * ((float) done / (float) length); }

    int length = 1, done = 1;
    float start = 1.0f;
};

// An on/off switch whose changes crossfade: the way it is switched to takes over through a
// Crossfade, and a flip back during the fade starts from the mix as it stands.
class FadingSwitch
{
public:
    // On or off at once, with no fade running.
    void reset (bool isOn, int fadeLength) noexcept
    {
        on = isOn;
        fade.reset (fadeLength);
    }

    void set (bool isOn) noexcept
    {
        if (isOn == on)
            return;

        on = isOn;

        if (fade.isFading())
            fade.reverse();
        else
            fade.begin();
    }

    bool isOn() const noexcept { return on; }

    // Mixes the block's first n frames (at most fade.remaining()): `onWay` is the block
    // computed with the switch on, `offWay` with it off; the result goes into `result`,
    // which is one of the two.
    void mix (const float* onWay, const float* offWay, float* result, int n) const noexcept
    {
        if (on)
            result == onWay ? fade.mix (offWay, result, n) : fade.mixOnto (onWay, result, n);
        else
            result == offWay ? fade.mix (onWay, result, n) : fade.mixOnto (offWay, result, n);
    }

    // Whether the "on" way has to be computed: it is on, or it is still fading out.
    bool isRunning() const noexcept { return on || fade.isFading(); }

    Crossfade fade;

private:
    bool on = true;
};
