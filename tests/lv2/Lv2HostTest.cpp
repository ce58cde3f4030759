// The built LV2 bundle as a lilv-based DAW sees and drives it: its data read against the
// parameter layout, choices picked by their labels, audio in blocks of varying length
// compared with the processor run directly, and state saved and restored as text.
#include "tests/lv2/Lv2TestHost.h"
#include "tests/support/Curvature.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <variant>

namespace
{
constexpr double sampleRate = 48000.0;
const std::vector<uint32_t> varyingBlocks { 512, 1, 17, 256, 64, 333, 500, 2, 128 };

const char* const rdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
const char* const rdfsRange = "http://www.w3.org/2000/01/rdf-schema#range";
const char* const atomNs = "http://lv2plug.in/ns/ext/atom#";
const char* const lv2Ns = "http://lv2plug.in/ns/lv2core#";
const char* const unitsNs = "http://lv2plug.in/ns/extensions/units#";
const char* const logarithmic = "http://lv2plug.in/ns/ext/port-props#logarithmic";

lv2host::World& world()
{
    static lv2host::World w (ZADIDARO_LV2_BUNDLE, ZADIDARO_LV2_URI);
    return w;
}

// A parameter value as a DAW offers it: a number, or the label of a scale point.
struct Setting
{
    const char* id;
    std::variant<double, const char*> value;
};

void apply (lv2host::Instance& plugin, const std::vector<Setting>& settings)
{
    for (const auto& s : settings)
    {
        if (std::holds_alternative<const char*> (s.value))
            plugin.choose (s.id, std::get<const char*> (s.value));
        else
            plugin.set (s.id, std::get<double> (s.value));
    }
}

// The same settings on the processor itself: a label becomes its index in the choice list.
void apply (VelmoraRurezazaProcessor& p, const std::vector<Setting>& settings)
{
    for (const auto& s : settings)
    {
        if (std::holds_alternative<const char*> (s.value))
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p.apvts.getParameter (s.id));
            ASSERT_NE (choice, nullptr) << s.id;
            signals::setParam (p, s.id, (float) choice->choices.indexOf (std::get<const char*> (s.value)));
        }
        else
        {
            signals::setParam (p, s.id, (float) std::get<double> (s.value));
        }
    }
}

// Every band off, auto gain and the master chain off: only the gains and the mode act.
const std::vector<Setting> plain {
    { "band1Enabled", 0.0 }, { "band2Enabled", 0.0 }, { "band3Enabled", 0.0 },
    { "band4Enabled", 0.0 }, { "autogain", 0.0 },     { "masterEnabled", 0.0 },
};

struct Stereo
{
    std::vector<float> left, right;
};

Stereo signal (const juce::AudioBuffer<float>& b)
{
    const auto n = (size_t) b.getNumSamples();
    return { { b.getReadPointer (0), b.getReadPointer (0) + n }, { b.getReadPointer (1), b.getReadPointer (1) + n } };
}

double rms (const std::vector<float>& x, size_t from)
{
    double sum = 0.0;

    for (size_t i = from; i < x.size(); ++i)
        sum += (double) x[i] * x[i];

    return std::sqrt (sum / (double) (x.size() - from));
}
} // namespace

TEST (Lv2Data, HostsReadTheParameterLayout)
{
    auto& w = world();
    VelmoraRurezazaProcessor reference;
    const auto& parameters = reference.getParameters();
    ASSERT_EQ (parameters.size(), Params::numParameters);

    // Every parameter but the host's bypass, which is the lv2:enabled port.
    LilvNodes* writable = lilv_plugin_get_value (w.plugin, w.uri ("http://lv2plug.in/ns/ext/patch#writable"));
    EXPECT_EQ (lilv_nodes_size (writable), (unsigned) Params::numParameters - 1);
    lilv_nodes_free (writable);

    for (auto* p : parameters)
    {
        if (p == reference.getBypassParameter())
            continue;

        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        ASSERT_NE (ranged, nullptr);
        const auto id = ranged->getParameterID().toStdString();
        const auto uri = w.parameterUri (id);
        SCOPED_TRACE (id);

        const auto* label = w.get (uri, rdfsLabel);
        const auto* type = w.get (uri, rdfsRange);
        const auto* minimum = w.get (uri, std::string (lv2Ns) + "minimum");
        const auto* maximum = w.get (uri, std::string (lv2Ns) + "maximum");
        const auto* byDefault = w.get (uri, std::string (lv2Ns) + "default");
        ASSERT_TRUE (label && type && minimum && maximum && byDefault);
        EXPECT_EQ (lilv_node_as_string (label), ranged->getName (1024).toStdString());

        const auto points = w.scalePoints (id);
        const auto* unit = w.get (uri, std::string (unitsNs) + "unit");
        const bool isLogarithmic =
            lilv_world_ask (w.world, w.uri (uri), w.uri (std::string (lv2Ns) + "portProperty"), w.uri (logarithmic));

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged))
        {
            EXPECT_EQ (lilv_node_as_uri (type), std::string (atomNs) + "Int");
            EXPECT_EQ (lilv_node_as_float (byDefault), (float) choice->getIndex());
            EXPECT_EQ (lilv_node_as_float (maximum), (float) choice->choices.size() - 1);
            ASSERT_EQ (points.size(), (size_t) choice->choices.size());

            for (int i = 0; i < choice->choices.size(); ++i)
                EXPECT_EQ (points.at (choice->choices[i].toStdString()), i) << choice->choices[i];
        }
        else if (auto* toggle = dynamic_cast<juce::AudioParameterBool*> (ranged))
        {
            EXPECT_EQ (lilv_node_as_uri (type), std::string (atomNs) + "Bool");
            EXPECT_EQ (lilv_node_as_float (byDefault), toggle->get() ? 1.0f : 0.0f);
            EXPECT_EQ (lilv_node_as_float (maximum), 1.0f);
        }
        else
        {
            auto* real = dynamic_cast<juce::AudioParameterFloat*> (ranged);
            ASSERT_NE (real, nullptr);
            const auto& range = real->getNormalisableRange();
            const auto declaredUnit = Params::unitOf (*real);
            const std::map<juce::String, std::string> units {
                { "dB", "db" }, { "Hz", "hz" }, { "ms", "ms" }, { "%", "pc" }
            };

            EXPECT_EQ (lilv_node_as_uri (type), std::string (atomNs) + "Float");
            EXPECT_EQ (lilv_node_as_float (byDefault), real->get());
            EXPECT_EQ (lilv_node_as_float (minimum), range.start);
            EXPECT_EQ (lilv_node_as_float (maximum), range.end);
            EXPECT_EQ (unit != nullptr ? std::string (lilv_node_as_uri (unit)) : std::string(),
                       units.count (declaredUnit) != 0 ? unitsNs + units.at (declaredUnit) : std::string());
            EXPECT_EQ (isLogarithmic, range.skew < 1.0f);
            EXPECT_TRUE (points.empty());
            continue;
        }

        EXPECT_EQ (lilv_node_as_float (minimum), 0.0f);
        EXPECT_EQ (unit, nullptr);
        EXPECT_FALSE (isLogarithmic);
    }
}

TEST (Lv2Data, NoNamelessPresetAndNoEmptyAddress)
{
    auto& w = world();
    LilvNodes* presets = lilv_plugin_get_related (w.plugin, w.uri ("http://lv2plug.in/ns/ext/presets#Preset"));

    LILV_FOREACH (nodes, i, presets)
    {
        const LilvNode* preset = lilv_nodes_get (presets, i);
        lilv_world_load_resource (w.world, preset);
        const auto* label = w.get (preset, rdfsLabel);
        EXPECT_TRUE (label != nullptr && *lilv_node_as_string (label) != '\0') << lilv_node_as_uri (preset);
    }

    lilv_nodes_free (presets);

    // An empty `foaf:mbox <>` reads as the address of the data file itself.
    if (LilvNode* email = lilv_plugin_get_author_email (w.plugin))
    {
        EXPECT_EQ (std::string (lilv_node_as_uri (email)).rfind ("mailto:", 0), 0u) << lilv_node_as_uri (email);
        lilv_node_free (email);
    }
}

// A host picks a choice by the label it shows; the plug-in must then run that entry.
// Input gain reaches only the equalised part in Mid and Side, so a mid-only (L = R) or
// side-only (L = -R) signal tells the three modes apart.
TEST (Lv2Host, SettingsArriveAsTheHostMeansThem)
{
    struct Case
    {
        const char* name;
        std::vector<Setting> settings;
        const char* input; // "mid", "side" or "8 kHz"
        double lowDb, highDb;
        bool hostBypass = false; // the host's own bypass: the lv2:enabled port at 0
    };

    const Case cases[] = {
        { "Stereo lifts the mid", { { "processing", "Stereo" }, { "input", 12.0 } }, "mid", 11.9, 12.1 },
        { "Stereo lifts the side", { { "processing", "Stereo" }, { "input", 12.0 } }, "side", 11.9, 12.1 },
        { "Mid lifts the mid", { { "processing", "Mid" }, { "input", 12.0 } }, "mid", 11.9, 12.1 },
        { "Mid leaves the side", { { "processing", "Mid" }, { "input", 12.0 } }, "side", -0.1, 0.1 },
        { "Side leaves the mid", { { "processing", "Side" }, { "input", 12.0 } }, "mid", -0.1, 0.1 },
        { "Side lifts the side", { { "processing", "Side" }, { "input", 12.0 } }, "side", 11.9, 12.1 },
        { "High Cut at 1 kHz removes 8 kHz",
          { { "band1Enabled", 1.0 }, { "band1Type", "High Cut" }, { "band1Frequency", 1000.0 } },
          "8 kHz",
          -100.0,
          -24.0 },
        { "Low Cut at 1 kHz keeps 8 kHz",
          { { "band1Enabled", 1.0 }, { "band1Type", "Low Cut" }, { "band1Frequency", 1000.0 } },
          "8 kHz",
          -0.2,
          0.2 },
        { "Output lowers by its dB", { { "output", -6.0 } }, "8 kHz", -6.1, -5.9 },
        { "Host bypass passes the input", { { "input", 12.0 } }, "side", -0.01, 0.01, true },
    };

    auto& w = world();
    const int frames = (int) sampleRate;
    const size_t settled = (size_t) (0.25 * sampleRate);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const std::string input = c.input;
        auto source = signals::sine (2, frames, input == "8 kHz" ? 8000.0 : 440.0, sampleRate, 0.25f);

        if (input == "side")
            source.applyGain (1, 0, frames, -1.0f);

        auto audio = signal (source);
        lv2host::Instance plugin (w, sampleRate);
        apply (plugin, plain);
        apply (plugin, c.settings);
        plugin.setEnabled (!c.hostBypass);
        plugin.process (audio.left, audio.right, varyingBlocks);

        const auto in = signal (source);
        const double gainDb = signals::toDb (rms (audio.left, settled) / rms (in.left, settled));
        EXPECT_GE (gainDb, c.lowDb);
        EXPECT_LE (gainDb, c.highDb);
        EXPECT_NEAR (signals::toDb (rms (audio.right, settled) / rms (in.right, settled)), gainDb, 0.05);
    }
}

// Busy settings through the LV2 in ragged blocks give what the processor gives when run
// directly with the same blocks: the host's values reach the parameters unchanged.
TEST (Lv2Host, RendersAsTheProcessorDoesInVaryingBlocks)
{
    const std::vector<Setting> settings {
        { "processing", "Mid" },
        { "output", -3.0 },
        { "drive", 40.0 },
        { "tone", 25.0 },
        { "loudnessMatch", 1.0 },
        { "band1Type", "High Shelf" },
        { "band1Frequency", 3000.0 },
        { "band1Gain", 4.5 },
        { "band2Type", "Notch" },
        { "band2Frequency", 700.0 },
        { "band2Q", 4.0 },
        { "band3Dynamic", 1.0 },
        { "band3Gain", 3.0 },
        { "band3Threshold", -40.0 },
        { "band3Attack", 5.0 },
        { "band3Release", 80.0 },
        { "band5Enabled", 1.0 },
        { "band5Type", "High Cut" },
        { "band5Frequency", 12000.0 },
        { "band4Type", "Low Shelf" },
    };

    const auto source = signals::noise (2, (int) (1.5 * sampleRate), 0.3f, 7);

    auto viaHost = signal (source);
    lv2host::Instance plugin (world(), sampleRate);
    apply (plugin, settings);
    plugin.process (viaHost.left, viaHost.right, varyingBlocks);

    VelmoraRurezazaProcessor direct;
    signals::prepare (direct, sampleRate, (int) lv2host::Instance::maxBlockLength);
    apply (direct, settings);
    auto expected = source;
    std::vector<int> blocks (varyingBlocks.begin(), varyingBlocks.end());
    signals::renderInBlocks (expected, blocks, [&] (auto& view) { signals::process (direct, view); });

    const auto want = signal (expected);
    double worst = 0.0;

    for (size_t i = 0; i < want.left.size(); ++i)
        worst = std::max ({ worst, (double) std::abs (viaHost.left[i] - want.left[i]),
                            (double) std::abs (viaHost.right[i] - want.right[i]) });

    EXPECT_LT (worst, 1.0e-6);
    EXPECT_GT (rms (want.left, 0), 0.01);
}

// A fast dynamic band sounds the same whatever blocks the host cuts: rendered in blocks of
// 1, 333 and 512 frames through the LV2, the outputs are identical.
TEST (Lv2Host, DynamicBandsSoundTheSameAtEveryBlockSize)
{
    const std::vector<Setting> settings {
        { "masterEnabled", 0.0 },    { "band1Frequency", 1000.0 }, { "band1Type", "Bell" }, { "band1Dynamic", 1.0 },
        { "band1Threshold", -40.0 }, { "band1Range", -12.0 },      { "band1Attack", 1.0 },  { "band1Release", 20.0 },
        { "band2Enabled", 0.0 },     { "band3Enabled", 0.0 },      { "band4Enabled", 0.0 },
    };

    // Decaying 1 kHz bursts every 250 ms.
    auto source = signals::sine (2, (int) sampleRate, 1000.0, sampleRate, 0.8f);

    for (int i = 0; i < source.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            source.setSample (ch, i, source.getSample (ch, i) * std::exp (-(float) (i % 12000) / 1440.0f));

    auto render = [&] (uint32_t blockSize)
    {
        auto audio = signal (source);
        lv2host::Instance plugin (world(), sampleRate);
        apply (plugin, settings);
        plugin.process (audio.left, audio.right, { blockSize });
        return audio;
    };

    const auto reference = render (512);
    EXPECT_GT (rms (reference.left, 0), 0.01);

    for (const uint32_t blockSize : { 1u, 333u })
    {
        SCOPED_TRACE (blockSize);
        const auto audio = render (blockSize);
        ASSERT_EQ (audio.left.size(), reference.left.size());

        for (size_t i = 0; i < audio.left.size(); ++i)
            ASSERT_EQ (audio.left[i], reference.left[i]) << "sample " << i;
    }
}

// A project saved with the plug-in and opened again sounds the same, and the plug-in
// tells the host the restored values.
TEST (Lv2Host, StateSurvivesAProjectSaveAndReload)
{
    const std::vector<Setting> settings {
        { "processing", "Side" }, { "band1Type", "High Cut" }, { "band1Frequency", 2500.0 },
        { "input", 4.0 },         { "band6Enabled", 1.0 },     { "band6Gain", -7.5 },
    };

    const auto source = signals::noise (2, (int) (0.5 * sampleRate), 0.3f, 11);
    auto& w = world();

    // Settings made while playing move and crossfade to their values, while a restored
    // state is there at once; a stretch of silence first lets both arrive (and leaves
    // every filter at rest).
    juce::AudioBuffer<float> silence (2, (int) (0.1 * sampleRate));
    silence.clear();

    auto first = signal (source);
    std::string saved;
    {
        lv2host::Instance plugin (w, sampleRate);
        apply (plugin, settings);
        auto lead = signal (silence);
        plugin.process (lead.left, lead.right, varyingBlocks);
        plugin.process (first.left, first.right, varyingBlocks);
        saved = plugin.saveState();
    }

    ASSERT_FALSE (saved.empty());

    auto second = signal (source);
    lv2host::Instance reopened (w, sampleRate);
    reopened.restoreState (saved);
    auto lead = signal (silence);
    reopened.process (lead.left, lead.right, varyingBlocks);
    reopened.process (second.left, second.right, varyingBlocks);

    EXPECT_EQ (first.left, second.left);
    EXPECT_EQ (first.right, second.right);

    double value = -1.0;
    ASSERT_TRUE (reopened.reported ("processing", value));
    EXPECT_EQ (value, 2.0);
    ASSERT_TRUE (reopened.reported ("band1Type", value));
    EXPECT_EQ (value, 4.0);
    ASSERT_TRUE (reopened.reported ("band6Gain", value));
    EXPECT_NEAR (value, -7.5, 1.0e-4);
}

// A project whose saved state text was damaged (its size prefix here) restores nothing and
// crashes nothing: the plug-in sounds as a fresh instance does.
TEST (Lv2Host, DamagedProjectStateChangesNothing)
{
    const auto source = signals::noise (2, (int) (0.2 * sampleRate), 0.3f, 5);
    auto& w = world();

    std::string saved;
    {
        lv2host::Instance plugin (w, sampleRate);
        apply (plugin, { { "input", 9.0 }, { "processing", "Side" } });
        auto warmUp = signal (source);
        plugin.process (warmUp.left, warmUp.right, varyingBlocks);
        saved = plugin.saveState();
    }

    auto expected = signal (source);
    {
        lv2host::Instance fresh (w, sampleRate);
        fresh.process (expected.left, expected.right, varyingBlocks);
    }

    const auto marker = saved.find ("StateString");
    ASSERT_NE (marker, std::string::npos) << saved;
    const auto start = saved.find ('"', marker) + 1;
    const auto dot = saved.find ('.', start);
    ASSERT_LT (dot, saved.size());

    for (const char* size : { "-5", "99999999999999999999", "7" })
    {
        SCOPED_TRACE (size);
        auto damaged = saved;
        damaged.replace (start, dot - start, size);

        auto out = signal (source);
        lv2host::Instance reopened (w, sampleRate);
        reopened.restoreState (damaged);
        reopened.process (out.left, out.right, varyingBlocks);
        EXPECT_EQ (out.left, expected.left);
        EXPECT_EQ (out.right, expected.right);
    }
}

// The changes people hear clicking in hosts, made between 512-frame blocks of a 1 kHz sine
// at 48 kHz as a lilv host makes them (the enabled port, patch:Set messages): they stay
// below 3 in the curvature measure (tests/support/Curvature.h).
TEST (Lv2Host, ChangesBetweenBlocksDoNotClick)
{
    // The product as it loads, with a 1 kHz cut in band 6 so that bypass and the master
    // chain change what is heard; or nothing on but band 6, a bell at 1 kHz.
    const std::vector<Setting> acting { { "band6Enabled", 1.0 }, { "band6Gain", -12.0 }, { "band6Q", 1.0 } };
    auto bell = plain;
    bell.insert (bell.end(), { { "band6Enabled", 1.0 }, { "band6Type", "Bell" }, { "band6Frequency", 1000.0 } });

    auto with = [] (std::vector<Setting> settings, const std::vector<Setting>& more)
    {
        settings.insert (settings.end(), more.begin(), more.end());
        return settings;
    };

    struct Case
    {
        const char* name;
        std::vector<Setting> before, atChange;
        bool hostBypassAfter = false;
    };
    const Case cases[] = {
        { "host bypass on", acting, {}, true },
        { "master chain off", acting, { { "masterEnabled", 0.0 } } },
        { "band gain 0 -> -24 dB", with (bell, { { "band6Gain", 0.0 } }), { { "band6Gain", -24.0 } } },
        { "band frequency 1 -> 3 kHz",
          with (bell, { { "band6Gain", 12.0 }, { "band6Q", 2.0 } }),
          { { "band6Frequency", 3000.0 } } },
    };

    constexpr uint32_t blockSize = 512;
    constexpr int change = 47 * (int) blockSize; // a third of a period past a zero crossing
    const auto source = signals::sine (2, change + 30 * (int) blockSize, 1000.0, sampleRate, 0.5f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        lv2host::Instance plugin (world(), sampleRate);
        apply (plugin, c.before);

        auto audio = signal (source);
        Stereo before { { audio.left.begin(), audio.left.begin() + change },
                        { audio.right.begin(), audio.right.begin() + change } };
        Stereo after { { audio.left.begin() + change, audio.left.end() },
                       { audio.right.begin() + change, audio.right.end() } };

        plugin.process (before.left, before.right, { blockSize });
        apply (plugin, c.atChange);
        plugin.setEnabled (!c.hostBypassAfter);
        plugin.process (after.left, after.right, { blockSize });

        juce::AudioBuffer<float> out (2, source.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& first = ch == 0 ? before.left : before.right;
            const auto& second = ch == 0 ? after.left : after.right;
            out.copyFrom (ch, 0, first.data(), change);
            out.copyFrom (ch, change, second.data(), (int) second.size());
        }

        const auto m = curvature::measure (out, change);
        std::printf ("[ ratio    ] lilv  %-28s %6.2f  (peak at frame %+d)\n", c.name, m.ratio, m.peakFrame - change);
        EXPECT_LT (m.ratio, 3.0) << "peak " << m.peak << " at frame " << m.peakFrame - change
                                 << " from the change, steady " << m.steady;
    }
}
