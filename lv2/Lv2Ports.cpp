/*
 * Builds the port table in index order: four audio ports, then the enabled, free-wheeling and
 * latency ports, then one control port per parameter except the bypass, and finally the key inputs
 * when asked for. Parameter ports take their symbol, name, range, default and flags from
 * ParameterValues and ParameterTable. An ID that is not a valid symbol is rejected. The header's
 * Index constants rely on this exact order.
 */
#include "lv2/Lv2Ports.h"

#include "state/ParameterValues.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Lv2Ports
{
namespace
{
// Maps a parameter's label to a term of the LV2 units vocabulary. Any other label gives nullptr,
// and the port is then written without a unit.
const char* unitFor (const std::string& label)
{
    if (label == "dB")
        return "db";
    if (label == "Hz")
        return "hz";
    if (label == "ms")
        return "ms";
    if (label == "%")
        return "pc";
    return nullptr;
}

Port makePort (Kind kind, std::string symbol, std::string name)
{
    Port port;
    port.kind = kind;
    port.symbol = std::move (symbol);
    port.name = std::move (name);
    return port;
}

Port audio (Kind kind, const char* symbol, const char* name, int channel)
{
    auto p = makePort (kind, symbol, name);
    p.channel = channel;
    return p;
}

Port parameterPort (int index)
{
    const auto d = ParameterTable::at (index);
    const auto id = ParameterValues::idOf (index);
    const auto isSymbolCharacter = [] (char c)
    { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; };

    // An LV2 symbol is a C identifier.
    if (id.empty() || (id[0] >= '0' && id[0] <= '9') || !std::all_of (id.begin(), id.end(), isSymbolCharacter))
        throw std::runtime_error ("parameter ID " + id + " is not a valid port symbol");

    auto port = makePort (Kind::parameter, id, ParameterValues::nameOf (index));
    port.parameterIndex = index;
    const auto& range = ParameterValues::rangeOf (index);

    // A choice with three entries gets the range 0 to 2, marked integer and enumerated, with a
    // scale point at each index labelled by the entry's name. Its minimum stays at the struct's 0.
    if (d.kind == ParameterDeclaration::Kind::choice)
    {
        port.maximum = (float) (d.choices.size - 1);
        port.defaultValue = d.defaultValue;
        port.integer = port.enumeration = true;

        for (int i = 0; i < d.choices.size; ++i)
            port.scalePoints.push_back ({ (float) i, d.choices.names[i] });
    }
    else if (d.kind == ParameterDeclaration::Kind::toggle)
    {
        // A toggle's default is snapped to 0 or 1. Its range stays the struct's 0 to 1.
        port.defaultValue = d.defaultValue > 0.5f ? 1.0f : 0.0f;
        port.toggled = true;
    }
    else
    {
        // Continuous parameters show their plain range. The default starts as the range's own
        // start value, read back from its normalised default.
        port.minimum = range.getRange().start;
        port.maximum = range.getRange().end;
        port.defaultValue = range.startValue();

        // The declared default, where it is this parameter's: the normalised default read
        // back lands a few float steps away (60.000015 Hz for 60 Hz), which hosts show.
        if (range.getRange().convertTo0to1 (d.defaultValue) == range.defaultNormalised())
            port.defaultValue = d.defaultValue;

        port.unit = unitFor (d.label);

        // A skew below one gives the low end most of the travel; a linear host slider
        // would squeeze, say, 10 Hz to 1 kHz into its first few percent.
        port.logarithmic = range.getRange().skew < 1.0f && range.getRange().start > 0.0f;
    }

    return port;
}
} // namespace

std::vector<Port> describe (bool withKey)
{
    // Within each pair, the channel field says which is left (0) and which is right (1).
    std::vector<Port> ports { audio (Kind::audioInput, "audio_in_1", "Audio In 1", 0),
                              audio (Kind::audioInput, "audio_in_2", "Audio In 2", 1),
                              audio (Kind::audioOutput, "audio_out_1", "Audio Out 1", 0),
                              audio (Kind::audioOutput, "audio_out_2", "Audio Out 2", 1) };

    const int bypass = ParameterTable::indexOf (ParameterTable::Global::bypass);

    auto enabled = makePort (Kind::enabled, "enabled", "Enabled");
    // The enabled port defaults to 1 (processing) when the bypass's normalised default is below
    // one half.
    enabled.defaultValue = ParameterValues::rangeOf (bypass).defaultNormalised() < 0.5f ? 1.0f : 0.0f;
    enabled.toggled = true;
    enabled.parameterIndex = bypass;
    ports.push_back (enabled);

    // Free-wheeling has no parameterIndex, so bind() gives it no parameter.
    auto freeWheeling = makePort (Kind::freeWheeling, "freeWheeling", "Free Wheeling");
    freeWheeling.toggled = true;
    ports.push_back (freeWheeling);

    auto latency = makePort (Kind::latency, "latency", "Latency");
    latency.maximum = 192000.0f;
    latency.integer = true;
    ports.push_back (latency);

    // Skipping the bypass puts the first parameter port at index 7 and leaves numParameters − 1
    // parameter ports. Index::keyIn relies on exactly that count.
    for (int i = 0; i < ParameterTable::numParameters; ++i)
        if (i != bypass)
            ports.push_back (parameterPort (i));

    // The key ports come last, so every other index is the same in the plain and the keyed
    // plug-in.
    if (withKey)
    {
        ports.push_back (audio (Kind::keyInput, "key_in_1", "Key In 1", 0));
        ports.push_back (audio (Kind::keyInput, "key_in_2", "Key In 2", 1));
    }

    return ports;
}
} // namespace Lv2Ports
