#include "plugin/Params.h"

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
constexpr int versionHint = 1;

juce::NormalisableRange<float> range (float start, float end, float interval, float skew)
{
    return { start, end, interval, skew, false };
}

void addFloat (Layout& layout, const juce::String& id, const juce::String& name,
               juce::NormalisableRange<float> r, float defaultValue, const juce::String& label)
{
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, versionHint }, name, r, defaultValue,
                                                             juce::AudioParameterFloatAttributes().withLabel (label)));
}

void addBool (Layout& layout, const juce::String& id, const juce::String& name, bool defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, versionHint }, name, defaultValue));
}

void addChoice (Layout& layout, const juce::String& id, const juce::String& name,
                const juce::StringArray& choices, int defaultIndex)
{
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, versionHint }, name, choices,
                                                              defaultIndex));
}

struct MasterControl
{
    const char* id;
    const char* name;
    float start, end, defaultValue;
};

constexpr MasterControl masterControls[] = {
    { Params::tone, "Tone", -100.0f, 100.0f, 0.0f },
    { Params::tight, "Low Tightness", 0.0f, 100.0f, 35.0f },
    { Params::body, "Body", 0.0f, 100.0f, 20.0f },
    { Params::clarity, "Clarity", 0.0f, 100.0f, 15.0f },
    { Params::focus, "Focus", 0.0f, 100.0f, 20.0f },
    { Params::drive, "Drive", 0.0f, 100.0f, 10.0f },
};
} // namespace

juce::String Params::bandId (int bandIndex, BandField field)
{
    return "band" + juce::String (bandIndex + 1) + bandIdSuffixes[(size_t) field];
}

juce::AudioProcessorValueTreeState::ParameterLayout Params::createLayout()
{
    Layout layout;

    addFloat (layout, input, "Input", range (-24.0f, 24.0f, 0.01f, 1.0f), 0.0f, "dB");
    addFloat (layout, output, "Output", range (-24.0f, 24.0f, 0.01f, 1.0f), 0.0f, "dB");
    addBool (layout, bypass, "Bypass", false);
    addBool (layout, autogain, "Auto Gain", true);
    addBool (layout, loudnessMatch, "Loudness Match", false);
    addChoice (layout, processing, "Processing", { "Stereo", "Mid", "Side" }, 0);
    addBool (layout, masterEnabled, "Master Chain", true);

    for (const auto& c : masterControls)
        addFloat (layout, c.id, c.name, range (c.start, c.end, 0.1f, 1.0f), c.defaultValue, "%");

    addFloat (layout, ceiling, "Limiter Ceiling", range (-3.0f, -0.1f, 0.01f, 1.0f), -1.0f, "dB");

    const juce::StringArray bandTypes { "Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut", "Notch" };

    for (int i = 0; i < numBands; ++i)
    {
        const auto prefix = "Band " + juce::String (i + 1) + " ";
        const auto id = [i] (BandField f) { return bandId (i, f); };
        const int defaultType = i == 0 ? lowCut : (i == 3 ? highShelf : bell);

        addBool (layout, id (bandEnabled), prefix + "Enabled", i < 4);
        addChoice (layout, id (bandType), prefix + "Type", bandTypes, defaultType);
        addFloat (layout, id (bandFrequency), prefix + "Frequency", range (10.0f, 30000.0f, 0.0f, 0.22f),
                  defaultBandFrequencies[(size_t) i], "Hz");
        addFloat (layout, id (bandGain), prefix + "Gain", range (-24.0f, 24.0f, 0.01f, 1.0f), 0.0f, "dB");
        addFloat (layout, id (bandQ), prefix + "Q", range (0.1f, 30.0f, 0.0f, 0.25f), 0.7071f, {});
        addBool (layout, id (bandDynamic), prefix + "Dynamic", false);
        addFloat (layout, id (bandThreshold), prefix + "Threshold", range (-72.0f, 0.0f, 0.1f, 1.0f), -24.0f, "dB");
        addFloat (layout, id (bandRange), prefix + "Dynamic Range", range (-18.0f, 18.0f, 0.1f, 1.0f), -6.0f, "dB");
        addFloat (layout, id (bandAttack), prefix + "Attack", range (1.0f, 200.0f, 0.1f, 0.4f), 20.0f, "ms");
        addFloat (layout, id (bandRelease), prefix + "Release", range (20.0f, 2000.0f, 1.0f, 0.35f), 250.0f, "ms");
    }

    return layout;
}
