#pragma once

#include "dsp/EQEngine.h"

#include <juce_core/juce_core.h>

// The text shown beside a node under the mouse, for example
// "3 · Bell · 547.7 Hz · −14.9 dB · Q 1.40 · Mid · dynamic −2.1 dB": band number, type,
// frequency (kHz from 1000 Hz on), gain with one decimal, Q with two, the placement of a
// band placed on its own part of the image, and for a dynamic band the offset it applies
// now.
juce::String nodeLabelText (int bandIndex, const juce::String& typeName, const EQEngine::BandSettings& band,
                            float dynamicOffsetDb);

// The letter a node shows beside its number for a placement of its own ("LR" Stereo, "L",
// "R", "M", "S"); empty for Global.
juce::String placementLetter (int placement);
