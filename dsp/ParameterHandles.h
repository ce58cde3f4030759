#pragma once

#include "plugin/Params.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cmath>

// Every parameter's atomic raw value, looked up by ID once (on the message thread, at
// construction) so that the audio thread reads parameters with plain atomic loads: no
// string is built and no map is searched inside processBlock.
//
// A host can store NaN (or, writing the raw value, infinity) in a parameter. Such a value
// never leaves get(): it gives the last finite value it read for that parameter instead,
// or the parameter's default before there was one. Finite values pass unchanged. The
// remembered values belong to whoever reads through this object (for the processor, the
// audio thread), so one object must not be read from two threads at once.
class ParameterHandles
{
public:
    // The 14 global parameters in declaration order.
    enum Global
    {
        input,
        output,
        bypass,
        autogain,
        loudnessMatch,
        processing,
        masterEnabled,
        tone,
        tight,
        body,
        clarity,
        focus,
        drive,
        ceiling,
        numGlobals
    };

    static constexpr std::array<const char*, numGlobals> globalIds {
        Params::input,      Params::output,        Params::bypass, Params::autogain, Params::loudnessMatch,
        Params::processing, Params::masterEnabled, Params::tone,   Params::tight,    Params::body,
        Params::clarity,    Params::focus,         Params::drive,  Params::ceiling
    };

    // Looks up all 134 parameters; every one must exist in the tree.
    explicit ParameterHandles (const juce::AudioProcessorValueTreeState& tree);

    float get (Global g) const noexcept { return finite (globals[(size_t) g]->load(), lastGlobals[(size_t) g]); }

    float get (int bandIndex, Params::BandField field) const noexcept
    {
        return finite (bands[(size_t) bandIndex][(size_t) field]->load(),
                       lastBands[(size_t) bandIndex][(size_t) field]);
    }

private:
    static float finite (float value, float& last) noexcept
    {
        if (std::isfinite (value))
            last = value;

        return last;
    }

    template <typename T>
    using PerBand = std::array<std::array<T, Params::numBandFields>, Params::numBands>;

    std::array<const std::atomic<float>*, numGlobals> globals {};
    PerBand<const std::atomic<float>*> bands {};

    // The last finite value read per parameter; the defaults until then.
    mutable std::array<float, numGlobals> lastGlobals {};
    mutable PerBand<float> lastBands {};
};
