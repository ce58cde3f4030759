#include "editor/NodeLabel.h"

#include <cmath>

namespace
{
const juce::String separator = juce::String::fromUTF8 (" \xc2\xb7 ");
const juce::String minus = juce::String::fromUTF8 ("\xe2\x88\x92");

// One decimal with a typographic minus; a value that rounds to zero shows no sign.
juce::String decibels (float db)
{
    const auto text = juce::String (std::abs (db), 1);
    const bool negative = db < 0.0f && text != "0.0";
    return (negative ? minus : juce::String()) + text + " dB";
}

juce::String frequencyText (float hz)
{
    if (hz >= 1000.0f)
        return juce::String (hz / 1000.0f, 2) + " kHz";

    return juce::String (hz, 1) + " Hz";
}
} // namespace

juce::String nodeLabelText (int bandIndex, const juce::String& typeName, const EQEngine::BandSettings& band,
                            float dynamicOffsetDb)
{
    auto text = juce::String (bandIndex + 1) + separator + typeName + separator + frequencyText (band.frequency) +
                separator + decibels (band.gain) + separator + "Q " + juce::String (band.q, 2);

    if (band.placement > ParameterTable::placeGlobal && band.placement < ParameterTable::numPlacements)
        text += separator + ParameterTable::placementNames[band.placement];

    if (band.dynamic)
        text += separator + "dynamic " + decibels (dynamicOffsetDb);

    return text;
}

juce::String placementLetter (int placement)
{
    switch (placement)
    {
        case ParameterTable::placeStereo:
            return "LR";
        case ParameterTable::placeLeft:
            return "L";
        case ParameterTable::placeRight:
            return "R";
        case ParameterTable::placeMid:
            return "M";
        case ParameterTable::placeSide:
            return "S";
        default:
            return {};
    }
}
