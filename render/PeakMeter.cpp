#include "render/PeakMeter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

struct PeakMeter::State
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
// Frames decided on at a time: a stretch that may raise a peak is measured whole.
constexpr int stretchLength = 128;

// The library's interpolator: 49 taps, 4× below 96 kHz, 2× below 192 kHz, none above.
constexpr unsigned int interpolatorTaps = 49;

unsigned int interpolationFactor (unsigned long sampleRate)
{
    return sampleRate < 96000 ? 4 : sampleRate < 192000 ? 2 : 1;
}

// Headroom over the worst rounding: the sums here run in float over at most 24 terms
// (relative error below 2e-6), the library's in double, rounded once to float.
constexpr double sumTolerance = 1e-5;
constexpr double resultTolerance = 1e-6;
constexpr double absoluteTolerance = 1e-30;

// Beyond this a float sum here could overflow where the library's double sum does not.
constexpr float largestBoundedSample = 1e30f;

// The largest |x| over n samples; NaN is passed over, as the library passes it over.
float maxAbs (const float* x, int n)
{
    float peak = 0.0f;
    int i = 0;

#if defined(__SSE2__)
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 peaks = _mm_setzero_ps();

    // _mm_max_ps returns its second operand when either is NaN.
    for (; i + 4 <= n; i += 4)
        peaks = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (x + i), magnitude), peaks);

    float lanes[4];
    _mm_storeu_ps (lanes, peaks);
    peak = std::max (std::max (lanes[0], lanes[1]), std::max (lanes[2], lanes[3]));
#endif

    for (; i < n; ++i)
        peak = std::max (peak, std::abs (x[i]));

    return peak;
}

// The largest |sum of coeff[t] * x[n - delay[t]]| for n in [start, end), in float, one
// frame at a time from `n` on. NaN sums are passed over, as the library passes them over.
float phasePeakFrom (float peak, const float* x, int n, int end, const float* coeff, const int* delay, int numTaps)
{
    for (; n < end; ++n)
    {
        float sum = 0.0f;

        for (int t = 0; t < numTaps; ++t)
            sum += coeff[t] * x[n - delay[t]];

        peak = std::max (peak, std::abs (sum));
    }

    return peak;
}

#if defined(__SSE2__)
// Eight sums of four frames at once: enough independent additions to keep the unit busy.
float phasePeakSse2 (const float* x, int start, int end, const float* coeff, const int* delay, int numTaps)
{
    constexpr int lanes = 4, sums = 8;
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 peaks = _mm_setzero_ps();
    int n = start;

    for (; n + lanes * sums <= end; n += lanes * sums)
    {
        __m128 s[sums];

        for (auto& v : s)
            v = _mm_setzero_ps();

        for (int t = 0; t < numTaps; ++t)
        {
            const __m128 c = _mm_set1_ps (coeff[t]);
            const float* p = x + n - delay[t];

            for (int k = 0; k < sums; ++k)
                s[k] = _mm_add_ps (s[k], _mm_mul_ps (c, _mm_loadu_ps (p + lanes * k)));
        }

        // _mm_max_ps returns its second operand when either is NaN.
        for (const auto& v : s)
            peaks = _mm_max_ps (_mm_and_ps (v, magnitude), peaks);
    }

    float lane[lanes];
    _mm_storeu_ps (lane, peaks);
    const float peak = std::max (std::max (lane[0], lane[1]), std::max (lane[2], lane[3]));
    return phasePeakFrom (peak, x, n, end, coeff, delay, numTaps);
}

__attribute__ ((target ("avx2,fma"))) float phasePeakAvx2 (const float* x, int start, int end, const float* coeff,
                                                           const int* delay, int numTaps)
{
    constexpr int lanes = 8, sums = 8;
    const __m256 magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    __m256 peaks = _mm256_setzero_ps();
    int n = start;

    for (; n + lanes * sums <= end; n += lanes * sums)
    {
        __m256 s[sums];

        for (auto& v : s)
            v = _mm256_setzero_ps();

        for (int t = 0; t < numTaps; ++t)
        {
            const __m256 c = _mm256_set1_ps (coeff[t]);
            const float* p = x + n - delay[t];

            for (int k = 0; k < sums; ++k)
                s[k] = _mm256_fmadd_ps (c, _mm256_loadu_ps (p + lanes * k), s[k]);
        }

        // _mm256_max_ps returns its second operand when either is NaN.
        for (const auto& v : s)
            peaks = _mm256_max_ps (_mm256_and_ps (v, magnitude), peaks);
    }

    float lane[lanes];
    _mm256_storeu_ps (lane, peaks);
    float peak = 0.0f;

    for (const float v : lane)
        peak = std::max (peak, v);

    return phasePeakFrom (peak, x, n, end, coeff, delay, numTaps);
}
#endif

float phasePeak (bool avx2, const float* x, int start, int end, const float* coeff, const int* delay, int numTaps)
{
#if defined(__SSE2__)
    return avx2 ? phasePeakAvx2 (x, start, end, coeff, delay, numTaps)
                : phasePeakSse2 (x, start, end, coeff, delay, numTaps);
#else
    juce::ignoreUnused (avx2);
    return phasePeakFrom (0.0f, x, start, end, coeff, delay, numTaps);
#endif
}
} // namespace

PeakMeter::PeakMeter (int channels, double sampleRate, bool allowAvx2)
    : state (std::make_unique<State>())
    , numChannels (channels)
    , frames ((size_t) channels)
{
    const auto rate = (unsigned long) sampleRate;
    state->meter = ebur128_init ((unsigned) channels, rate, EBUR128_MODE_TRUE_PEAK);

    // Only the peaks are wanted here: no channel goes through the loudness filter.
    if (state->meter != nullptr)
        for (int ch = 0; ch < channels; ++ch)
            ebur128_set_channel (state->meter, (unsigned) ch, EBUR128_UNUSED);

    // The interpolator's phases, built as the library builds them.
    const auto factor = interpolationFactor (rate);
    phases.resize (factor);

    if (factor == 1)
    {
        phases[0].coeff = { 1.0f };
        phases[0].delay = { 0 };
        phases[0].sumAbs = 1.0;
        phases[0].passThrough = true;
    }
    else
    {
        const auto taps = interpolatorTaps;

        for (unsigned int j = 0; j < taps; ++j)
        {
            const double m = (double) j - (double) (taps - 1) / 2.0;
            double c = 1.0;

            if (std::fabs (m) > 0.000001)
                c = std::sin (m * M_PI / factor) / (m * M_PI / factor);

            c *= 0.5 * (1 - std::cos (2 * M_PI * j / (taps - 1)));

            if (std::fabs (c) > 0.000001)
            {
                auto& phase = phases[j % factor];
                phase.coeff.push_back ((float) c);
                phase.delay.push_back ((int) (j / factor));
                phase.sumAbs += std::fabs (c);
                phase.passThrough = phase.coeff.size() == 1 && c == 1.0;
            }
        }

        // Each output reads the current frame and the (taps + factor - 1) / factor - 1 before it.
        history = (int) ((taps + factor - 1) / factor) - 1;
    }

    for (const auto& phase : phases)
        gainBound = std::max (gainBound, phase.sumAbs);

    // The cheap exact phase first, then the one most likely to hold the peak.
    std::sort (phases.begin(), phases.end(),
               [] (const Phase& a, const Phase& b)
               { return a.passThrough != b.passThrough ? a.passThrough : a.sumAbs > b.sumAbs; });

    for (auto& channel : frames)
        channel.assign ((size_t) history, 0.0f); // the interpolator starts from silence

#if defined(__SSE2__)
    avx2 = allowAvx2 && __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#endif

    juce::ignoreUnused (allowAvx2);
}

PeakMeter::~PeakMeter() = default;

void PeakMeter::add (const juce::AudioBuffer<float>& buffer, int numFrames)
{
    if (state->meter == nullptr || numFrames <= 0)
        return;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto& channel = frames[(size_t) ch];
        channel.resize ((size_t) (history + numFrames));
        std::memcpy (channel.data() + history, buffer.getReadPointer (ch), sizeof (float) * (size_t) numFrames);
    }

    for (int start = 0; start < numFrames; start += stretchLength)
    {
        const int end = std::min (numFrames, start + stretchLength);

        if (mayRaisePeaks (start, end))
            measure (start, end);
    }

    // Keep the last frames as the next block's history.
    for (auto& channel : frames)
        std::memmove (channel.data(), channel.data() + numFrames, sizeof (float) * (size_t) history);

    blockStart += numFrames;
}

bool PeakMeter::mayRaisePeaks (int start, int end) const
{
    for (const auto& channel : frames)
    {
        const float* x = channel.data() + history; // x[-history] … x[-1] precede the block
        const float stretchPeak = maxAbs (x + start, end - start);
        const float windowPeak = std::max (stretchPeak, maxAbs (x + start - history, history));

        if (!(windowPeak <= largestBoundedSample))
            return true;

        if (stretchPeak > samplePeak)
            return true;

        if (gainBound * windowPeak * (1.0 + sumTolerance) + absoluteTolerance <= truePeak)
            continue;

        for (const auto& phase : phases)
        {
            const int numTaps = (int) phase.coeff.size();

            if (phase.passThrough)
            {
                // The library's output is the input frame itself, exactly.
                if (maxAbs (x + start - phase.delay[0], end - start) > truePeak)
                    return true;

                continue;
            }

            const double estimate = phasePeak (avx2, x, start, end, phase.coeff.data(), phase.delay.data(), numTaps);
            const double error = sumTolerance * phase.sumAbs * windowPeak + absoluteTolerance;

            if ((estimate + error) * (1.0 + resultTolerance) > truePeak)
                return true;
        }
    }

    return false;
}

void PeakMeter::measure (int start, int end)
{
    // Block-relative frame i is at frames[ch][history + i].
    auto feed = [this] (juce::int64 from, juce::int64 to)
    {
        const int first = (int) (from - blockStart) + history;
        const int count = (int) (to - from);
        interleaved.resize ((size_t) (count * numChannels));

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* in = frames[(size_t) ch].data() + first;

            for (int i = 0; i < count; ++i)
                interleaved[(size_t) (i * numChannels + ch)] = in[i];
        }

        ebur128_add_frames_float (state->meter, interleaved.data(), (size_t) count);
        framesMeasured += count;
    };

    const auto from = blockStart + start, to = blockStart + end;
    const auto refillFrom = std::max (measuredEnd, from - history);

    // Frames the interpolator remembers; what it makes of them is not ours to count, as
    // its memory held other frames before them.
    if (refillFrom < from)
        feed (refillFrom, from);

    feed (from, to);
    measuredEnd = to;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        double value = 0.0;

        if (ebur128_prev_sample_peak (state->meter, (unsigned) ch, &value) == EBUR128_SUCCESS)
            samplePeak = std::max (samplePeak, value);

        // At least the sample peak, as the library reports it.
        if (ebur128_prev_true_peak (state->meter, (unsigned) ch, &value) == EBUR128_SUCCESS)
            truePeak = std::max (truePeak, value);
    }
}
