#include "render/IntegerSampleWriter.h"

#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
// JUCE converts in pieces of this many samples over all channels.
constexpr int scratchSamples = 4096;

// JUCE's own expression, for samples the fast path does not take.
int convertOne (float sample) noexcept
{
    const double samp = sample;

    if (samp <= -1.0)
        return std::numeric_limits<int>::min();

    if (samp >= 1.0)
        return std::numeric_limits<int>::max();

    return juce::roundToInt (std::numeric_limits<int>::max() * samp);
}
} // namespace

IntegerSampleWriter::IntegerSampleWriter (int channelCount)
    : numChannels (channelCount)
    , scratch ((size_t) scratchSamples)
    , channels ((size_t) channelCount + 1, nullptr)
{
}

void IntegerSampleWriter::convert (const float* source, int* dest, int numSamples) noexcept
{
    int i = 0;

#if defined(__SSE2__)
    // Inside (-1, 1) the scaled sample is below 2^31 in magnitude, where rounding by the
    // conversion instruction (to nearest, ties to even) and JUCE's rounding agree. A pair
    // holding anything else (out of range, NaN) goes the exact way.
    const __m128d scale = _mm_set1_pd ((double) std::numeric_limits<int>::max());
    const __m128d one = _mm_set1_pd (1.0);
    const __m128d magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffff));

    for (; i + 2 <= numSamples; i += 2)
    {
        const __m128d s = _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 ((const __m128i*) (source + i))));

        if (_mm_movemask_pd (_mm_cmplt_pd (_mm_and_pd (s, magnitude), one)) == 3)
        {
            _mm_storel_epi64 ((__m128i*) (dest + i), _mm_cvtpd_epi32 (_mm_mul_pd (s, scale)));
        }
        else
        {
            dest[i] = convertOne (source[i]);
            dest[i + 1] = convertOne (source[i + 1]);
        }
    }
#endif

    for (; i < numSamples; ++i)
        dest[i] = convertOne (source[i]);
}

bool IntegerSampleWriter::write (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& block, int numFrames)
{
    const int maxFrames = scratchSamples / numChannels;

    for (int start = 0; start < numFrames;)
    {
        const int n = std::min (numFrames - start, maxFrames);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            int* dest = scratch.data() + ch * maxFrames;
            convert (block.getReadPointer (ch, start), dest, n);
            channels[(size_t) ch] = dest;
        }

        if (!writer.write (channels.data(), n))
            return false;

        start += n;
    }

    return true;
}
