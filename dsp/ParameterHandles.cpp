#include "dsp/ParameterHandles.h"

static_assert (ParameterHandles::numGlobals == Params::numGlobalParameters);

namespace
{
const std::atomic<float>* lookUp (const juce::AudioProcessorValueTreeState& tree, const juce::String& id)
{
    const auto* value = tree.getRawParameterValue (id);
    jassert (value != nullptr); // every ID comes from Params, so a miss is a programming error
    static const std::atomic<float> missing { 0.0f };
    return value != nullptr ? value : &missing;
}

float defaultValue (const juce::AudioProcessorValueTreeState& tree, const juce::String& id)
{
    const auto* parameter = tree.getParameter (id);
    // The same value the tree starts its raw value with.
    return parameter != nullptr ? parameter->getNormalisableRange().convertFrom0to1 (parameter->getDefaultValue())
                                : 0.0f;
}
} // namespace

ParameterHandles::ParameterHandles (const juce::AudioProcessorValueTreeState& tree)
{
    for (size_t g = 0; g < globals.size(); ++g)
    {
        globals[g] = lookUp (tree, globalIds[g]);
        lastGlobals[g] = defaultValue (tree, globalIds[g]);
    }

    for (int b = 0; b < Params::numBands; ++b)
        for (int f = 0; f < Params::numBandFields; ++f)
        {
            const auto id = Params::bandId (b, (Params::BandField) f);
            bands[(size_t) b][(size_t) f] = lookUp (tree, id);
            lastBands[(size_t) b][(size_t) f] = defaultValue (tree, id);
        }
}
