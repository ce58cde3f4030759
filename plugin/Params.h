#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

// The plug-in's host-visible parameters: 14 global ones, then ten for each band.
// The declaration order below is the host parameter order and must never change.
struct Params
{
    static constexpr int numBands = 12;
    static constexpr int numGlobalParameters = 14;
    static constexpr int numParametersPerBand = 10;
    static constexpr int numParameters = numGlobalParameters + numBands * numParametersPerBand;

    // Global parameter IDs.
    static constexpr const char* input = "input";
    static constexpr const char* output = "output";
    static constexpr const char* bypass = "bypass";
    static constexpr const char* autogain = "autogain";
    static constexpr const char* loudnessMatch = "loudnessMatch";
    static constexpr const char* processing = "processing";
    static constexpr const char* masterEnabled = "masterEnabled";
    static constexpr const char* tone = "tone";
    static constexpr const char* tight = "tight";
    static constexpr const char* body = "body";
    static constexpr const char* clarity = "clarity";
    static constexpr const char* focus = "focus";
    static constexpr const char* drive = "drive";
    static constexpr const char* ceiling = "ceiling";

    // The ten per-band fields, in declaration order.
    enum BandField
    {
        bandEnabled,
        bandType,
        bandFrequency,
        bandGain,
        bandQ,
        bandDynamic,
        bandThreshold,
        bandRange,
        bandAttack,
        bandRelease,
        numBandFields
    };

    static constexpr std::array<const char*, numBandFields> bandIdSuffixes {
        "Enabled", "Type", "Frequency", "Gain", "Q", "Dynamic", "Threshold", "Range", "Attack", "Release"
    };

    static constexpr std::array<float, numBands> defaultBandFrequencies {
        30.0f, 60.0f, 120.0f, 250.0f, 500.0f, 1000.0f, 2000.0f, 4000.0f, 8000.0f, 12000.0f, 16000.0f, 20000.0f
    };

    // Band type indices of the Type choice list.
    enum BandType
    {
        bell,
        lowShelf,
        highShelf,
        lowCut,
        highCut,
        notch,
        numBandTypes
    };

    // Processing mode indices of the `processing` choice list.
    enum ProcessingMode
    {
        stereo,
        mid,
        side
    };

    // "band" + (bandIndex + 1) + suffix, e.g. bandId (0, bandGain) == "band1Gain".
    // Builds a string: for the message thread and for set-up code only.
    static juce::String bandId (int bandIndex, BandField field);

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
};
