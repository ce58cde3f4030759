#pragma once

#include "dsp/ParameterHandles.h"
#include "dsp/ParameterTable.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <string>

// How a parameter's value moves between its plain range and the normalised 0..1 a host
// sends, exactly as the plug-in's parameters do it (a number on its stepped, skewed range,
// a choice rounded to the nearest index, a switch as it is sent), so that code without the
// plug-in's parameter tree reaches the very same values.
class ParameterRange
{
public:
    explicit ParameterRange (const ParameterDeclaration& declaration);

    // Plain value to normalised, snapped to a legal value first.
    float normalise (float plain) const noexcept;

    // Normalised (limited to 0..1) to a legal plain value.
    float denormalise (float normalised) const noexcept;

    // The plain value the parameter holds after a host sends `normalised`.
    float valueAfterSending (float normalised) const noexcept;

    // The parameter's default as a host sees it, normalised.
    float defaultNormalised() const noexcept { return defaultValue; }

    // The default's normalised value mapped back without snapping (for a skewed range, a
    // float step or two beside the declared default): what a parameter tree starts a raw
    // value at, and what the signal chain reads a parameter as before it held a finite value.
    float startValue() const noexcept { return range.convertFrom0to1 (defaultValue); }

    const juce::NormalisableRange<float>& getRange() const noexcept { return range; }

private:
    juce::NormalisableRange<float> range;
    ParameterDeclaration::Kind kind;
    float defaultValue;
};

// Every parameter's value without a parameter tree: for the renderer, which runs the signal
// chain on them. Each value moves exactly as the plug-in's parameter tree moves its raw
// value, so the same settings give the same bits in both. Set from one thread; the signal
// chain reads them through handles().
class ParameterValues
{
public:
    static constexpr int numParameters = ParameterTable::numParameters;

    ParameterValues();

    static const ParameterRange& rangeOf (int index);

    // The ID of the parameter at host index `index` ("input", "band3Gain"), and the index
    // of an ID, or -1 when no parameter has it. Build strings: not for the audio thread.
    static std::string idOf (int index);
    static int indexOf (const std::string& id);

    // The name hosts show for the parameter at host index `index` ("Input", "Band 3 Gain").
    static std::string nameOf (int index);

    // As a host sending a normalised value, or a plain one through the parameter's range.
    void setNormalised (int index, float normalised) noexcept;
    void setPlain (int index, float plain) noexcept { setNormalised (index, rangeOf (index).normalise (plain)); }

    // As a saved state loads: each parameter is put on the value given (the values of a
    // parsed state, in host order), or on the nearest value its range reaches.
    void restore (const std::array<float, ParameterTable::numParameters>& values) noexcept;

    float get (int index) const noexcept { return raw[(size_t) index].load (std::memory_order_relaxed); }

    // Handles on these values for the signal chain; valid as long as this object lives.
    ParameterHandles handles() const;

private:
    std::array<std::atomic<float>, ParameterTable::numParameters> raw;

    JUCE_DECLARE_NON_COPYABLE (ParameterValues)
};
