#pragma once

#include "dsp/ParameterHandles.h"
#include "dsp/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in's host-visible parameters as the parameter tree sees them: every one is
// declared in ParameterTable (14 global ones, then ten for each band, in host order);
// this adds the ID strings, the layout built from the table and the look-ups by ID.
struct Params : ParameterTable
{
    // Global parameter IDs.
    static constexpr const char* input = global (Global::input).id;
    static constexpr const char* output = global (Global::output).id;
    static constexpr const char* bypass = global (Global::bypass).id;
    static constexpr const char* autogain = global (Global::autogain).id;
    static constexpr const char* loudnessMatch = global (Global::loudnessMatch).id;
    static constexpr const char* processing = global (Global::processing).id;
    static constexpr const char* masterEnabled = global (Global::masterEnabled).id;
    static constexpr const char* tone = global (Global::tone).id;
    static constexpr const char* tight = global (Global::tight).id;
    static constexpr const char* body = global (Global::body).id;
    static constexpr const char* clarity = global (Global::clarity).id;
    static constexpr const char* focus = global (Global::focus).id;
    static constexpr const char* drive = global (Global::drive).id;
    static constexpr const char* ceiling = global (Global::ceiling).id;

    // "band" + (bandIndex + 1) + suffix, e.g. bandId (0, bandGain) == "band1Gain".
    // Builds a string: for the message thread and for set-up code only.
    static juce::String bandId (int bandIndex, BandField field);
    static juce::String bandId (int bandIndex, LaterBandField field);

    // The ID of the parameter at host index i.
    static juce::String idAt (int index);

    // The unit a parameter of this product's processor is in, as declared ("dB", "Hz",
    // "ms", "%"; empty for Q, switches and choices). A number parameter's texts carry
    // their unit ("-3.0 dB"), so its own label is empty.
    static juce::String unitOf (const juce::AudioProcessorParameter& parameter);

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    // The tree's raw value of every parameter, for the audio thread's reads. Looks every
    // ID up: message thread, once per reader.
    static ParameterHandles handles (const juce::AudioProcessorValueTreeState& tree);

    // Writes factory preset `index` (FactoryPresets) into the tree through
    // setValueNotifyingHost, without change gestures.
    static void applyFactoryPreset (juce::AudioProcessorValueTreeState& tree, int index);
};
