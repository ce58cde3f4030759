#pragma once

#include "plugin/Params.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

// Every parameter's atomic raw value, looked up by ID once (on the message thread, at
// construction) so that the audio thread reads parameters with plain atomic loads: no
// string is built and no map is searched inside processBlock.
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

    float get (Global g) const noexcept { return globals[(size_t) g]->load(); }

    float get (int bandIndex, Params::BandField field) const noexcept
    {
        return bands[(size_t) bandIndex][(size_t) field]->load();
    }

private:
    std::array<const std::atomic<float>*, numGlobals> globals {};
    std::array<std::array<const std::atomic<float>*, Params::numBandFields>, Params::numBands> bands {};
};
