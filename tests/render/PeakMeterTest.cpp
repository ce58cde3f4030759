#include "render/PeakMeter.h"

#include <ebur128.h>

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace
{
struct Peaks
{
    double sample = 0.0, truePeak = 0.0;
};

// The library fed every frame: the figures the meter must match exactly.
Peaks libraryPeaks (const juce::AudioBuffer<float>& audio, double rate)
{
    const int channels = audio.getNumChannels(), frames = audio.getNumSamples();
    auto* meter = ebur128_init ((unsigned) channels, (unsigned long) rate, EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved ((size_t) (channels * frames));

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            interleaved[(size_t) (i * channels + ch)] = audio.getSample (ch, i);

    ebur128_add_frames_float (meter, interleaved.data(), (size_t) frames);
    Peaks peaks;

    for (int ch = 0; ch < channels; ++ch)
    {
        double value = 0.0;
        ebur128_sample_peak (meter, (unsigned) ch, &value);
        peaks.sample = std::max (peaks.sample, value);
        ebur128_true_peak (meter, (unsigned) ch, &value);
        peaks.truePeak = std::max (peaks.truePeak, value);
    }

    ebur128_destroy (&meter);
    return peaks;
}

Peaks meterPeaks (const juce::AudioBuffer<float>& audio, double rate, int blockSize, bool allowAvx2 = true,
                  juce::int64* measured = nullptr)
{
    PeakMeter meter (audio.getNumChannels(), rate, allowAvx2);

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, audio.getNumSamples() - start);
        juce::AudioBuffer<float> block (audio.getNumChannels(), n);

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, audio, ch, start, n);

        meter.add (block, n);
    }

    if (measured != nullptr)
        *measured = meter.getFramesMeasured();

    return { meter.getSamplePeak(), meter.getTruePeak() };
}

using Generator = std::function<float (int channel, int frame, double rate, std::mt19937& rng)>;

juce::AudioBuffer<float> generate (int channels, double rate, double seconds, const Generator& generator)
{
    const int frames = (int) (seconds * rate);
    juce::AudioBuffer<float> audio (channels, frames);
    std::mt19937 rng (11);

    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
            audio.setSample (ch, i, generator (ch, i, rate, rng));

    return audio;
}

float noise (std::mt19937& rng, float amplitude)
{
    return std::uniform_real_distribution<float> (-amplitude, amplitude) (rng);
}

constexpr double twoPi = juce::MathConstants<double>::twoPi;
} // namespace

// The figures equal the library's over every frame, to the last bit, on signals whose
// peaks sit between samples, appear once, repeat at the ceiling or never come.
TEST (PeakMeter, MatchesTheLibraryFedEveryFrame)
{
    struct Signal
    {
        const char* name;
        Generator generator;
    };

    const Signal signals[] = {
        { "peaks between samples: a quarter-rate sine at 45 degrees, rising",
          [] (int ch, int i, double rate, std::mt19937&)
          { return (float) ((0.2 + 0.3 * i / rate) * std::sin (twoPi * 0.25 * i + 0.785398 + ch)); } },
        { "a single loud spike in quiet noise, one channel only",
          [] (int ch, int i, double rate, std::mt19937& rng)
          {
              const int at = (int) (1.3 * rate) + 5 + 3000 * ch;
              return i == at ? (ch == 0 ? 0.9f : -0.95f) : noise (rng, 0.01f);
          } },
        { "a spike on the first frame, then lower",
          [] (int, int i, double, std::mt19937& rng) { return i == 0 ? 0.7f : noise (rng, 0.3f); } },
        { "clipped full-scale material",
          [] (int ch, int i, double rate, std::mt19937& rng)
          {
              return juce::jlimit (
                  -1.0f, 1.0f, (float) (1.5 * std::sin (twoPi * (997.0 + 300 * ch) * i / rate)) + noise (rng, 0.2f));
          } },
        { "limited to a ceiling, peaks everywhere", [] (int, int i, double rate, std::mt19937& rng)
          { return juce::jlimit (-0.89f, 0.89f, (float) std::sin (twoPi * 5000.0 * i / rate) + noise (rng, 1.0f)); } },
        { "silence", [] (int, int, double, std::mt19937&) { return 0.0f; } },
        { "a steady rise: every stretch is louder",
          [] (int, int i, double rate, std::mt19937& rng) { return noise (rng, (float) (0.05 + 0.4 * i / rate)); } },
        { "silence, then lone samples at block edges",
          [] (int ch, int i, double, std::mt19937&) {
              return i == 4799 ? 0.5f : i == 9600 + ch ? -0.6f : i == 16384 ? 0.6f : 0.0f;
          } },
        { "non-finite samples in noise",
          [] (int, int i, double rate, std::mt19937& rng)
          {
              return i == (int) rate           ? std::numeric_limits<float>::quiet_NaN()
                     : i == (int) (1.5 * rate) ? std::numeric_limits<float>::infinity()
                                               : noise (rng, 0.5f);
          } },
    };

    const double rates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };
    const int blockSizes[] = { 512, 7, 4800 };
    int run = 0;

    for (const auto& signal : signals)
        for (const double rate : rates)
            for (const int channels : { 1, 2 })
            {
                const int blockSize = blockSizes[run++ % 3];
                SCOPED_TRACE (juce::String (signal.name) + ", " + juce::String (rate) + " Hz, " +
                              juce::String (channels) + " channel(s), blocks of " + juce::String (blockSize));

                const auto audio = generate (channels, rate, 2.0, signal.generator);
                const auto expected = libraryPeaks (audio, rate);
                // The widest vectors the machine has, and plain SSE2.
                for (const bool allowAvx2 : { true, false })
                {
                    const auto measured = meterPeaks (audio, rate, blockSize, allowAvx2);
                    EXPECT_EQ (measured.sample, expected.sample) << "AVX2 allowed: " << allowAvx2;
                    EXPECT_EQ (measured.truePeak, expected.truePeak) << "AVX2 allowed: " << allowAvx2;
                }
            }
}

TEST (PeakMeter, HandsTheLibraryOnlyWhatCanRaiseAPeak)
{
    // Noise at a steady level: after the first seconds hardly a stretch can beat the peak.
    const double rate = 48000.0;
    const auto audio = generate (2, rate, 20.0, [] (int, int, double, std::mt19937& rng) { return noise (rng, 0.5f); });
    juce::int64 measured = 0;
    const auto peaks = meterPeaks (audio, rate, 512, true, &measured);

    EXPECT_EQ (peaks.truePeak, libraryPeaks (audio, rate).truePeak);
    EXPECT_LT (measured, audio.getNumSamples() / 20);
}
