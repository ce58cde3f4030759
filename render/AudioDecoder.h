#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

// Reads a WAV, AIFF, FLAC or Ogg Vorbis file as float frames, and refuses to make up
// audio: a file that ends before the length its header declares, or whose data is
// damaged, is an error rather than silence or a shorter result.
class AudioDecoder
{
public:
    virtual ~AudioDecoder() = default;

    // Opens `file` by its contents (not its name). On failure returns nullptr and sets
    // `error` to a message for the user.
    static std::unique_ptr<AudioDecoder> open (const juce::File& file, juce::String& error);

    int getNumChannels() const noexcept { return numChannels; }
    double getSampleRate() const noexcept { return sampleRate; }
    juce::int64 getLengthInFrames() const noexcept { return lengthInFrames; }

    // Reads the next `numFrames` frames into channels 0 … numChannels-1 of `dest`, from
    // sample 0. Returns false, with getError() set, when they cannot all be delivered.
    virtual bool read (juce::AudioBuffer<float>& dest, int numFrames) = 0;

    // After the last frame: checks that the file held nothing the decoder could not
    // account for (e.g. a checksum mismatch). Returns false with getError() set.
    virtual bool finish() { return true; }

    const juce::String& getError() const noexcept { return error; }

    static constexpr double minSampleRate = 8000.0;
    static constexpr double maxSampleRate = 768000.0;

protected:
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::int64 lengthInFrames = 0;
    juce::String error;
};
