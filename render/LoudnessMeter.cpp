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
    , numChannels (channels)
{
    // A mono file is one channel of weight 1, as BS.1770 counts it.
    state->meter = ebur128_init ((unsigned) channels, (unsigned long) sampleRate,
                                 EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK);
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

    double samplePeak = 0.0, truePeak = 0.0;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        if (ebur128_sample_peak (state->meter, (unsigned) ch, &value) == EBUR128_SUCCESS)
            samplePeak = std::max (samplePeak, value);

        if (ebur128_true_peak (state->meter, (unsigned) ch, &value) == EBUR128_SUCCESS)
            truePeak = std::max (truePeak, value);
    }

    figures.samplePeakDbfs = levelDb (samplePeak);
    figures.truePeakDbtp = levelDb (truePeak);
    return figures;
}
