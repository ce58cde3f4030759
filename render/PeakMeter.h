#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

// The sample peak and true peak of a whole signal, as libebur128 measures them, for a
// fraction of the work.
//
// libebur128's true peak is the largest output of a polyphase FIR interpolator (and at
// least the sample peak); each output depends only on the last few input frames. Every
// output is bounded by the largest |x| in its window times the phase's sum of |h|, and
// by the same sum computed here in float with a known rounding error. A stretch of frames
// whose bound cannot exceed the largest peak measured so far cannot change either
// figure, so it is not passed on. A stretch that might is passed on with enough of the
// frames before it to fill the interpolator's history, and only the library's peak over
// that stretch itself counts. The figures are therefore exactly what the library gives
// when fed every frame.
class PeakMeter
{
public:
    // allowAvx2: false keeps to the SSE2 code even where AVX2 is there (for tests).
    PeakMeter (int numChannels, double sampleRate, bool allowAvx2 = true);
    ~PeakMeter();

    PeakMeter (const PeakMeter&) = delete;
    PeakMeter& operator= (const PeakMeter&) = delete;

    // Adds the first numFrames frames of `buffer` (numChannels channels).
    void add (const juce::AudioBuffer<float>& buffer, int numFrames);

    // Linear, the largest over the channels; 0 for silence (or before any frame).
    double getSamplePeak() const noexcept { return samplePeak; }
    double getTruePeak() const noexcept { return truePeak; }

    // Frames handed to the library so far, the history frames that refill its
    // interpolator included.
    juce::int64 getFramesMeasured() const noexcept { return framesMeasured; }

private:
    // One phase of the library's interpolator: output = sum of coeff[t] * x[n - delay[t]].
    struct Phase
    {
        std::vector<float> coeff;
        std::vector<int> delay;
        double sumAbs = 0.0;      // of the coefficients as the library holds them (double)
        bool passThrough = false; // a single coefficient of exactly 1: the output is the input
    };

    bool mayRaisePeaks (int start, int end) const;
    void measure (int start, int end);

    struct State;
    std::unique_ptr<State> state;
    int numChannels;
    int history = 0; // frames kept before the block: the interpolator's memory, at least
    std::vector<Phase> phases;
    double gainBound = 1.0;                 // the largest sumAbs over the phases
    bool avx2 = false;                      // the processor has AVX2 and FMA
    std::vector<std::vector<float>> frames; // per channel: history, then the current block
    std::vector<float> interleaved;
    juce::int64 blockStart = 0;  // position of the current block in the signal
    juce::int64 measuredEnd = 0; // the library has seen every frame before this
    juce::int64 framesMeasured = 0;
    double samplePeak = 0.0, truePeak = 0.0;
};
