// Loads the built VST3 and LV2 the way a plug-in host does and checks what a host sees.
#include "tests/support/AllocationCounter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
const char* const lv2Uri = "https://velmora.audio/plugins/zadidaro";

struct Format
{
    const char* name;
    std::unique_ptr<juce::AudioPluginInstance> (*load)();
};

std::unique_ptr<juce::AudioPluginInstance> instantiate (juce::AudioPluginFormat& format, const juce::String& id)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, id);

    if (types.isEmpty())
        return {};

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

std::unique_ptr<juce::AudioPluginInstance> loadVst3()
{
    static juce::VST3PluginFormat format;
    return instantiate (format, ZADIDARO_VST3_BUNDLE);
}

std::unique_ptr<juce::AudioPluginInstance> loadLv2()
{
    static juce::LV2PluginFormat format;
    static bool searched = false;

    if (! searched)
    {
        format.searchPathsForPlugins (juce::FileSearchPath (juce::File (ZADIDARO_LV2_BUNDLE).getParentDirectory().getFullPathName()),
                                      true, false);
        searched = true;
    }

    return instantiate (format, lv2Uri);
}

const Format formats[] = { { "VST3", loadVst3 }, { "LV2", loadLv2 } };

juce::StringArray expectedNames()
{
    juce::StringArray names { "Input", "Output", "Bypass", "Auto Gain", "Loudness Match", "Processing", "Master Chain",
                              "Tone", "Low Tightness", "Body", "Clarity", "Focus", "Drive", "Limiter Ceiling" };
    const char* suffixes[] = { "Enabled", "Type", "Frequency", "Gain", "Q", "Dynamic", "Threshold", "Dynamic Range", "Attack", "Release" };

    for (int n = 1; n <= 12; ++n)
        for (auto* s : suffixes)
            names.add ("Band " + juce::String (n) + " " + s);

    return names;
}

// Normalised default of a float parameter with range (start, end) and skew.
float normalisedDefault (float start, float end, float skew, float value)
{
    return std::pow ((value - start) / (end - start), skew);
}
} // namespace

// The parameter a host shows under `name`. VST3 hosts list parameters in the
// plug-in's order; JUCE's LV2 host sorts them, so they are found by name there.
juce::AudioProcessorParameter* findByName (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (100) == name)
            return p;

    return nullptr;
}

TEST (PluginHost, ParametersAsAHostSeesThem)
{
    const auto names = expectedNames();

    // Plain default, range and skew. LV2 describes ranges without a skew, so an
    // LV2 host normalises linearly; VST3 hosts see the plug-in's own skew.
    struct Default { const char* name; float value, start, end, skew; };
    const Default defaults[] = {
        { "Input", 0, -24, 24, 1 },
        { "Auto Gain", 1, 0, 1, 1 },
        { "Master Chain", 1, 0, 1, 1 },
        { "Low Tightness", 35, 0, 100, 1 },
        { "Limiter Ceiling", -1, -3, -0.1f, 1 },
        { "Band 1 Enabled", 1, 0, 1, 1 },
        { "Band 1 Type", 3, 0, 5, 1 },
        { "Band 1 Frequency", 30, 10, 30000, 0.22f },
        { "Band 1 Q", 0.7071f, 0.1f, 30, 0.25f },
        { "Band 5 Enabled", 0, 0, 1, 1 },
        { "Band 12 Frequency", 20000, 10, 30000, 0.22f },
        { "Band 12 Attack", 20, 1, 200, 0.4f },
        { "Band 12 Release", 250, 20, 2000, 0.35f },
    };

    for (const auto& format : formats)
    {
        SCOPED_TRACE (format.name);
        auto plugin = format.load();
        ASSERT_NE (plugin, nullptr);
        EXPECT_EQ (plugin->getName(), juce::String ("velmora Zadidaro"));

        // JUCE's wrappers add a bypass parameter of their own, because the
        // processor offers none to the host.
        const auto& params = plugin->getParameters();
        ASSERT_EQ (params.size(), 135);

        for (const auto& name : names)
            EXPECT_NE (findByName (*plugin, name), nullptr) << name;

        if (juce::String (format.name) == "VST3")
        {
            for (int i = 0; i < 134; ++i)
                EXPECT_EQ (params[i]->getName (100), names[i]) << i;

            EXPECT_EQ (params[134]->getName (100), juce::String ("Bypass"));
            EXPECT_EQ (params[5]->getNumSteps(), 3);   // Processing: Stereo, Mid, Side
            EXPECT_EQ (params[15]->getNumSteps(), 6);  // Band 1 Type: six types
        }

        const bool skewed = juce::String (format.name) == "VST3";

        for (const auto& d : defaults)
        {
            auto* p = findByName (*plugin, d.name);
            ASSERT_NE (p, nullptr) << d.name;
            const float expected = normalisedDefault (d.start, d.end, skewed ? d.skew : 1.0f, d.value);
            EXPECT_NEAR (p->getDefaultValue(), expected, 1e-3f) << d.name;
            EXPECT_NEAR (p->getValue(), expected, 1e-3f) << d.name;
        }
    }
}

TEST (PluginHost, StateRestoresIntoAnotherInstance)
{
    for (const auto& format : formats)
    {
        SCOPED_TRACE (format.name);
        auto a = format.load();
        auto b = format.load();
        ASSERT_NE (a, nullptr);
        ASSERT_NE (b, nullptr);

        const char* changed[] = { "Input", "Processing", "Limiter Ceiling", "Band 1 Frequency", "Band 1 Gain",
                                  "Band 4 Threshold", "Band 12 Release" };
        juce::Random rng (7);

        for (auto* name : changed)
            findByName (*a, name)->setValueNotifyingHost (rng.nextFloat());

        // As in a running host, parameter changes and restores reach the plug-in
        // between audio blocks (LV2 passes parameters through its control ports).
        const auto runOneBlock = [] (juce::AudioPluginInstance& p)
        {
            p.prepareToPlay (48000.0, 64);
            juce::AudioBuffer<float> buffer (2, 64);
            buffer.clear();
            juce::MidiBuffer midi;
            p.processBlock (buffer, midi);
        };

        runOneBlock (*a);
        juce::MemoryBlock state;
        a->getStateInformation (state);
        ASSERT_GT (state.getSize(), 9u);
        b->setStateInformation (state.getData(), (int) state.getSize());
        runOneBlock (*b);

        // The plug-in snaps values to their steps (choices to an index), so a
        // restored value shows the same text or lies within a step of the original.
        for (const auto& name : expectedNames())
        {
            auto* pa = findByName (*a, name);
            auto* pb = findByName (*b, name);

            if (pa->getCurrentValueAsText() != pb->getCurrentValueAsText())
            {
                EXPECT_NEAR (pb->getValue(), pa->getValue(), 2e-3f) << name;
            }
        }

        EXPECT_NE (findByName (*b, "Band 1 Frequency")->getCurrentValueAsText(),
                   findByName (*b, "Band 2 Frequency")->getCurrentValueAsText());
    }
}

TEST (PluginHost, ProcessesAudio)
{
    struct Case { const char* format; int channels; };
    const Case cases[] = { { "VST3", 2 }, { "VST3", 1 }, { "LV2", 2 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.format) + " " + juce::String (c.channels) + " ch");
        auto plugin = (juce::String (c.format) == "VST3" ? loadVst3() : loadLv2());
        ASSERT_NE (plugin, nullptr);

        const auto set = c.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        ASSERT_TRUE (plugin->setBusesLayout (layout));

        plugin->prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (c.channels, 512);
        juce::MidiBuffer midi;
        double energy = 0.0;

        for (int block = 0; block < 40; ++block)
        {
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, 0.25f * std::sin (0.0654f * (float) (block * 512 + i)));

            plugin->processBlock (buffer, midi);

            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < 512; ++i)
                {
                    ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
                    energy += (double) buffer.getSample (ch, i) * buffer.getSample (ch, i);
                }
        }

        EXPECT_GT (energy, 1.0);
        plugin->releaseResources();
    }
}

TEST (PluginHost, Lv2ProcessBlockDoesNotAllocate)
{
    // JUCE's VST3 wrapper allocates once per process call itself, so the count is
    // taken on the LV2 build, whose wrapper does not.
    auto plugin = loadLv2();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);

    for (int n = 1; n <= 12; ++n)
    {
        findByName (*plugin, "Band " + juce::String (n) + " Enabled")->setValueNotifyingHost (1.0f);
        findByName (*plugin, "Band " + juce::String (n) + " Dynamic")->setValueNotifyingHost (1.0f);
    }
    findByName (*plugin, "Loudness Match")->setValueNotifyingHost (1.0f);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::Random rng (3);

    for (int block = 0; block < 20; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, rng.nextFloat() * 0.5f - 0.25f);

        if (block < 2)
        {
            plugin->processBlock (buffer, midi);
            continue;
        }

        AllocationCounter::Scope counting;
        plugin->processBlock (buffer, midi);
        ASSERT_EQ (counting.allocations(), 0) << "block " << block;
    }
}
