#pragma once

#include "lv2/Lv2Ports.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

// The port table (Lv2Ports) bound to a processor's parameters: what the plug-in reads its
// ports by.
namespace Lv2Ports
{
struct BoundPort : Port
{
    // The parameter a parameter port drives, or the bypass for the enabled port.
    juce::RangedAudioParameter* parameter = nullptr;
};

// The table (with the key ports when `withKey`) with each port's parameter from
// `processor`, whose parameters must be the product's, in host order (throws
// std::runtime_error otherwise).
std::vector<BoundPort> bind (juce::AudioProcessor& processor, bool withKey);

// The parameter value (normalised, 0..1) a port value asks for: clamped into the range,
// a choice rounded to the nearest entry, a switch on above one half. The port value must
// be finite.
float normalisedFromPort (const BoundPort& port, float portValue);

// The port value that shows the parameter's current value.
float portFromParameter (const BoundPort& port);
} // namespace Lv2Ports
