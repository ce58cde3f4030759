#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>
#include <vector>

// The LV2 plug-in's ports, in index order, described from the processor's parameters.
// The plug-in connects and reads them by this table, and the bundle's data is written
// from it, so the two cannot disagree.
//
//   0, 1    audio in, left and right
//   2, 3    audio out, left and right
//   4       lv2:enabled: the host's bypass switch, 1 = processing (the inverse of `bypass`)
//   5       lv2:freeWheeling: 1 while the host renders faster than real time
//   6       latency, an output the host reads
//   7 ...   one input control port per parameter, in host order, without `bypass`
namespace Lv2Ports
{
enum class Kind
{
    audioInput,
    audioOutput,
    enabled,
    freeWheeling,
    latency,
    parameter
};

struct ScalePoint
{
    float value;
    std::string label;
};

struct Port
{
    Kind kind = Kind::parameter;
    std::string symbol; // the parameter's ID for a parameter port
    std::string name;
    int channel = 0; // audio ports: 0 = left, 1 = right

    // Control ports: the plain range and default the host shows and sends.
    float minimum = 0.0f, maximum = 1.0f, defaultValue = 0.0f;
    const char* unit = nullptr; // "db", "hz", "ms", "pc" of the LV2 units vocabulary
    bool integer = false, enumeration = false, toggled = false, logarithmic = false;
    std::vector<ScalePoint> scalePoints;

    // The parameter a parameter port drives, or the bypass for the enabled port.
    juce::RangedAudioParameter* parameter = nullptr;
};

namespace Index
{
constexpr uint32_t audioIn = 0, audioOut = 2, enabled = 4, freeWheeling = 5, latency = 6, firstParameter = 7;
}

// The table for `processor`, whose parameters must all be juce::RangedAudioParameter
// (throws std::runtime_error otherwise, or when an ID is not a valid LV2 symbol).
std::vector<Port> describe (juce::AudioProcessor& processor);

// The parameter value (normalised, 0..1) a port value asks for: clamped into the range,
// a choice rounded to the nearest entry, a switch on above one half. The port value must
// be finite.
float normalisedFromPort (const Port& port, float portValue);

// The port value that shows the parameter's current value.
float portFromParameter (const Port& port);
} // namespace Lv2Ports
