/*
 * Test helpers that set one processor parameter by its plain value and read every ranged
 * parameter's current plain value, keyed by ID.
 */
#include "tests/support/Parameters.h"

#include <stdexcept>

namespace testing_support
{
void setParam (VelmoraRurezazaProcessor& processor, const juce::String& id, float plainValue)
{
    auto* parameter = processor.apvts.getParameter (id);

    if (parameter == nullptr)
        throw std::invalid_argument ("no parameter " + id.toStdString());

    // The host-notifying setter takes a normalised 0–1 value, so the plain value goes through the
    // parameter's own range first.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

std::map<juce::String, float> allValues (const VelmoraRurezazaProcessor& processor)
{
    std::map<juce::String, float> values;

    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            values[ranged->getParameterID()] = processor.apvts.getRawParameterValue (ranged->getParameterID())->load();

    return values;
}
} // namespace testing_support
