#include "plugin/Params.h"

#include "state/FactoryPresets.h"
#include "state/ParameterValues.h"
#include "state/ValueText.h"

namespace
{
constexpr int versionHint = 1;

// A number parameter whose values read as ValueText writes them, for the editor's text
// boxes and for every host alike. The unit is part of the text ("1.20 kHz"), so the
// parameter reports no separate label for a host to print after it. Typed text that is
// no value in the parameter's unit leaves the value as it is.
class NumberParameter final : public juce::AudioParameterFloat
{
public:
    NumberParameter (const juce::ParameterID& parameterId, const juce::String& parameterName,
                     const ParameterTable::Declaration& d)
        : juce::AudioParameterFloat (parameterId, parameterName,
                                     juce::NormalisableRange<float> { d.start, d.end, d.interval, d.skew, false },
                                     d.defaultValue,
                                     juce::AudioParameterFloatAttributes().withStringFromValueFunction (
                                         [d] (float plainValue, int maximumLength)
                                         {
                                             const auto text = ValueText::toText (d, plainValue);
                                             return maximumLength > 0 ? text.substring (0, maximumLength) : text;
                                         }))
        , declaration (d)
    {
    }

    float getValueForText (const juce::String& text) const override
    {
        if (const auto plainValue = ValueText::fromText (declaration, text))
            return convertTo0to1 (*plainValue);

        return convertTo0to1 (get());
    }

private:
    const ParameterTable::Declaration declaration;
};

std::unique_ptr<juce::RangedAudioParameter> makeParameter (const juce::String& id, const juce::String& name,
                                                           const ParameterTable::Declaration& d)
{
    const juce::ParameterID parameterId { id, versionHint };

    switch (d.kind)
    {
        case ParameterTable::Kind::toggle:
            return std::make_unique<juce::AudioParameterBool> (parameterId, name, d.defaultValue > 0.5f);

        case ParameterTable::Kind::choice:
        {
            juce::StringArray choices;

            for (int c = 0; c < d.choices.size; ++c)
                choices.add (d.choices.names[c]);

            return std::make_unique<juce::AudioParameterChoice> (parameterId, name, choices, (int) d.defaultValue);
        }

        case ParameterTable::Kind::number:
        default:
            return std::make_unique<NumberParameter> (parameterId, name, d);
    }
}

} // namespace

juce::String Params::bandId (int bandIndex, BandField field)
{
    return "band" + juce::String (bandIndex + 1) + bandFields[(size_t) field].id;
}

juce::String Params::bandId (int bandIndex, LaterBandField field)
{
    return "band" + juce::String (bandIndex + 1) + laterBandFields[(size_t) field].id;
}

juce::String Params::idAt (int index)
{
    return ParameterValues::idOf (index);
}

juce::String Params::unitOf (const juce::AudioProcessorParameter& parameter)
{
    const int index = parameter.getParameterIndex();
    return juce::isPositiveAndBelow (index, numParameters) ? at (index).label : "";
}

juce::AudioProcessorValueTreeState::ParameterLayout Params::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (int i = 0; i < numParameters; ++i)
        layout.add (makeParameter (idAt (i), ParameterValues::nameOf (i), at (i)));

    return layout;
}

ParameterHandles Params::handles (const juce::AudioProcessorValueTreeState& tree)
{
    // Every ID comes from the table the tree was built from, so a miss is a programming
    // error; in a release build the parameter reads as 0.
    static const std::atomic<float> missing { 0.0f };
    ParameterHandles::Values values {};
    ParameterHandles::StartValues starts {};

    for (int i = 0; i < numParameters; ++i)
    {
        const auto id = idAt (i);
        const auto* value = tree.getRawParameterValue (id);
        jassert (value != nullptr);
        values[(size_t) i] = value != nullptr ? value : &missing;

        // The value the tree starts its raw value with: the declared default as the
        // parameter's range gives it back, which for a skewed range can differ from the
        // declared number in the last bit.
        if (const auto* parameter = tree.getParameter (id))
            starts[(size_t) i] = parameter->getNormalisableRange().convertFrom0to1 (parameter->getDefaultValue());
    }

    return ParameterHandles { values, starts };
}

void Params::applyFactoryPreset (juce::AudioProcessorValueTreeState& tree, int index)
{
    FactoryPresets::forEachValue (index,
                                  [&tree] (int parameterIndex, float plainValue)
                                  {
                                      if (auto* parameter = tree.getParameter (idAt (parameterIndex)))
                                          parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
                                  });
}
