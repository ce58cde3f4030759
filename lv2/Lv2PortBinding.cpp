/*
 * Binds each port of describe()'s table to the processor's parameter at the port's host index, and
 * converts between port values and the parameters' normalised values. bind() runs once. The two
 * converters then work through the stored parameter pointer, so they apply only to ports whose
 * parameter is set.
 */
#include "lv2/Lv2PortBinding.h"

#include <cmath>
#include <stdexcept>

namespace Lv2Ports
{
std::vector<BoundPort> bind (juce::AudioProcessor& processor, bool withKey)
{
    const auto& parameters = processor.getParameters();
    std::vector<BoundPort> bound;

    for (const auto& port : describe (withKey))
    {
        BoundPort b;
        // Copies every described field into the base part, leaving only the parameter pointer to
        // fill in.
        static_cast<Port&> (b) = port;

        if (port.parameterIndex >= 0)
        {
            auto* parameter = port.parameterIndex < parameters.size()
                                  ? dynamic_cast<juce::RangedAudioParameter*> (parameters[port.parameterIndex])
                                  : nullptr;

            // The enabled port reaches the bypass by index alone. A parameter port must also match
            // by ID, because its symbol is that ID.
            if (parameter == nullptr ||
                (port.kind == Kind::parameter && parameter->getParameterID().toStdString() != port.symbol))
                throw std::runtime_error ("the processor's parameters are not the ports' (" + port.symbol + ")");

            b.parameter = parameter;
        }

        bound.push_back (std::move (b));
    }

    return bound;
}

float normalisedFromPort (const BoundPort& port, float portValue)
{
    // Inverted, because enabled means processing: a port value of 1 gives bypass 0, and 0 gives
    // bypass 1.
    if (port.kind == Kind::enabled)
        return portValue > 0.5f ? 0.0f : 1.0f;

    if (port.toggled)
        return portValue > 0.5f ? 1.0f : 0.0f;

    // Rounding comes before clamping, so a choice port sent 2.6 with maximum 2 rounds to 3 and is
    // clamped to 2.
    const auto plain = juce::jlimit (port.minimum, port.maximum, port.integer ? std::round (portValue) : portValue);
    return port.parameter->convertTo0to1 (plain);
}

float portFromParameter (const BoundPort& port)
{
    const auto normalised = port.parameter->getValue();

    if (port.kind == Kind::enabled)
        return normalised < 0.5f ? 1.0f : 0.0f;

    if (port.toggled)
        return normalised > 0.5f ? 1.0f : 0.0f;

    return port.parameter->convertFrom0to1 (normalised);
}
} // namespace Lv2Ports
