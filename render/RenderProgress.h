#pragma once

#include "render/RenderJob.h"

#include <deque>

// Progress bars on a terminal: one line per file being rendered and one for the whole
// batch, with the time remaining, redrawn in place.
class RenderProgress
{
public:
    RenderProgress (const std::deque<JobProgress>& jobs, const juce::StringArray& names,
                    std::vector<juce::int64> expectedFrames);

    // Draws the current state on stderr, replacing the previous drawing.
    void draw();

    // Removes the bars, leaving the terminal as it was.
    void clear();

    // "[#####-----]  50%" for a fraction 0 ... 1.
    static juce::String bar (double fraction, int width);

    // "1:05" or "1:02:03".
    static juce::String clock (double seconds);

private:
    const std::deque<JobProgress>& jobs;
    juce::StringArray names;
    std::vector<juce::int64> expected;
    double startTime;
    int linesDrawn = 0;
};
