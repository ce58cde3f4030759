#include "editor/SpectrumOutline.h"

#include "editor/GraphScale.h"

#include <algorithm>
#include <cmath>

namespace SpectrumOutline
{
bool createPath (SpectrumAnalyser& analyser, juce::Path& path, juce::Rectangle<float> area)
{
    if (!analyser.analyse())
        return false;

    createPath (analyser.magnitudes, analyser.sampleRate.load (std::memory_order_acquire), path, area);
    return true;
}

void createPath (const std::array<float, SpectrumAnalyser::numBins>& magnitudes, double rate, juce::Path& path,
                 juce::Rectangle<float> area)
{
    const double binWidth = (rate > 0.0 && std::isfinite (rate) ? rate : 44100.0) / SpectrumAnalyser::fftSize;
    const GraphScale scale { area };
    const float bottom = area.getY() + area.getHeight();

    path.clear();
    bool started = false;

    // The loudest bin so far of the pixel column being collected.
    juce::Point<float> pending;
    float pendingColumn = 0.0f;
    bool havePending = false;

    const auto emit = [&]
    {
        if (started)
            path.lineTo (pending);
        else
            path.startNewSubPath (pending);

        started = true;
    };

    for (int k = 1; k < SpectrumAnalyser::numBins; ++k)
    {
        const float m = magnitudes[(size_t) k];
        const double frequency = k * binWidth;

        if (frequency < GraphScale::lowestFrequency || frequency > GraphScale::highestFrequency)
            continue;

        const float level = m <= 0.0f ? 0.0f : std::max (20.0f * std::log10 (m), -96.0f) + 96.0f;
        const juce::Point<float> point (scale.xOf ((float) frequency), bottom - area.getHeight() * level / 96.0f);
        const float column = std::floor (point.x);

        if (havePending && column == pendingColumn)
        {
            if (point.y < pending.y)
                pending = point;

            continue;
        }

        if (havePending)
            emit();

        pending = point;
        pendingColumn = column;
        havePending = true;
    }

    if (havePending)
        emit();
}
} // namespace SpectrumOutline
