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
} // namespace

ParameterHandles::ParameterHandles (const juce::AudioProcessorValueTreeState& tree)
{
    for (size_t g = 0; g < globals.size(); ++g)
        globals[g] = lookUp (tree, globalIds[g]);

    for (int b = 0; b < Params::numBands; ++b)
        for (int f = 0; f < Params::numBandFields; ++f)
            bands[(size_t) b][(size_t) f] = lookUp (tree, Params::bandId (b, (Params::BandField) f));
}
