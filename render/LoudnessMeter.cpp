#include "render/LoudnessMeter.h"

#include <ebur128.h>

#include <cmath>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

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

    if (numChannels == 1)
    {
        ebur128_add_frames_float (state->meter, buffer.getReadPointer (0), (size_t) numFrames);
    }
    else
    {
        interleaved.resize ((size_t) (numFrames * numChannels));
        float* out = interleaved.data();
        int i = 0;

#if defined(__SSE2__)
        if (numChannels == 2)
        {
            const float* left = buffer.getReadPointer (0);
            const float* right = buffer.getReadPointer (1);

            for (; i + 4 <= numFrames; i += 4)
            {
                const __m128 l = _mm_loadu_ps (left + i), r = _mm_loadu_ps (right + i);
                _mm_storeu_ps (out + 2 * i, _mm_unpacklo_ps (l, r));
                _mm_storeu_ps (out + 2 * i + 4, _mm_unpackhi_ps (l, r));
            }
        }
#endif

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* in = buffer.getReadPointer (ch);

            for (int k = i; k < numFrames; ++k)
                out[k * numChannels + ch] = in[k];
        }

        ebur128_add_frames_float (state->meter, out, (size_t) numFrames);
    }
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
