#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

class ParameterValues;

// The parameter settings of a render: a saved state, then a factory preset, then single
// parameter values, in that order. Checked once against the parameter table, then applied
// the same way to the fresh parameter values of every file.
class RenderSettings
{
public:
    // Reads the state file and checks the preset name and every ID=VALUE. On failure
    // returns nothing and sets `error` to a message naming the problem.
    static std::optional<RenderSettings> create (const juce::String& stateFile, const juce::String& presetName,
                                                 const juce::StringArray& overrides, juce::String& error);

    // Sets the values as the plug-in's parameters take them from a host. Returns whether
    // a saved state was loaded.
    bool applyTo (ParameterValues& values) const;

    // The checked settings as bytes, for a worker process to apply exactly as they are.
    void writeTo (juce::OutputStream& out) const;
    static std::optional<RenderSettings> readFrom (juce::InputStream& in);

    // The plug-in state block held by the application's settings file ("filterState"),
    // the one the application would load, or nothing when the file holds none or is not
    // well formed.
    static std::optional<juce::MemoryBlock> readSettingsFileState (const juce::MemoryBlock& fileContents);

    // A parameter value from its text: plain units for numbers (an optional unit label
    // after the number is accepted), a choice by name or index, on/off/true/false/1/0
    // for switches. Sets `error` and returns nothing for an unparsable or out-of-range
    // value.
    static std::optional<float> parseValue (int parameterIndex, const juce::String& text, juce::String& error);

private:
    struct Assignment
    {
        int index; // in host order
        float plainValue;
    };

    std::optional<juce::MemoryBlock> state;
    int presetIndex = -1;
    std::vector<Assignment> assignments;
};
