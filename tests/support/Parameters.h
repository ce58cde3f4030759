#pragma once

#include "plugin/PluginProcessor.h"

#include <map>

namespace testing_support
{
// Sets the parameter `id` to a value in its own units (dB, Hz, ms, %, a choice's index,
// 0 or 1 for a switch), as the host or the editor would: the processor's listeners and
// the host are told. Throws std::invalid_argument when there is no such parameter.
void setParam (VelmoraRurezazaProcessor& processor, const juce::String& id, float plainValue);

// Every parameter's value in its own units, by ID, as the audio thread reads it.
std::map<juce::String, float> allValues (const VelmoraRurezazaProcessor& processor);
} // namespace testing_support
