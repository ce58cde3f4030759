#pragma once

#include "share/SpectrumSegment.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <string>
#include <unistd.h>

// A segment name of the test's own, removed when the test ends: tests never touch the
// segment of a real session.
struct ScratchSegment
{
    explicit ScratchSegment (const char* what)
        : name ("/velmora-zadidaro-test-" + std::to_string ((long) getpid()) + "-" + what)
    {
        SpectrumSegment::unlink (name);
    }

    ~ScratchSegment() { SpectrumSegment::unlink (name); }

    const std::string name;
};

// A stereo block of a sine at `hz`, as a processor's output.
inline juce::AudioBuffer<float> sineBlock (double hz, double sampleRate, int numSamples, int& phase)
{
    juce::AudioBuffer<float> b (2, numSamples);

    for (int i = 0; i < numSamples; ++i, ++phase)
    {
        const auto v = (float) (0.5 * std::sin (2.0 * M_PI * hz * phase / sampleRate));
        b.setSample (0, i, v);
        b.setSample (1, i, v);
    }

    return b;
}

// The bin holding the most energy.
template <typename Magnitudes>
int loudestBin (const Magnitudes& m)
{
    int best = 1;
    for (int k = 1; k < (int) m.size(); ++k)
        if (m[(size_t) k] > m[(size_t) best])
            best = k;
    return best;
}
