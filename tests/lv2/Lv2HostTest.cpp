// The built LV2 bundle as a lilv-based DAW sees and drives it: its ports read against the
// processor's parameters, values written into control ports (choices by their labels),
// audio in blocks of varying length compared with the processor run directly, and state
// saved and restored as text with the port values.
#include "tests/lv2/Lv2TestHost.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Curvature.h"
#include "tests/support/Signals.h"

#include <lv2/core/lv2.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iomanip>
#include <limits>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <variant>

namespace
{
constexpr double sampleRate = 48000.0;
const std::vector<uint32_t> varyingBlocks { 512, 1, 17, 256, 64, 333, 500, 2, 128 };

const char* const rdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
const char* const unitsNs = "http://lv2plug.in/ns/extensions/units#";
const char* const portPropsNs = "http://lv2plug.in/ns/ext/port-props#";
const char* const portGroupsNs = "http://lv2plug.in/ns/ext/port-groups#";
const char* const patchNs = "http://lv2plug.in/ns/ext/patch#";

lv2host::World& world()
{
    static lv2host::World w (ZADIDARO_LV2_BUNDLE, ZADIDARO_LV2_URI);
    return w;
}

// The same plug-in with the key input's side-chain ports.
lv2host::World& keyedWorld()
{
    static lv2host::World w (ZADIDARO_LV2_BUNDLE, ZADIDARO_LV2_KEY_URI);
    return w;
}

// A parameter value as a DAW offers it: a number, or the label of a scale point.
struct Setting
{
    const char* id;
    std::variant<double, const char*> value;
};

void applySettings (lv2host::Instance& plugin, const std::vector<Setting>& settings)
{
    for (const auto& s : settings)
    {
        if (std::holds_alternative<const char*> (s.value))
            plugin.choose (s.id, std::get<const char*> (s.value));
        else
            plugin.set (s.id, (float) std::get<double> (s.value));
    }
}

// The same settings on the processor itself: a label becomes its index in the choice list.
void applySettings (VelmoraRurezazaProcessor& p, const std::vector<Setting>& settings)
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

// One block of silence, for settings to reach the processor.
void runOneBlock (lv2host::Instance& plugin)
{
    Stereo silence { std::vector<float> (64), std::vector<float> (64) };
    plugin.process (silence.left, silence.right, { 64 });
}

// The parameter values, by ID, of the processor state inside a state the plug-in saved:
// the base64 text under <plug-in URI>:StateString, loaded into a processor of our own.
std::map<juce::String, float> processorValuesIn (const std::string& saved)
{
    const auto key = saved.find (std::string (ZADIDARO_LV2_URI) + ":StateString>");
    const auto start = saved.find ('"', key) + 1;
    const auto end = saved.find ('"', start);

    if (key == std::string::npos || end == std::string::npos)
    {
        ADD_FAILURE() << "no processor state in " << saved;
        return {};
    }

    juce::MemoryBlock block;
    EXPECT_TRUE (block.fromBase64Encoding (saved.substr (start, end - start)));
    VelmoraRurezazaProcessor processor;
    processor.setStateInformation (block.getData(), (int) block.getSize());
    return testing_support::allValues (processor);
}

// Whether two sets of parameter values are the same, naming each that differs.
::testing::AssertionResult sameValues (const std::map<juce::String, float>& actual,
                                       const std::map<juce::String, float>& expected)
{
    std::ostringstream differences;
    differences << std::setprecision (9);

    for (const auto& [id, value] : expected)
    {
        const auto it = actual.find (id);

        if (it == actual.end())
            differences << "\n  " << id << ": missing, expected " << value;
        else if (it->second != value)
            differences << "\n  " << id << ": " << it->second << ", expected " << value;
    }

    if (actual.size() != expected.size())
        differences << "\n  " << actual.size() << " values, expected " << expected.size();

    if (differences.str().empty())
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "parameters differ:" << differences.str();
}

// What a host reads about a control port.
struct ControlPort
{
    std::string symbol, name;
    float minimum = 0.0f, maximum = 0.0f, defaultValue = 0.0f;
    std::string unit;                         // e.g. "units:db", or empty
    std::set<std::string> properties;         // e.g. "lv2:toggled"
    std::map<float, std::string> scaleLabels; // label by value

    // A number's default is the declared one as the parameter's range gives it back, the
    // value the processor's parameter tree starts with: for a skewed range or a step like
    // 0.1 that can differ from the declared number in the last bits (60.0000153 Hz for
    // 60 Hz).
    bool operator== (const ControlPort& o) const
    {
        return std::tie (symbol, name, minimum, maximum, unit, properties, scaleLabels) ==
                   std::tie (o.symbol, o.name, o.minimum, o.maximum, o.unit, o.properties, o.scaleLabels) &&
               std::abs (defaultValue - o.defaultValue) <= 1.0e-6f * std::max (1.0f, std::abs (o.defaultValue));
    }
};

void PrintTo (const ControlPort& p, std::ostream* os)
{
    *os << std::setprecision (9);
    *os << p.symbol << " \"" << p.name << "\" [" << p.minimum << ", " << p.maximum << "] default " << p.defaultValue
        << " unit " << (p.unit.empty() ? "-" : p.unit) << " properties {";
    for (const auto& property : p.properties)
        *os << " " << property;
    *os << " } scale points {";
    for (const auto& [value, label] : p.scaleLabels)
        *os << " " << value << "=" << label;
    *os << " }";
}

// The prefixed name of a URI of the vocabularies the ports use.
std::string shortName (const std::string& uri)
{
    const std::pair<const char*, const char*> prefixes[] = {
        { LV2_CORE_PREFIX, "lv2:" }, { portPropsNs, "pprop:" }, { unitsNs, "units:" }, { portGroupsNs, "pg:" }
    };

    for (const auto& [ns, prefix] : prefixes)
        if (uri.rfind (ns, 0) == 0)
            return prefix + uri.substr (std::strlen (ns));

    return uri;
}

// The port as the bundle's data describes it.
ControlPort readPort (lv2host::World& w, const LilvPort* port)
{
    ControlPort p;
    p.symbol = lilv_node_as_string (lilv_port_get_symbol (w.plugin, port));

    LilvNode* name = lilv_port_get_name (w.plugin, port);
    p.name = name != nullptr ? lilv_node_as_string (name) : "";
    lilv_node_free (name);

    LilvNode *byDefault = nullptr, *minimum = nullptr, *maximum = nullptr;
    lilv_port_get_range (w.plugin, port, &byDefault, &minimum, &maximum);
    const auto number = [] (LilvNode* n) { return n != nullptr ? lilv_node_as_float (n) : std::nanf (""); };
    p.defaultValue = number (byDefault);
    p.minimum = number (minimum);
    p.maximum = number (maximum);
    lilv_node_free (byDefault);
    lilv_node_free (minimum);
    lilv_node_free (maximum);

    if (LilvNode* unit = lilv_port_get (w.plugin, port, w.uri (std::string (unitsNs) + "unit")))
    {
        p.unit = shortName (lilv_node_as_uri (unit));
        lilv_node_free (unit);
    }

    LilvNodes* properties = lilv_port_get_properties (w.plugin, port);

    LILV_FOREACH (nodes, i, properties)
    {
        p.properties.insert (shortName (lilv_node_as_uri (lilv_nodes_get (properties, i))));
    }

    lilv_nodes_free (properties);

    p.scaleLabels = w.scalePoints (port);
    return p;
}

// The port a host should see for a parameter, from the parameter itself.
ControlPort expectedPort (juce::RangedAudioParameter& parameter)
{
    ControlPort p;
    p.symbol = parameter.getParameterID().toStdString();
    p.name = parameter.getName (1024).toStdString();

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
    {
        p.maximum = (float) choice->choices.size() - 1;
        p.defaultValue = (float) choice->getIndex();
        p.properties = { "lv2:integer", "lv2:enumeration" };

        for (int i = 0; i < choice->choices.size(); ++i)
            p.scaleLabels[(float) i] = choice->choices[i].toStdString();
    }
    else if (auto* toggle = dynamic_cast<juce::AudioParameterBool*> (&parameter))
    {
        p.maximum = 1.0f;
        p.defaultValue = toggle->get() ? 1.0f : 0.0f;
        p.properties = { "lv2:toggled" };
    }
    else if (auto* real = dynamic_cast<juce::AudioParameterFloat*> (&parameter))
    {
        const auto& range = real->getNormalisableRange();
        const std::map<juce::String, std::string> units {
            { "dB", "units:db" }, { "Hz", "units:hz" }, { "ms", "units:ms" }, { "%", "units:pc" }
        };
        const auto unit = units.find (Params::unitOf (*real));

        p.minimum = range.start;
        p.maximum = range.end;
        p.defaultValue = real->get(); // a fresh processor's parameters hold their defaults
        p.unit = unit != units.end() ? unit->second : "";

        // A range skewed to the low end (a logarithmic port needs one above zero).
        if (range.skew < 1.0f && range.start > 0.0f)
            p.properties = { "pprop:logarithmic" };
    }
    else
    {
        ADD_FAILURE() << p.symbol << " is of no kind a port can show";
    }

    return p;
}
} // namespace

// A host builds its controls from the ports: the fixed ones first, then one input control
// port per parameter in host order, described as the processor describes the parameter.
// The product's bypass is only the lv2:enabled port, and nothing is left of the patch
// parameters and the atom ports that carried them. The keyed plug-in has the key's two
// side-chain ports last.
TEST (Lv2Data, PortsDescribeTheProcessorsParameters)
{
    for (auto* bundled : { &world(), &keyedWorld() })
    {
        auto& w = *bundled;
        const bool keyed = bundled == &keyedWorld();
        SCOPED_TRACE (w.pluginUri);
        VelmoraRurezazaProcessor reference;
        const auto& parameters = reference.getParameters();
        ASSERT_EQ (parameters.size(), Params::numParameters);

        struct Fixed
        {
            const char* symbol;
            bool audio, input;
            const char* designation;
        };
        const Fixed fixed[] = {
            { "audio_in_1", true, true, "pg:left" },    { "audio_in_2", true, true, "pg:right" },
            { "audio_out_1", true, false, "pg:left" },  { "audio_out_2", true, false, "pg:right" },
            { "enabled", false, true, "lv2:enabled" },  { "freeWheeling", false, true, "lv2:freeWheeling" },
            { "latency", false, false, "lv2:latency" },
        };
        const auto numFixed = (uint32_t) std::size (fixed);

        // The fixed ports, a port per parameter but `bypass`, then the key, left and right.
        const auto numPorts = numFixed + (uint32_t) Params::numParameters - 1 + (keyed ? 2u : 0u);
        ASSERT_EQ (lilv_plugin_get_num_ports (w.plugin), numPorts);

        for (uint32_t i = 0; i < lilv_plugin_get_num_ports (w.plugin); ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (w.plugin, i);
            const bool audio = lilv_port_is_a (w.plugin, port, w.uri (LV2_CORE__AudioPort));
            const bool control = lilv_port_is_a (w.plugin, port, w.uri (LV2_CORE__ControlPort));
            const bool input = lilv_port_is_a (w.plugin, port, w.uri (LV2_CORE__InputPort));
            SCOPED_TRACE (lilv_node_as_string (lilv_port_get_symbol (w.plugin, port)));

            if (i < numFixed)
            {
                EXPECT_STREQ (lilv_node_as_string (lilv_port_get_symbol (w.plugin, port)), fixed[i].symbol);
                EXPECT_EQ (audio, fixed[i].audio);
                EXPECT_EQ (control, !fixed[i].audio);
                EXPECT_EQ (input, fixed[i].input);
                LilvNode* designation = lilv_port_get (w.plugin, port, w.uri (LV2_CORE__designation));
                EXPECT_EQ (designation != nullptr ? shortName (lilv_node_as_uri (designation)) : "",
                           fixed[i].designation);
                lilv_node_free (designation);
            }
            else if (keyed && i >= numPorts - 2)
            {
                EXPECT_STREQ (lilv_node_as_string (lilv_port_get_symbol (w.plugin, port)),
                              i == numPorts - 2 ? "key_in_1" : "key_in_2");
                EXPECT_TRUE (audio && input);
                EXPECT_TRUE (lilv_port_has_property (w.plugin, port, w.uri (LV2_CORE_PREFIX "isSideChain")));
                EXPECT_TRUE (lilv_port_has_property (w.plugin, port, w.uri (LV2_CORE__connectionOptional)));
            }
            else
            {
                EXPECT_TRUE (control && input);
            }
        }

        // The enabled port is the inverse of `bypass`, on by default as the product starts
        // unbypassed; there is no port of `bypass` itself.
        const auto enabled = readPort (w, w.port ("enabled"));
        EXPECT_EQ (enabled.defaultValue, reference.getBypassParameter()->getDefaultValue() < 0.5f ? 1.0f : 0.0f);
        EXPECT_EQ (enabled.defaultValue, 1.0f);
        EXPECT_EQ (enabled.minimum, 0.0f);
        EXPECT_EQ (enabled.maximum, 1.0f);
        EXPECT_EQ (enabled.properties.count ("lv2:toggled"), 1u);
        EXPECT_EQ (w.port ("bypass"), nullptr);

        uint32_t index = numFixed;

        for (auto* p : parameters)
        {
            if (p == reference.getBypassParameter())
                continue;

            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            ASSERT_NE (ranged, nullptr);
            EXPECT_EQ (readPort (w, lilv_plugin_get_port_by_index (w.plugin, index++)), expectedPort (*ranged));
        }

        for (const char* property : { "writable", "readable" })
        {
            LilvNodes* values = lilv_plugin_get_value (w.plugin, w.uri (std::string (patchNs) + property));
            EXPECT_EQ (lilv_nodes_size (values), 0u) << "patch:" << property;
            lilv_nodes_free (values);
        }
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
        applySettings (plugin, plain);
        applySettings (plugin, c.settings);
        plugin.setEnabled (!c.hostBypass);
        plugin.process (audio.left, audio.right, varyingBlocks);

        const auto in = signal (source);
        const double gainDb = signals::toDb (rms (audio.left, settled) / rms (in.left, settled));
        EXPECT_GE (gainDb, c.lowDb);
        EXPECT_LE (gainDb, c.highDb);
        EXPECT_NEAR (signals::toDb (rms (audio.right, settled) / rms (in.right, settled)), gainDb, 0.05);
    }
}

// Every port reaches its parameter, read back from the processor state the plug-in saves:
// untouched ports (at their declared defaults) leave every parameter exactly where a
// fresh processor has it; then every port moved (a number to a value inside its range, a
// choice by its last or first label, a switch flipped, the enabled port off) lands where
// the same settings made directly on the processor land; then values a host may write
// between the steps (out of range, between two choices, between off and on) are taken
// as the nearest value the parameter has, and values that are no number are ignored.
TEST (Lv2Host, EveryPortReachesItsParameter)
{
    lv2host::Instance plugin (world(), sampleRate);
    VelmoraRurezazaProcessor direct;

    runOneBlock (plugin);
    EXPECT_TRUE (sameValues (processorValuesIn (plugin.saveState()), testing_support::allValues (direct)));

    std::vector<Setting> everything;
    std::deque<std::string> texts; // what the settings point to
    int k = 0;

    for (auto* p : direct.getParameters())
    {
        if (p == direct.getBypassParameter())
            continue;

        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        ASSERT_NE (ranged, nullptr);
        const auto* id = texts.emplace_back (ranged->getParameterID().toStdString()).c_str();

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged))
        {
            const int last = choice->choices.size() - 1;
            const auto& label = choice->choices[choice->getIndex() == last ? 0 : last];
            everything.push_back ({ id, texts.emplace_back (label.toStdString()).c_str() });
        }
        else if (auto* toggle = dynamic_cast<juce::AudioParameterBool*> (ranged))
        {
            everything.push_back ({ id, toggle->get() ? 0.0 : 1.0 });
        }
        else
        {
            // Spread over the range, and off the steps of the parameter's interval.
            const auto& range = ranged->getNormalisableRange();
            const double fraction = 0.1 + 0.8 * std::fmod (0.618034 * ++k, 1.0);
            everything.push_back ({ id, range.start + fraction * (range.end - range.start) + 0.0037 });
        }
    }

    applySettings (plugin, everything);
    plugin.setEnabled (false);
    runOneBlock (plugin);

    applySettings (direct, everything);
    signals::setParam (direct, Params::bypass, 1.0f);
    EXPECT_TRUE (sameValues (processorValuesIn (plugin.saveState()), testing_support::allValues (direct)));

    struct Between
    {
        const char* id;
        float portValue, expected;
    };
    const Between betweens[] = {
        { "band1Gain", 99.0f, 24.0f },  { "input", -1000.0f, -24.0f }, { "band7Frequency", 5.0f, 10.0f },
        { "band1Type", 2.6f, 3.0f },    { "band2Type", -1.0f, 0.0f },  { "processing", 1.4f, 1.0f },
        { "band1Dynamic", 0.3f, 0.0f }, { "autogain", 0.7f, 1.0f },    { "enabled", 0.8f, 0.0f },
    };

    for (const auto& b : betweens)
        plugin.set (b.id, b.portValue);

    runOneBlock (plugin);
    const auto values = processorValuesIn (plugin.saveState());

    for (const auto& b : betweens)
    {
        const auto id = juce::String (b.id) == "enabled" ? juce::String (Params::bypass) : juce::String (b.id);
        ASSERT_EQ (values.count (id), 1u) << b.id;
        EXPECT_EQ (values.at (id), b.expected) << b.id << " from the port value " << b.portValue;
    }

    // Values that are no number leave their parameters at the last finite ones.
    plugin.set ("output", std::numeric_limits<float>::quiet_NaN());
    plugin.set ("band1Gain", std::numeric_limits<float>::infinity());
    plugin.set ("band1Type", -std::numeric_limits<float>::infinity());
    plugin.set ("enabled", std::numeric_limits<float>::quiet_NaN());
    runOneBlock (plugin);
    EXPECT_TRUE (sameValues (processorValuesIn (plugin.saveState()), values));
}

// Busy settings through the LV2 in ragged blocks give exactly what the processor gives
// when run directly with the same blocks: the host's values reach the parameters as the
// same settings made on the processor do.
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
    applySettings (plugin, settings);
    plugin.process (viaHost.left, viaHost.right, varyingBlocks);

    VelmoraRurezazaProcessor direct;
    signals::prepare (direct, sampleRate, (int) lv2host::Instance::maxBlockLength);
    applySettings (direct, settings);
    auto expected = source;
    std::vector<int> blocks (varyingBlocks.begin(), varyingBlocks.end());
    signals::renderInBlocks (expected, blocks, [&] (auto& view) { signals::process (direct, view); });

    const auto want = signal (expected);
    EXPECT_EQ (viaHost.left, want.left);
    EXPECT_EQ (viaHost.right, want.right);
    EXPECT_GT (rms (want.left, 0), 0.01);
}

// A band following the key ducks the main signal while the key is loud and only then, with
// the key routed to the plug-in's side-chain ports.
TEST (Lv2Host, AKeyedBandDucksOnlyWhileTheKeyIsLoud)
{
    for (const bool onePort : { false, true })
    {
        // A host may connect one key port only (a mono side-chain): it feeds both sides.
        SCOPED_TRACE (onePort ? "key_in_1 alone" : "both key ports");
        lv2host::Instance plugin (keyedWorld(), sampleRate);

        if (onePort)
            plugin.disconnect ("key_in_2");

        applySettings (plugin, { { "band6Enabled", 1.0 },
                                 { "band6Frequency", 1000.0 },
                                 { "band6Dynamic", 1.0 },
                                 { "band6Threshold", -30.0 },
                                 { "band6Range", -12.0 },
                                 { "band6Attack", 5.0 },
                                 { "band6Release", 50.0 },
                                 { "band6Sidechain", 1.0 },
                                 { "masterEnabled", 0.0 },
                                 { "autogain", 0.0 } });

        const int total = (int) (1.5 * sampleRate);
        std::vector<float> left (total), right (total), keyLeft (total), keyRight (total);

        for (int i = 0; i < total; ++i)
        {
            const float tone = (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / sampleRate);
            const bool keyLoud = i >= (int) (0.5 * sampleRate) && i < (int) sampleRate;
            left[(size_t) i] = right[(size_t) i] = 0.1f * tone;
            keyLeft[(size_t) i] = keyRight[(size_t) i] = keyLoud ? 0.5f * tone : 0.0f;
        }

        for (int start = 0; start < total; start += 512)
        {
            const auto n = (uint32_t) std::min (512, total - start);
            plugin.processBlock (left.data() + start, right.data() + start, n, keyLeft.data() + start,
                                 keyRight.data() + start);
        }

        const auto levelDb = [&] (double from, double to)
        {
            double sum = 0.0;
            const int a = (int) (from * sampleRate), b = (int) (to * sampleRate);
            for (int i = a; i < b; ++i)
                sum += (double) left[(size_t) i] * left[(size_t) i];
            return 10.0 * std::log10 (sum / (b - a));
        };

        const double input = 20.0 * std::log10 (0.1 / std::sqrt (2.0));
        EXPECT_NEAR (levelDb (0.3, 0.5), input, 0.2) << "before the key";
        EXPECT_LT (levelDb (0.8, 1.0), input - 9.0) << "while the key is loud";
        EXPECT_NEAR (levelDb (1.3, 1.5), input, 0.2) << "after the key";
    }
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
        applySettings (plugin, settings);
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

// A project saved with the plug-in and opened again sounds the same, and the host's
// controls show the restored values.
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
        applySettings (plugin, settings);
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

    EXPECT_EQ (reopened.value ("processing"), 2.0f);
    EXPECT_EQ (reopened.value ("band1Type"), 4.0f);
    EXPECT_EQ (reopened.value ("band6Gain"), -7.5f);
}

// A restored state stands although the host's ports still hold their values from before
// it: those count as seen and are not applied over it, whether the instance is fresh
// (ports at their defaults, which its first run would otherwise apply) or running. A host
// that writes the saved port values back, as lilv does, shows the restored values. A port
// the host writes after the restore, before the next run or after it, drives its
// parameter, and only that one.
TEST (Lv2Host, ARestoredStateIsNotOverwrittenByThePortsOldValues)
{
    const std::vector<Setting> atSave {
        { "input", 6.0 }, { "processing", "Side" }, { "band1Enabled", 0.0 }, { "band3Gain", -5.0 }
    };
    const std::vector<Setting> afterwards {
        { "input", -6.0 }, { "processing", "Mid" }, { "band1Enabled", 1.0 }, { "band3Gain", 7.0 }
    };

    std::string saved;
    {
        lv2host::Instance plugin (world(), sampleRate);
        applySettings (plugin, atSave);
        runOneBlock (plugin);
        saved = plugin.saveState();
    }
    const auto savedValues = processorValuesIn (saved);
    ASSERT_EQ (savedValues.at ("input"), 6.0f);

    using PortValues = lv2host::Instance::PortValues;

    struct Case
    {
        const char* name;
        bool running;
        PortValues portValues;
        bool changeBeforeTheNextRun;
    };
    const Case cases[] = {
        { "a fresh instance, the host keeps its ports", false, PortValues::keep, false },
        { "a fresh instance, a port written before its first run", false, PortValues::keep, true },
        { "a running instance, the host restores its ports", true, PortValues::restore, false },
        { "a running instance, the host keeps its ports", true, PortValues::keep, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        lv2host::Instance plugin (world(), sampleRate);
        const float before = c.running ? -6.0f : 0.0f; // `input` in the ports before the restore

        if (c.running)
        {
            applySettings (plugin, afterwards);
            runOneBlock (plugin);
            ASSERT_EQ (processorValuesIn (plugin.saveState()).at ("input"), -6.0f);
        }

        plugin.restoreState (saved, c.portValues);
        const bool shown = c.portValues == PortValues::restore;
        EXPECT_EQ (plugin.value ("input"), shown ? 6.0f : before);
        EXPECT_EQ (plugin.value ("processing"), shown ? 2.0f : (c.running ? 1.0f : 0.0f));

        auto expected = savedValues;

        if (c.changeBeforeTheNextRun)
        {
            plugin.set ("band3Gain", 2.0f);
            expected["band3Gain"] = 2.0f;
        }

        runOneBlock (plugin);
        EXPECT_TRUE (sameValues (processorValuesIn (plugin.saveState()), expected));

        plugin.set ("band3Gain", 1.5f);
        runOneBlock (plugin);
        expected["band3Gain"] = 1.5f;
        EXPECT_TRUE (sameValues (processorValuesIn (plugin.saveState()), expected));
    }
}

// A project saved with the LV2 built on JUCE's wrapper (the same state key and type,
// with that build's port values) loads: every parameter lands where the same settings
// made on the processor land.
// A host may save before any block has run since it wrote its ports (Ardour saves a
// session without running audio): the saved state holds what the ports say, so that the
// reopened project plays what the host shows.
TEST (Lv2Host, AStateSavedBeforeTheNextRunHoldsThePortsValues)
{
    lv2host::Instance plugin (world(), sampleRate);
    runOneBlock (plugin);
    applySettings (plugin, { { "input", 6.0 }, { "processing", "Side" }, { "band3Gain", -5.0 } });

    const auto values = processorValuesIn (plugin.saveState());
    EXPECT_EQ (values.at ("input"), 6.0f);
    EXPECT_EQ (values.at ("processing"), 2.0f);
    EXPECT_EQ (values.at ("band3Gain"), -5.0f);
}

TEST (Lv2Host, StateFromAnEarlierBuildLoads)
{
    const auto text = juce::File (ZADIDARO_LV2_FIXTURES).getChildFile ("earlier-build-state.ttl").loadFileAsString();
    ASSERT_TRUE (text.contains ("StateString"));

    VelmoraRurezazaProcessor direct;
    applySettings (direct, { { "processing", "Side" },
                             { "input", 4.0 },
                             { "band1Type", "High Cut" },
                             { "band1Frequency", 2500.0 },
                             { "band6Enabled", 1.0 },
                             { "band6Gain", -7.5 },
                             { "masterEnabled", 0.0 } });

    lv2host::Instance plugin (world(), sampleRate);
    plugin.restoreState (text.toStdString());
    runOneBlock (plugin);
    EXPECT_TRUE (sameValues (processorValuesIn (plugin.saveState()), testing_support::allValues (direct)));
    EXPECT_EQ (plugin.value ("enabled"), 1.0f);
}

// A project whose saved state text was damaged (its size prefix here) restores nothing of
// the plug-in's own state and crashes nothing. What the host saved of its ports is not
// lost: a host that restores them hears the settings they held; one that keeps its ports
// hears a fresh instance.
TEST (Lv2Host, DamagedProjectStateChangesNothing)
{
    const auto source = signals::noise (2, (int) (0.2 * sampleRate), 0.3f, 5);
    const std::vector<Setting> settings { { "input", 9.0 }, { "processing", "Side" } };
    auto& w = world();

    std::string saved;
    {
        lv2host::Instance plugin (w, sampleRate);
        applySettings (plugin, settings);
        auto warmUp = signal (source);
        plugin.process (warmUp.left, warmUp.right, varyingBlocks);
        saved = plugin.saveState();
    }

    const auto render = [&] (const std::vector<Setting>& portSettings)
    {
        auto out = signal (source);
        lv2host::Instance fresh (w, sampleRate);
        applySettings (fresh, portSettings);
        fresh.process (out.left, out.right, varyingBlocks);
        return out;
    };
    const auto freshSound = render ({});
    const auto portsSound = render (settings);
    ASSERT_NE (freshSound.left, portsSound.left);

    const auto marker = saved.find ("StateString");
    ASSERT_NE (marker, std::string::npos) << saved;
    const auto start = saved.find ('"', marker) + 1;
    const auto dot = saved.find ('.', start);
    ASSERT_LT (dot, saved.size());

    using PortValues = lv2host::Instance::PortValues;

    for (const char* size : { "-5", "99999999999999999999", "7" })
        for (const auto portValues : { PortValues::keep, PortValues::restore })
        {
            SCOPED_TRACE (std::string (size) + (portValues == PortValues::keep ? ", ports kept" : ", ports restored"));
            auto damaged = saved;
            damaged.replace (start, dot - start, size);

            auto out = signal (source);
            lv2host::Instance reopened (w, sampleRate);
            reopened.restoreState (damaged, portValues);
            reopened.process (out.left, out.right, varyingBlocks);

            const auto& expected = portValues == PortValues::keep ? freshSound : portsSound;
            EXPECT_EQ (out.left, expected.left);
            EXPECT_EQ (out.right, expected.right);
        }
}

// The changes people hear clicking in hosts, made between 512-frame blocks of a 1 kHz sine
// at 48 kHz as a lilv host makes them (the enabled port, the parameters' control ports):
// they stay below 3 in the curvature measure (tests/support/Curvature.h).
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
        applySettings (plugin, c.before);

        auto audio = signal (source);
        Stereo before { { audio.left.begin(), audio.left.begin() + change },
                        { audio.right.begin(), audio.right.begin() + change } };
        Stereo after { { audio.left.begin() + change, audio.left.end() },
                       { audio.right.begin() + change, audio.right.end() } };

        plugin.process (before.left, before.right, { blockSize });
        applySettings (plugin, c.atChange);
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

// Zero heap allocations inside run() after the first block, wrapper and processor
// together, in fixed and in ragged blocks, with every band dynamic, loudness match on
// and control ports (a number, a choice, a switch, the enabled port) changing between
// blocks; and in the keyed plug-in with its key ports connected and half the bands
// following the key.
TEST (Lv2Host, RunDoesNotAllocate)
{
    // The counter sees what the plug-in allocates: saving its state builds text.
    {
        lv2host::Instance plugin (world(), sampleRate);
        const auto* state = plugin.stateInterface();
        ASSERT_NE (state, nullptr);
        const auto store = [] (LV2_State_Handle, uint32_t, const void*, size_t, uint32_t, uint32_t)
        { return LV2_STATE_SUCCESS; };
        AllocationCounter::Scope counting;
        state->save (plugin.handle(), store, nullptr, LV2_STATE_IS_POD, nullptr);
        EXPECT_GT (counting.allocations(), 0) << AllocationCounter::method();
    }

    for (const bool ragged : { false, true })
        for (const bool keyed : { false, true })
        {
            SCOPED_TRACE (std::string (ragged ? "ragged blocks" : "fixed blocks") + (keyed ? ", keyed" : ""));
            lv2host::Instance plugin (keyed ? keyedWorld() : world(), sampleRate);

            for (int b = 1; b <= Params::numBands; ++b)
            {
                plugin.set ("band" + std::to_string (b) + "Enabled", 1.0f);
                plugin.set ("band" + std::to_string (b) + "Dynamic", 1.0f);
                plugin.set ("band" + std::to_string (b) + "Sidechain", keyed && b % 2 == 0 ? 1.0f : 0.0f);
            }
            plugin.set ("loudnessMatch", 1.0f);

            // The band types' values, looked up before counting.
            std::vector<float> types;
            for (const auto& [value, label] : world().scalePoints (world().port ("band2Type")))
                types.push_back (value);

            const auto noise = signals::noise (2, (int) lv2host::Instance::maxBlockLength, 0.3f, 3);
            auto audio = signal (noise);
            juce::Random rng (3);
            long counted = 0;

            for (int block = 0; block < 200; ++block)
            {
                const auto n = ragged ? 1 + (uint32_t) rng.nextInt ((int) lv2host::Instance::maxBlockLength)
                                      : lv2host::Instance::maxBlockLength;
                plugin.set ("input", block % 7 == 0 ? 3.0f : -2.5f);
                plugin.set ("band2Type", types[(size_t) block % types.size()]);
                plugin.set ("band5Dynamic", block % 3 == 0 ? 0.0f : 1.0f);
                plugin.setEnabled (block % 50 < 40);
                audio = signal (noise);

                // The key: the noise with its sides swapped.
                const float* keyLeft = keyed ? noise.getReadPointer (1) : nullptr;
                const float* keyRight = keyed ? noise.getReadPointer (0) : nullptr;

                if (block == 0)
                {
                    plugin.processBlock (audio.left.data(), audio.right.data(), n, keyLeft, keyRight);
                    continue;
                }

                AllocationCounter::Scope counting;
                plugin.processBlock (audio.left.data(), audio.right.data(), n, keyLeft, keyRight);
                counted += counting.allocations();
            }

            EXPECT_EQ (counted, 0);
        }
}
