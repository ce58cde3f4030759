#include "lv2/Lv2Ports.h"

#include "plugin/Params.h"

#include <cmath>
#include <stdexcept>

namespace Lv2Ports
{
namespace
{
const char* unitFor (const juce::String& label)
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

Port parameterPort (juce::AudioProcessorParameter& p)
{
    auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (&p);

    if (ranged == nullptr)
        throw std::runtime_error ("a parameter without a range cannot be a port");

    const auto id = ranged->getParameterID();

    // An LV2 symbol is a C identifier.
    if (id.isEmpty() || juce::CharacterFunctions::isDigit (id[0]) ||
        !id.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"))
        throw std::runtime_error ("parameter ID " + id.toStdString() + " is not a valid port symbol");

    auto port = makePort (Kind::parameter, id.toStdString(), ranged->getName (1024).toStdString());
    port.parameter = ranged;

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged))
    {
        port.maximum = (float) (choice->choices.size() - 1);
        port.defaultValue = (float) choice->getIndex();
        port.integer = port.enumeration = true;

        for (int i = 0; i < choice->choices.size(); ++i)
            port.scalePoints.push_back ({ (float) i, choice->choices[i].toStdString() });
    }
    else if (auto* toggle = dynamic_cast<juce::AudioParameterBool*> (ranged))
    {
        port.defaultValue = toggle->get() ? 1.0f : 0.0f;
        port.toggled = true;
    }
    else
    {
        const auto& range = ranged->getNormalisableRange();
        port.minimum = range.start;
        port.maximum = range.end;
        port.defaultValue = range.convertFrom0to1 (ranged->getDefaultValue());

        // The declared default, where it is this parameter's: the normalised default read
        // back lands a few float steps away (60.000015 Hz for 60 Hz), which hosts show.
        const auto index = ranged->getParameterIndex();

        if (index >= 0 && index < ParameterTable::numParameters)
        {
            const auto declared = ParameterTable::at (index).defaultValue;

            if (range.convertTo0to1 (declared) == ranged->getDefaultValue())
                port.defaultValue = declared;
        }
        port.unit = unitFor (Params::unitOf (*ranged));

        // A skew below one gives the low end most of the travel; a linear host slider
        // would squeeze, say, 10 Hz to 1 kHz into its first few percent.
        port.logarithmic = range.skew < 1.0f && range.start > 0.0f;
    }

    return port;
}
} // namespace

std::vector<Port> describe (juce::AudioProcessor& processor)
{
    std::vector<Port> ports { audio (Kind::audioInput, "audio_in_1", "Audio In 1", 0),
                              audio (Kind::audioInput, "audio_in_2", "Audio In 2", 1),
                              audio (Kind::audioOutput, "audio_out_1", "Audio Out 1", 0),
                              audio (Kind::audioOutput, "audio_out_2", "Audio Out 2", 1) };

    auto* bypass = dynamic_cast<juce::RangedAudioParameter*> (processor.getBypassParameter());

    if (bypass == nullptr)
        throw std::runtime_error ("the processor has no bypass parameter for the enabled port");

    auto enabled = makePort (Kind::enabled, "enabled", "Enabled");
    enabled.defaultValue = bypass->getDefaultValue() < 0.5f ? 1.0f : 0.0f;
    enabled.toggled = true;
    enabled.parameter = bypass;
    ports.push_back (enabled);

    auto freeWheeling = makePort (Kind::freeWheeling, "freeWheeling", "Free Wheeling");
    freeWheeling.toggled = true;
    ports.push_back (freeWheeling);

    auto latency = makePort (Kind::latency, "latency", "Latency");
    latency.maximum = 192000.0f;
    latency.integer = true;
    ports.push_back (latency);

    jassert (ports.size() == Index::firstParameter);

    for (auto* p : processor.getParameters())
        if (p != bypass)
            ports.push_back (parameterPort (*p));

    return ports;
}

float normalisedFromPort (const Port& port, float portValue)
{
    if (port.kind == Kind::enabled)
        return portValue > 0.5f ? 0.0f : 1.0f;

    if (port.toggled)
        return portValue > 0.5f ? 1.0f : 0.0f;

    const auto plain = juce::jlimit (port.minimum, port.maximum, port.integer ? std::round (portValue) : portValue);
    return port.parameter->convertTo0to1 (plain);
}

float portFromParameter (const Port& port)
{
    const auto normalised = port.parameter->getValue();

    if (port.kind == Kind::enabled)
        return normalised < 0.5f ? 1.0f : 0.0f;

    if (port.toggled)
        return normalised > 0.5f ? 1.0f : 0.0f;

    return port.parameter->convertFrom0to1 (normalised);
}
} // namespace Lv2Ports
