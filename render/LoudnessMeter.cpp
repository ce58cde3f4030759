#include "render/LoudnessMeter.h"

#include <ebur128.h>

#include <cmath>

struct LoudnessMeter::State
{
    ebur128_state* meter = nullptr;

    ~State()
    {
        if (meter != nullptr)
            ebur128_destroy (&meter);
    }
};

namespace
{
std::optional<double> levelDb (double linear)
{
    if (!(linear > 0.0) || !std::isfinite (linear))
        return std::nullopt;

    return 20.0 * std::log10 (linear);
}
} // namespace

LoudnessMeter::LoudnessMeter (int channels, double sampleRate)
    : state (std::make_unique<State>())
    , peaks (channels, sampleRate)
    , numChannels (channels)
{
    // A mono file is one channel of weight 1, as BS.1770 counts it. The peaks are measured
    // apart, where they can change.
    state->meter = ebur128_init ((unsigned) channels, (unsigned long) sampleRate, EBUR128_MODE_I | EBUR128_MODE_LRA);
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add (const juce::AudioBuffer<float>& buffer, int numFrames)
{
    if (state->meter == nullptr || numFrames <= 0)
        return;

    interleaved.resize ((size_t) (numFrames * numChannels));

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* in = buffer.getReadPointer (ch);

        for (int i = 0; i < numFrames; ++i)
            interleaved[(size_t) (i * numChannels + ch)] = in[i];
    }

    ebur128_add_frames_float (state->meter, interleaved.data(), (size_t) numFrames);
    peaks.add (buffer, numFrames);
}

LoudnessFigures LoudnessMeter::getFigures() const
{
    LoudnessFigures figures;

    if (state->meter == nullptr)
        return figures;

    double value = 0.0;

    if (ebur128_loudness_global (state->meter, &value) == EBUR128_SUCCESS && std::isfinite (value))
        figures.integratedLufs = value;

    // Without a gated integrated loudness there is no distribution to take a range of.
    if (figures.integratedLufs && ebur128_loudness_range (state->meter, &value) == EBUR128_SUCCESS &&
        std::isfinite (value))
        figures.rangeLu = value;

    figures.samplePeakDbfs = levelDb (peaks.getSamplePeak());
    figures.truePeakDbtp = levelDb (peaks.getTruePeak());
    return figures;
}
