#include "render/IntegerSampleWriter.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
// An integer format's writer that keeps what it is asked to write, call by call.
class CapturingWriter final : public juce::AudioFormatWriter
{
public:
    explicit CapturingWriter (int channels)
        : juce::AudioFormatWriter (nullptr, "capture", 48000.0, (unsigned) channels, 24)
    {
    }

    bool write (const int** data, int numSamples) override
    {
        std::vector<int> call { numSamples };

        for (int ch = 0; data[ch] != nullptr; ++ch)
            call.insert (call.end(), data[ch], data[ch] + numSamples);

        calls.push_back (std::move (call));
        return true;
    }

    std::vector<std::vector<int>> calls;
};
} // namespace

// The integers, and the pieces they come in, are exactly those JUCE's own conversion
// hands the writer, so every integer format's file is byte for byte the same.
TEST (IntegerSampleWriter, HandsTheWriterWhatJuceWould)
{
    const float edges[] = { 0.0f,
                            -0.0f,
                            1.0f,
                            -1.0f,
                            std::nextafter (1.0f, 0.0f),
                            std::nextafter (-1.0f, 0.0f),
                            std::nextafter (1.0f, 2.0f),
                            -1.5f,
                            0.5f,
                            -0.5f,
                            1.0f / 2147483647.0f,
                            0.5f / 2147483647.0f,
                            1.5f / 2147483647.0f,
                            std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            1e30f };

    std::mt19937 rng (3);
    std::uniform_real_distribution<float> dist (-1.1f, 1.1f);

    for (const int channels : { 1, 2 })
    {
        SCOPED_TRACE (juce::String (channels) + " channel(s)");
        juce::AudioBuffer<float> audio (channels, 5000);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (ch, i, i % 7 == 3 ? edges[(size_t) (i / 7 + ch) % std::size (edges)] : dist (rng));

        CapturingWriter reference (channels), ours (channels);
        IntegerSampleWriter integers (channels);

        for (const int blockSize : { 512, 3000, 1 })
            for (int start = 0; start + blockSize <= audio.getNumSamples(); start += blockSize)
            {
                const juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), channels, start, blockSize);
                ASSERT_TRUE (reference.writeFromAudioSampleBuffer (block, 0, blockSize));
                ASSERT_TRUE (integers.write (ours, block, blockSize));
            }

        ASSERT_EQ (ours.calls.size(), reference.calls.size());

        for (size_t c = 0; c < reference.calls.size(); ++c)
            ASSERT_EQ (ours.calls[c], reference.calls[c]) << "call " << c;
    }
}
