#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

// Hands float audio to an integer format's writer (16- or 24-bit WAV, FLAC) as the
// 32-bit integers its write() takes, converted exactly as JUCE's
// AudioFormatWriter::writeFromFloatArrays converts them and in the same pieces, so the
// file is byte for byte the same; only faster, and without allocating per block.
class IntegerSampleWriter
{
public:
    explicit IntegerSampleWriter (int numChannels);

    // Writes the first numFrames frames of `block`; false when the writer fails.
    bool write (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& block, int numFrames);

    // -1 and below to INT_MIN, 1 and above to INT_MAX, the rest scaled by INT_MAX and
    // rounded to the nearest integer, ties to even.
    static void convert (const float* source, int* dest, int numSamples) noexcept;

private:
    int numChannels;
    std::vector<int> scratch;
    std::vector<const int*> channels; // null-terminated, as the writers expect
};
