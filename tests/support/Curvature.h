#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

// How loud a click is where a setting changes.
//
// A click is a sudden bend in the waveform. Its size at frame n is the curvature
//     c[n] = |x[n+1] - 2 x[n] + x[n-1]|
// (the second difference), which for a steady sine of amplitude A and angular frequency w
// peaks at A (2 - 2 cos w): about 0.017 A for 1 kHz at 48 kHz. A step, a kink or a jump in
// level or phase makes it spike far above that.
//
// The figure is a ratio, per channel:
//     (peak c from 64 frames before the change to 2400 frames after it, 50 ms at 48 kHz)
//   / (steady level: the larger of the peak c over the 2048 frames ending 256 frames
//      before the change and the peak c over the 2048 frames starting 4800 frames after it)
// and the figure of a signal is its worst channel's. About 1 means the change is as
// smooth as the steady signal on either side of it; the product's own 20 ms input and
// output gain ramps score 1.1 to 1.3. A change that jumps scores 10 and more.
//
// Header-only and free of JUCE, so any test target can include it; it reads any buffer
// type with getNumChannels(), getNumSamples() and getReadPointer (channel).
namespace curvature
{
constexpr int lookBefore = 64;         // the window starts this many frames before the change
constexpr int lookAfter = 2400;        // and ends this many frames after it
constexpr int steadyLength = 2048;     // the length of each steady stretch
constexpr int steadyGapBefore = 256;   // the stretch before ends this many frames before the change
constexpr int steadyStartAfter = 4800; // the stretch after starts this many frames after it

// Frames a signal needs before and after the change for the figure to exist.
constexpr int framesBefore = steadyGapBefore + steadyLength + 1;
constexpr int framesAfter = steadyStartAfter + steadyLength + 1;

struct Measurement
{
    double ratio = std::numeric_limits<double>::quiet_NaN(); // NaN when the signal is too short
    double peak = 0.0;                                       // the peak curvature in the window
    double steady = 0.0;                                     // the steady level it is divided by
    int peakFrame = -1; // where the peak is, in frames from the start of the signal
    int channel = -1;   // the channel the figure comes from
};

inline double at (const float* x, int n)
{
    return std::abs ((double) x[n + 1] - 2.0 * (double) x[n] + (double) x[n - 1]);
}

// The peak curvature over frames [from, to) and the frame where it is.
inline double peakOver (const float* x, int from, int to, int* where = nullptr)
{
    double peak = 0.0;

    for (int n = from; n < to; ++n)
        if (const double c = at (x, n); c > peak)
        {
            peak = c;
            if (where != nullptr)
                *where = n;
        }

    return peak;
}

// One channel of `numFrames` frames with the change at frame `change` (the first frame
// that may differ). A channel that is silent throughout scores 0.
inline Measurement measure (const float* x, int numFrames, int change)
{
    Measurement m;

    if (change < framesBefore || numFrames - change < framesAfter)
        return m;

    m.peakFrame = change - lookBefore;
    m.peak = peakOver (x, change - lookBefore, change + lookAfter, &m.peakFrame);
    const int beforeEnd = change - steadyGapBefore;
    const int afterStart = change + steadyStartAfter;
    m.steady = std::max (peakOver (x, beforeEnd - steadyLength, beforeEnd),
                         peakOver (x, afterStart, afterStart + steadyLength));

    if (m.steady > 0.0)
        m.ratio = m.peak / m.steady;
    else
        m.ratio = m.peak > 0.0 ? std::numeric_limits<double>::infinity() : 0.0;

    return m;
}

// The worst channel of a multichannel signal.
template <typename Buffer>
Measurement measure (const Buffer& buffer, int change)
{
    Measurement worst;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto m = measure (buffer.getReadPointer (ch), buffer.getNumSamples(), change);
        m.channel = ch;

        if (std::isnan (m.ratio))
            return m;

        if (worst.channel < 0 || m.ratio > worst.ratio)
            worst = m;
    }

    return worst;
}
} // namespace curvature
