#pragma once

#include "render/PeakMeter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <optional>
#include <vector>

// Loudness after EBU R128 (ITU-R BS.1770 with its gating), through libebur128.
// Each figure is absent where it is undefined: silence has no integrated loudness,
// no loudness range and no peak level.
struct LoudnessFigures
{
    std::optional<double> integratedLufs;
    std::optional<double> rangeLu;
    std::optional<double> samplePeakDbfs;
    std::optional<double> truePeakDbtp;
};

class LoudnessMeter
{
public:
    LoudnessMeter (int numChannels, double sampleRate);
    ~LoudnessMeter();

    LoudnessMeter (const LoudnessMeter&) = delete;
    LoudnessMeter& operator= (const LoudnessMeter&) = delete;

    // Adds the first numFrames frames of `buffer` (numChannels channels).
    void add (const juce::AudioBuffer<float>& buffer, int numFrames);

    LoudnessFigures getFigures() const;

private:
    struct State;
    std::unique_ptr<State> state; // integrated loudness and range, over every frame
    PeakMeter peaks;
    int numChannels;
    std::vector<float> interleaved;
};
