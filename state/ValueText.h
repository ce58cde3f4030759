#pragma once

#include "dsp/ParameterTable.h"

#include <juce_core/juce_core.h>

#include <optional>

// How the value of a number parameter reads as text, and what text a person types reads
// as, in the unit the parameter's declared label names:
//
//   Hz   "30.0 Hz", "547.7 Hz" below 1 kHz, "1.20 kHz", "30.00 kHz" from there on
//   dB   "-3.0 dB"
//   ms   "1.5 ms" below 10 ms, "20 ms", "250 ms" from there on
//   %    "35 %"
//   none (Q) "0.71"
//
// Typed text is a number with or without its unit, spaces and case not mattering:
// "1.2k", "1.2 kHz", "1200 Hz" and "1200" are all 1200 Hz, "-3 dB" and "-3" are -3 dB,
// "0.5 s" is 500 ms. A comma may stand for the decimal point.
//
// Builds strings: for the message thread and for hosts' text requests, never for the
// audio thread.
struct ValueText
{
    // The text for a plain value of the number parameter `declaration`.
    static juce::String toText (const ParameterDeclaration& declaration, float value);

    // The plain value `text` stands for, not limited to the parameter's range, or nothing
    // when the text is no number in the parameter's unit.
    static std::optional<float> fromText (const ParameterDeclaration& declaration, const juce::String& text);
};
