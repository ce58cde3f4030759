// The shared spectrum is the analyser's: the same input gives SpectrumAnalyser's
// magnitudes, whatever the block sizes, channel counts and signals.
#include "share/SpectrumTap.h"
#include "ShareTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>

namespace
{
// One test input: the channel count and block size of the buffers fed, and a generator called for
// each channel at running frame index n.
struct Signal
{
    const char* name;
    int channels;
    int blockSize;
    std::function<float (int channel, int n, std::mt19937&)> sample;
};

// Pushes `runs` runs of `s` into both and compares each analysed run, bin by bin, within a
// tolerance relative to the run's loudest bin (float rounding of two transforms).
void expectSameSpectra (const Signal& s, int runs)
{
    SpectrumAnalyser analyser;
    SpectrumTap tap;
    std::mt19937 random (11);
    // One buffer is reused for every block; each sample is rewritten before each push.
    juce::AudioBuffer<float> block (s.channels, s.blockSize);
    int n = 0;
    int compared = 0;

    while (compared < runs)
    {
        // `n` counts frames across blocks, so every generator sees one continuous signal whatever
        // the block size.
        for (int i = 0; i < s.blockSize; ++i, ++n)
            for (int ch = 0; ch < s.channels; ++ch)
                block.setSample (ch, i, s.sample (ch, n, random));

        analyser.pushBlock (block);
        tap.pushBlock (block);

        // Both must agree on when a run is complete, not only on its magnitudes; blocks that
        // finish no run are skipped.
        const bool a = analyser.analyse();
        ASSERT_EQ (a, tap.analyse());

        if (!a)
            continue;

        ++compared;
        // Bin 0 is left out here and in the comparison. The floor of 1e-3 keeps near-silent runs
        // comparable: with a peak of 0.5 the tolerance is 5e-6, with a peak under 1e-3 it stays
        // 1e-8.
        const float peak = *std::max_element (analyser.magnitudes.begin() + 1, analyser.magnitudes.end());

        for (int k = 1; k < SpectrumTap::numBins; ++k)
            ASSERT_NEAR (tap.magnitudes[(size_t) k], analyser.magnitudes[(size_t) k], 1e-5f * std::max (peak, 1e-3f))
                << "bin " << k << " of run " << compared;
    }
}
} // namespace

TEST (SpectrumTap, GivesTheAnalysersMagnitudes)
{
    // Block sizes from 37 to 4096 frames, including ones that are not powers of two, make runs
    // start and end in the middle of blocks.
    const Signal signals[] = {
        { "stereo noise, 512-frame blocks", 2, 512,
          [] (int, int, std::mt19937& r) { return std::uniform_real_distribution<float> (-1.0f, 1.0f) (r); } },
        { "mono sines at 440 Hz and 7 kHz, 100-frame blocks", 1, 100,
          [] (int, int n, std::mt19937&) {
              return (float) (0.5 * std::sin (2 * M_PI * 440 * n / 48000.0) +
                              0.1 * std::sin (2 * M_PI * 7000 * n / 48000.0));
          } },
        { "left only, 4096-frame blocks", 2, 4096,
          [] (int ch, int n, std::mt19937&)
          { return ch == 0 ? (float) std::sin (2 * M_PI * 1000 * n / 44100.0) : 0.0f; } },
        { "an impulse a run, 37-frame blocks", 2, 37,
          [] (int, int n, std::mt19937&) { return n % 4096 == 100 ? 1.0f : 0.0f; } },
        { "six channels of quiet noise, 64-frame blocks", 6, 64,
          [] (int, int, std::mt19937& r) { return std::uniform_real_distribution<float> (-1e-4f, 1e-4f) (r); } },
    };

    for (const auto& s : signals)
    {
        SCOPED_TRACE (s.name);
        expectSameSpectra (s, 3);
    }
}

TEST (SpectrumTap, ARunWithANonFiniteSampleReadsAsSilence)
{
    // Each bad value gets a fresh tap, so the first clean run is always analysed from an empty
    // state.
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        SpectrumTap tap;
        int phase = 0;
        tap.pushBlock (sineBlock (1000.0, 48000.0, SpectrumTap::fftSize, phase));
        ASSERT_TRUE (tap.analyse());
        // The clean run must show energy at bin 85, so the all-zero result below comes from the
        // bad sample and not from a silent tap.
        ASSERT_GT (tap.magnitudes[85], 0.1f);

        auto block = sineBlock (1000.0, 48000.0, SpectrumTap::fftSize, phase);
        // A single bad sample on the second channel is enough to turn the whole run into silence.
        block.setSample (1, 2000, bad);
        tap.pushBlock (block);
        ASSERT_TRUE (tap.analyse());
        EXPECT_TRUE (std::all_of (tap.magnitudes.begin(), tap.magnitudes.end(), [] (float m) { return m == 0.0f; }));
    }
}
