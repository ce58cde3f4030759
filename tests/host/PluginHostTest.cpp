// Loads the built VST3 and LV2 the way a plug-in host does and checks what a host sees.
#include "tests/support/AllocationCounter.h"
#include "tests/support/Curvature.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The VST3 SDK's interfaces, as a host sees the plug-in (their definitions come with
// JUCE's VST3 hosting code).
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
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

    if (!searched)
    {
        format.searchPathsForPlugins (
            juce::FileSearchPath (juce::File (ZADIDARO_LV2_BUNDLE).getParentDirectory().getFullPathName()), true,
            false);
        searched = true;
    }

    return instantiate (format, lv2Uri);
}

const Format formats[] = { { "VST3", loadVst3 }, { "LV2", loadLv2 } };

juce::StringArray expectedNames()
{
    juce::StringArray names { "Input",      "Output",       "Bypass", "Auto Gain",      "Loudness Match",
                              "Processing", "Master Chain", "Tone",   "Low Tightness",  "Body",
                              "Clarity",    "Focus",        "Drive",  "Limiter Ceiling" };
    const char* suffixes[] = { "Enabled", "Type",      "Frequency",     "Gain",   "Q",
                               "Dynamic", "Threshold", "Dynamic Range", "Attack", "Release" };

    for (int n = 1; n <= 12; ++n)
        for (auto* s : suffixes)
            names.add ("Band " + juce::String (n) + " " + s);

    // Added later, after everything else.
    for (int n = 1; n <= 12; ++n)
        names.add ("Band " + juce::String (n) + " Placement");

    for (int n = 1; n <= 12; ++n)
        names.add ("Band " + juce::String (n) + " Side-chain");

    return names;
}

// Normalised default of a float parameter with range (start, end) and skew.
float normalisedDefault (float start, float end, float skew, float value)
{
    return std::pow ((value - start) / (end - start), skew);
}
} // namespace

// The parameter a host shows under `name`. VST3 hosts list parameters in the plug-in's
// order; JUCE's LV2 host lists the control ports in port order, the enabled port (its
// bypass) first.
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

    // Plain default, range and skew. An LV2 port gives a plain range, a skewed one only
    // marked logarithmic, which JUCE's LV2 host ignores: it normalises linearly. VST3
    // hosts see the plug-in's own skew.
    struct Default
    {
        const char* name;
        float value, start, end, skew;
    };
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

        // The product's `bypass` is the host's bypass control: no second "Bypass".
        // (LV2 hosts show it as the plug-in's lv2:enabled port.)
        const auto& params = plugin->getParameters();
        ASSERT_EQ (params.size(), 158);

        for (const auto& name : names)
            EXPECT_NE (findByName (*plugin, name), nullptr) << name;

        int bypassCount = 0;
        for (auto* p : params)
            bypassCount += p->getName (100) == "Bypass" ? 1 : 0;
        EXPECT_EQ (bypassCount, 1);

        ASSERT_NE (plugin->getBypassParameter(), nullptr);
        EXPECT_EQ (plugin->getBypassParameter(), findByName (*plugin, "Bypass"));

        if (juce::String (format.name) == "VST3")
        {
            for (int i = 0; i < 158; ++i)
                EXPECT_EQ (params[i]->getName (100), names[i]) << i;

            EXPECT_EQ (plugin->getBypassParameter(), params[2]);
            EXPECT_EQ (params[5]->getNumSteps(), 3);  // Processing: Stereo, Mid, Side
            EXPECT_EQ (params[15]->getNumSteps(), 6); // Band 1 Type: six types
        }
        else
        {
            // JUCE's LV2 host lists the control ports in port order: the lv2:enabled port
            // (the host's bypass) first, then one port per parameter in the product's
            // order without `bypass`. A choice has a step per scale point.
            auto inPortOrder = names;
            inPortOrder.removeString ("Bypass");
            inPortOrder.insert (0, "Bypass");

            for (int i = 0; i < 158; ++i)
                EXPECT_EQ (params[i]->getName (100), inPortOrder[i]) << i;

            EXPECT_EQ (plugin->getBypassParameter(), params[0]);
            EXPECT_EQ (findByName (*plugin, "Processing")->getNumSteps(), 3);
            EXPECT_EQ (findByName (*plugin, "Band 1 Type")->getNumSteps(), 6);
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

// A VST3 host's generic view asks the plug-in for every text: it reads what the editor's
// boxes show, and a value typed there as a person writes it lands where it should. The
// unit is in the text, so there is no label for the host to print after it.
TEST (PluginHost, Vst3HostsShowTheProductsTexts)
{
    auto plugin = loadVst3();
    ASSERT_NE (plugin, nullptr);

    const std::pair<const char*, const char*> shown[] = {
        { "Band 1 Frequency", "30.0 Hz" }, { "Band 12 Frequency", "20.00 kHz" },
        { "Band 1 Gain", "0.0 dB" },       { "Band 1 Q", "0.71" },
        { "Band 1 Attack", "20 ms" },      { "Low Tightness", "35 %" },
        { "Band 1 Type", "Low Cut" },      { "Processing", "Stereo" },
    };

    for (const auto& [name, text] : shown)
    {
        auto* p = findByName (*plugin, name);
        ASSERT_NE (p, nullptr) << name;
        EXPECT_EQ (p->getCurrentValueAsText(), juce::String (text)) << name;
        EXPECT_EQ (p->getLabel(), juce::String()) << name;
    }

    const std::array<const char*, 3> typed[] = {
        { "Band 1 Frequency", "1.2k", "1.20 kHz" },
        { "Band 1 Frequency", "1200 Hz", "1.20 kHz" },
        { "Band 1 Gain", "-3 dB", "-3.0 dB" },
        { "Band 1 Release", "1.5 s", "1500 ms" },
    };

    for (const auto& [name, text, reads] : typed)
    {
        auto* p = findByName (*plugin, name);
        EXPECT_EQ (p->getText (p->getValueForText (text), 128), juce::String (reads)) << name << ": " << text;
    }

    // Text that is no value leaves the value where it is.
    auto* gain = findByName (*plugin, "Band 1 Gain");
    EXPECT_EQ (gain->getText (gain->getValueForText ("loud"), 128), juce::String ("0.0 dB"));
}

namespace
{
juce::String fromVst3String (const Steinberg::Vst::String128 text)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

// The built VST3 module opened without JUCE's hosting classes, as any host opens it: its
// factory makes the component and the edit controller, which are connected to each
// other. The controller is what a host asks about parameters.
class Vst3Module
{
public:
    Vst3Module()
    {
        using namespace Steinberg;

        const auto binaries = juce::File (ZADIDARO_VST3_BUNDLE)
                                  .getChildFile ("Contents")
                                  .findChildFiles (juce::File::findFiles, true, "*.so");
        if (binaries.size() != 1)
        {
            error = "expected one binary in the bundle, found " + juce::String (binaries.size());
            return;
        }

        library = dlopen (binaries[0].getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
        {
            error = dlerror();
            return;
        }

        const auto entry = reinterpret_cast<bool (*) (void*)> (dlsym (library, "ModuleEntry"));
        const auto getFactory = reinterpret_cast<IPluginFactory* (*) ()> (dlsym (library, "GetPluginFactory"));
        if (entry == nullptr || getFactory == nullptr || !(entered = entry (library)))
        {
            error = "ModuleEntry or GetPluginFactory missing or failing";
            return;
        }

        factory = owned (getFactory());

        for (int32 i = 0; factory != nullptr && i < factory->countClasses(); ++i)
        {
            PClassInfo info {};
            if (factory->getClassInfo (i, &info) == kResultOk && juce::String (info.category) == kVstAudioEffectClass)
                component = create<Vst::IComponent> (info.cid);
        }

        TUID controllerId {};
        if (component == nullptr || component->initialize (nullptr) != kResultOk ||
            component->getControllerClassId (controllerId) != kResultOk)
        {
            error = "the factory made no component";
            return;
        }

        controller = create<Vst::IEditController> (controllerId);
        if (controller == nullptr || controller->initialize (nullptr) != kResultOk)
        {
            error = "the factory made no edit controller";
            return;
        }

        componentPoint = FUnknownPtr<Vst::IConnectionPoint> (component);
        controllerPoint = FUnknownPtr<Vst::IConnectionPoint> (controller);
        if (componentPoint == nullptr || controllerPoint == nullptr ||
            componentPoint->connect (controllerPoint) != kResultOk ||
            controllerPoint->connect (componentPoint) != kResultOk)
            error = "the component and the edit controller could not be connected";
    }

    ~Vst3Module()
    {
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            controllerPoint->disconnect (componentPoint);
            componentPoint->disconnect (controllerPoint);
        }

        componentPoint = nullptr;
        controllerPoint = nullptr;

        if (controller != nullptr)
            controller->terminate();

        if (component != nullptr)
            component->terminate();

        // Everything the module made is released before it is left.
        controller = nullptr;
        component = nullptr;
        factory = nullptr;

        if (entered)
            if (const auto exit = reinterpret_cast<bool (*)()> (dlsym (library, "ModuleExit")))
                exit();

        if (library != nullptr)
            dlclose (library);
    }

    juce::String error;
    Steinberg::IPtr<Steinberg::Vst::IEditController> controller;

private:
    template <typename Interface>
    Steinberg::IPtr<Interface> create (const Steinberg::TUID classId)
    {
        void* object = nullptr;
        if (factory->createInstance (classId, Interface::iid, &object) != Steinberg::kResultOk)
            return {};
        return Steinberg::owned (static_cast<Interface*> (object));
    }

    void* library = nullptr;
    bool entered = false;
    Steinberg::IPtr<Steinberg::IPluginFactory> factory;
    Steinberg::IPtr<Steinberg::Vst::IComponent> component;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> componentPoint, controllerPoint;
};
} // namespace

// What a VST3 host reads about each parameter: a choice is a list (so that generic
// controls offer its names) with one step fewer than it has names, each name at its
// value; a switch is an on/off of one step and no list; the bypass is marked as such;
// a number has no steps.
TEST (PluginHost, Vst3ChoicesAreListsWithTheirNames)
{
    using Steinberg::Vst::ParameterInfo;

    Vst3Module module;
    ASSERT_TRUE (module.error.isEmpty()) << module.error;
    auto& controller = *module.controller;

    const juce::StringArray processing { "Stereo", "Mid", "Side" };
    const juce::StringArray bandTypes { "Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut", "Notch" };
    const juce::StringArray placements { "Global", "Stereo", "Left", "Right", "Mid", "Side" };
    const juce::StringArray switches { "Bypass", "Auto Gain", "Loudness Match", "Master Chain" };

    ASSERT_EQ (controller.getParameterCount(), 158);
    int lists = 0, bypasses = 0;

    for (Steinberg::int32 i = 0; i < controller.getParameterCount(); ++i)
    {
        ParameterInfo info {};
        ASSERT_EQ (controller.getParameterInfo (i, info), Steinberg::kResultOk);
        const auto title = fromVst3String (info.title);
        SCOPED_TRACE (title);

        const bool isList = (info.flags & ParameterInfo::kIsList) != 0;
        const bool isBypass = (info.flags & ParameterInfo::kIsBypass) != 0;
        lists += isList ? 1 : 0;
        bypasses += isBypass ? 1 : 0;
        EXPECT_EQ (isBypass, title == "Bypass");

        const auto* choices = title == "Processing"           ? &processing
                              : title.endsWith (" Type")      ? &bandTypes
                              : title.endsWith (" Placement") ? &placements
                                                              : nullptr;

        if (choices == nullptr)
        {
            const bool onOff =
                switches.contains (title) ||
                (title.startsWith ("Band ") &&
                 (title.endsWith (" Enabled") || title.endsWith (" Dynamic") || title.endsWith (" Side-chain")));
            EXPECT_FALSE (isList);
            EXPECT_EQ (info.stepCount, onOff ? 1 : 0);
            continue;
        }

        EXPECT_TRUE (isList);
        ASSERT_EQ (info.stepCount, choices->size() - 1);

        for (int c = 0; c < choices->size(); ++c)
        {
            Steinberg::Vst::String128 text {};
            ASSERT_EQ (controller.getParamStringByValue (info.id, (double) c / info.stepCount, text),
                       Steinberg::kResultOk);
            EXPECT_EQ (fromVst3String (text), (*choices)[c]) << "choice " << c;
        }
    }

    EXPECT_EQ (lists, 25); // Processing and each band's type and placement
    EXPECT_EQ (bypasses, 1);
}

TEST (PluginHost, ProcessesAudio)
{
    struct Case
    {
        const char* format;
        int channels;
    };
    const Case cases[] = { { "VST3", 2 }, { "VST3", 1 }, { "LV2", 2 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.format) + " " + juce::String (c.channels) + " ch");
        auto plugin = (juce::String (c.format) == "VST3" ? loadVst3() : loadLv2());
        ASSERT_NE (plugin, nullptr);

        const auto set = c.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        auto layout = plugin->getBusesLayout(); // the main buses set, the key as it is (off)
        layout.getChannelSet (true, 0) = set;
        layout.getChannelSet (false, 0) = set;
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

namespace
{
bool isVst3 (const Format& f)
{
    return juce::String (f.name) == "VST3";
}

// One block of `n` frames of noise through the plug-in; the output is left in `buffer`.
void runBlock (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& buffer, int n, juce::Random& rng)
{
    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
    for (int ch = 0; ch < view.getNumChannels(); ++ch)
        for (int i = 0; i < n; ++i)
            view.setSample (ch, i, rng.nextFloat() * 0.5f - 0.25f);

    juce::MidiBuffer midi;
    plugin.processBlock (view, midi);
}

// What a host-side parameter value means to the product: on/off by the side of 0.5, a
// choice by its index, a float by its plain value. `tolerance` is in plain units.
struct Meaning
{
    enum Kind
    {
        onOff,
        choice,
        number
    } kind;
    float value;
    float tolerance;
};

Meaning meaningOf (const juce::String& name, float normalised, bool vst3)
{
    const auto suffix = name.startsWith ("Band ")
                            ? name.fromFirstOccurrenceOf (" ", false, false).fromFirstOccurrenceOf (" ", false, false)
                            : name;

    for (const char* onOff :
         { "Bypass", "Auto Gain", "Loudness Match", "Master Chain", "Enabled", "Dynamic", "Side-chain" })
        if (suffix == onOff)
            return { Meaning::onOff, normalised >= 0.5f ? 1.0f : 0.0f, 0.0f };

    if (suffix == "Processing" || suffix == "Type" || suffix == "Placement")
    {
        const int last = suffix == "Processing" ? 2 : 5;
        return { Meaning::choice, (float) juce::roundToInt (normalised * (float) last), 0.0f };
    }

    // Float ranges: start, end, interval, skew. JUCE's LV2 host maps a port's range
    // linearly (see ParametersAsAHostSeesThem).
    struct Range
    {
        const char* suffix;
        float start, end, interval, skew;
    };
    const Range ranges[] = {
        { "Input", -24, 24, 0.01f, 1 },
        { "Output", -24, 24, 0.01f, 1 },
        { "Tone", -100, 100, 0.1f, 1 },
        { "Low Tightness", 0, 100, 0.1f, 1 },
        { "Body", 0, 100, 0.1f, 1 },
        { "Clarity", 0, 100, 0.1f, 1 },
        { "Focus", 0, 100, 0.1f, 1 },
        { "Drive", 0, 100, 0.1f, 1 },
        { "Limiter Ceiling", -3, -0.1f, 0.01f, 1 },
        { "Frequency", 10, 30000, 0, 0.22f },
        { "Gain", -24, 24, 0.01f, 1 },
        { "Q", 0.1f, 30, 0, 0.25f },
        { "Threshold", -72, 0, 0.1f, 1 },
        { "Dynamic Range", -18, 18, 0.1f, 1 },
        { "Attack", 1, 200, 0.1f, 0.4f },
        { "Release", 20, 2000, 1, 0.35f },
    };

    for (const auto& r : ranges)
        if (suffix == r.suffix)
        {
            const float skew = vst3 ? r.skew : 1.0f;
            const float plain =
                r.start + (r.end - r.start) * std::pow (juce::jlimit (0.0f, 1.0f, normalised), 1.0f / skew);
            // Half a step of snapping, plus float rounding of the normalised value.
            const float tolerance = 0.5f * r.interval + 1.0e-4f * (r.end - r.start) + 1.0e-3f * std::abs (plain);
            return { Meaning::number, plain, tolerance };
        }

    ADD_FAILURE() << "unknown parameter " << name;
    return { Meaning::number, normalised, 0.0f };
}

// Random values everywhere; a switch or a choice gets one of its own values, as a host's
// menu or button sends it (an LV2 host sends a choice as an integer, truncating any
// in-between value).
void setAllRandomly (juce::AudioPluginInstance& plugin, juce::Random& rng)
{
    for (auto* p : plugin.getParameters())
    {
        const auto kind = meaningOf (p->getName (100), 0.0f, false).kind;
        const int last = kind == Meaning::number ? 0
                                                 : (kind == Meaning::onOff               ? 1
                                                    : p->getName (100).endsWith ("Type") ? 5
                                                                                         : 2);
        p->setValueNotifyingHost (last == 0 ? rng.nextFloat() : (float) rng.nextInt (last + 1) / (float) last);
    }
}

std::vector<Meaning> meanings (juce::AudioPluginInstance& plugin, bool vst3)
{
    std::vector<Meaning> result;
    for (auto* p : plugin.getParameters())
        result.push_back (meaningOf (p->getName (100), p->getValue(), vst3));
    return result;
}
} // namespace

// Random values on every parameter, saved; other random values; the saved state
// restored, into the same instance and into a fresh one: every parameter means what it
// meant when saved. (Raw host-side values may differ where the plug-in snaps a value to
// its step, and JUCE's LV2 host caches values; the meaning may not.)
TEST (PluginHost, StateRestoresEveryParameterByMeaning)
{
    for (const auto& format : formats)
    {
        SCOPED_TRACE (format.name);
        const bool vst3 = isVst3 (format);
        auto plugin = format.load();
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (48000.0, 64);

        juce::AudioBuffer<float> buffer (2, 64);
        juce::Random rng (11);

        for (int trial = 0; trial < 4; ++trial)
        {
            // As in a running host, parameter changes and restores reach the plug-in
            // around audio blocks (LV2 passes them through its ports).
            setAllRandomly (*plugin, rng);
            runBlock (*plugin, buffer, 64, rng);
            const auto saved = meanings (*plugin, vst3);
            juce::MemoryBlock state;
            plugin->getStateInformation (state);

            setAllRandomly (*plugin, rng);
            runBlock (*plugin, buffer, 64, rng);

            auto fresh = format.load();
            ASSERT_NE (fresh, nullptr);
            fresh->prepareToPlay (48000.0, 64);

            for (auto* target : { plugin.get(), fresh.get() })
            {
                SCOPED_TRACE (target == plugin.get() ? "same instance" : "fresh instance");
                target->setStateInformation (state.getData(), (int) state.getSize());
                runBlock (*target, buffer, 64, rng);
                runBlock (*target, buffer, 64, rng);
                const auto restored = meanings (*target, vst3);
                const auto& params = target->getParameters();

                for (size_t i = 0; i < saved.size(); ++i)
                {
                    const auto name = params[(int) i]->getName (100);
                    if (saved[i].kind == Meaning::number)
                        EXPECT_NEAR (restored[i].value, saved[i].value, saved[i].tolerance)
                            << name << ", trial " << trial;
                    else
                        EXPECT_EQ (restored[i].value, saved[i].value) << name << ", trial " << trial;
                }
            }
        }
    }
}

// Zero heap allocations inside the host's process call, wrapper and plug-in together,
// after the first block: fixed blocks, and blocks of random length between 1 and the
// prepared maximum, with every band dynamic, loudness match on and parameters changing
// between blocks; in the VST3 also with the key bus on and half the bands following it.
TEST (PluginHost, ProcessBlockDoesNotAllocate)
{
    {
        AllocationCounter::Scope counting; // the counter itself works
        void* volatile block = std::malloc (16);
        std::free (block);
        int* volatile object = new int (1);
        delete object;
        EXPECT_GE (counting.allocations(), 2);
    }

    for (const auto& format : formats)
        for (const bool randomLengths : { false, true })
            for (const bool keyed : { false, true })
            {
                if (keyed && !isVst3 (format))
                    continue; // the LV2's key ports: Lv2Host.RunDoesNotAllocate

                SCOPED_TRACE (juce::String (format.name) +
                              (randomLengths ? ", random block lengths" : ", fixed blocks") +
                              (keyed ? ", key bus on" : ""));
                auto plugin = format.load();
                ASSERT_NE (plugin, nullptr);

                if (keyed)
                {
                    auto layout = plugin->getBusesLayout();
                    layout.getChannelSet (true, 1) = juce::AudioChannelSet::stereo();
                    ASSERT_TRUE (plugin->setBusesLayout (layout));
                }

                constexpr int maxBlock = 512;
                plugin->prepareToPlay (48000.0, maxBlock);

                for (int n = 1; n <= 12; ++n)
                {
                    findByName (*plugin, "Band " + juce::String (n) + " Enabled")->setValueNotifyingHost (1.0f);
                    findByName (*plugin, "Band " + juce::String (n) + " Dynamic")->setValueNotifyingHost (1.0f);
                    findByName (*plugin, "Band " + juce::String (n) + " Side-chain")
                        ->setValueNotifyingHost (keyed && n % 2 == 0 ? 1.0f : 0.0f);
                }
                findByName (*plugin, "Loudness Match")->setValueNotifyingHost (1.0f);
                auto* input = findByName (*plugin, "Input");

                juce::AudioBuffer<float> buffer (keyed ? 4 : 2, maxBlock);
                juce::Random rng (3);
                long counted = 0;

                for (int block = 0; block < 200; ++block)
                {
                    const int n = randomLengths ? 1 + rng.nextInt (maxBlock) : maxBlock;
                    input->setValueNotifyingHost (block % 7 == 0 ? 0.6f : 0.5f);

                    if (block == 0)
                    {
                        runBlock (*plugin, buffer, n, rng);
                        continue;
                    }

                    AllocationCounter::Scope counting;
                    runBlock (*plugin, buffer, n, rng);
                    counted += counting.allocations();
                }

                EXPECT_EQ (counted, 0);
            }
}

// The host's bypass control is the product's `bypass`: switching it for a stretch of
// blocks gives the same output as switching `Bypass` itself (the input, unchanged, while
// bypassed; the same processing, with the same loudness-match reset, around it), in both
// formats.
TEST (PluginHost, HostBypassIsTheProductBypass)
{
    struct Way
    {
        const char* name;
        std::unique_ptr<juce::AudioPluginInstance> (*load)();
        bool viaHostBypass;
    };
    const Way ways[] = { { "VST3, Bypass parameter", loadVst3, false },
                         { "VST3, host bypass", loadVst3, true },
                         { "LV2, host bypass", loadLv2, true } };

    constexpr int blockSize = 256, numBlocks = 60;
    juce::AudioBuffer<float> input (2, blockSize * numBlocks);
    juce::Random rng (5);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (ch, i, 0.3f * std::sin (0.031f * (float) i * (float) (ch + 1)) + 0.05f * rng.nextFloat());

    std::vector<juce::AudioBuffer<float>> outputs;

    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.name);
        auto plugin = way.load();
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (48000.0, blockSize);
        findByName (*plugin, "Loudness Match")->setValueNotifyingHost (1.0f);

        auto* control = way.viaHostBypass ? plugin->getBypassParameter() : findByName (*plugin, "Bypass");
        ASSERT_NE (control, nullptr);

        auto output = input;
        juce::MidiBuffer midi;

        for (int block = 0; block < numBlocks; ++block)
        {
            control->setValueNotifyingHost (block >= 20 && block < 40 ? 1.0f : 0.0f);
            juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, block * blockSize, blockSize);
            plugin->processBlock (view, midi);
        }

        // Bypassed from the end of the 10 ms crossfade into bypass on.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 20 * blockSize + 480; i < 40 * blockSize; ++i)
                ASSERT_EQ (output.getSample (ch, i), input.getSample (ch, i)) << "bypassed frame " << i;

        outputs.push_back (output);
    }

    for (size_t w = 1; w < outputs.size(); ++w)
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (outputs[w].getSample (ch, i), outputs[0].getSample (ch, i))
                    << ways[w].name << ", frame " << i;
}

namespace
{
// The host-side value of a plain one, for the parameters set below: a switch is 0 or 1,
// a band's number is normalised over its range (with its skew in VST3; JUCE's LV2 host
// maps linearly).
float hostValue (const juce::String& name, float plain, bool vst3)
{
    struct Range
    {
        const char* suffix;
        float start, end, skew;
    };
    const Range ranges[] = { { "Frequency", 10, 30000, 0.22f }, { "Gain", -24, 24, 1 },
                             { "Q", 0.1f, 30, 0.25f },          { "Threshold", -72, 0, 1 },
                             { "Dynamic Range", -18, 18, 1 },   { "Attack", 1, 200, 0.4f },
                             { "Release", 20, 2000, 0.35f } };

    for (const auto& r : ranges)
        if (name.startsWith ("Band ") && name.endsWith (juce::String (" ") + r.suffix))
            return normalisedDefault (r.start, r.end, vst3 ? r.skew : 1.0f, plain);

    return plain;
}

void setPlain (juce::AudioPluginInstance& plugin, const juce::String& name, float plain, bool vst3)
{
    auto* p = findByName (plugin, name);
    ASSERT_NE (p, nullptr) << name;
    p->setValueNotifyingHost (hostValue (name, plain, vst3));
}
} // namespace

// A band following the key ducks the main signal while the key is loud and only then: the
// host enables the plug-in's key bus (VST3: its auxiliary input) and routes a tone into it.
TEST (PluginHost, AKeyedBandDucksOnlyWhileTheKeyIsLoud)
{
    for (const auto& format : formats)
    {
        if (!isVst3 (format))
            continue; // the LV2's side-chain ports are checked in a host of their own (Lv2Host)

        SCOPED_TRACE (format.name);
        auto plugin = format.load();
        ASSERT_NE (plugin, nullptr);

        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo() };
        layout.outputBuses = { juce::AudioChannelSet::stereo() };
        ASSERT_EQ (plugin->getBusCount (true), 2);
        ASSERT_TRUE (plugin->setBusesLayout (layout));

        const bool vst3 = true;
        for (const auto& [name, plain] :
             std::initializer_list<std::pair<const char*, float>> { { "Band 6 Enabled", 1 },
                                                                    { "Band 6 Frequency", 1000 },
                                                                    { "Band 6 Dynamic", 1 },
                                                                    { "Band 6 Threshold", -30 },
                                                                    { "Band 6 Dynamic Range", -12 },
                                                                    { "Band 6 Attack", 5 },
                                                                    { "Band 6 Release", 50 },
                                                                    { "Band 6 Side-chain", 1 },
                                                                    { "Master Chain", 0 },
                                                                    { "Auto Gain", 0 } })
            setPlain (*plugin, name, plain, vst3);

        constexpr double rate = 48000.0;
        plugin->prepareToPlay (rate, 512);
        const int total = (int) (1.5 * rate);
        juce::AudioBuffer<float> block (4, 512);
        std::vector<float> out ((size_t) total);
        juce::MidiBuffer midi;

        for (int start = 0; start < total; start += 512)
        {
            for (int i = 0; i < 512; ++i)
            {
                const int t = start + i;
                const float tone = (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * t / rate);
                const bool keyLoud = t >= (int) (0.5 * rate) && t < (int) rate;
                block.setSample (0, i, 0.1f * tone);
                block.setSample (1, i, 0.1f * tone);
                block.setSample (2, i, keyLoud ? 0.5f * tone : 0.0f);
                block.setSample (3, i, keyLoud ? 0.5f * tone : 0.0f);
            }

            plugin->processBlock (block, midi);

            for (int i = 0; i < 512 && start + i < total; ++i)
                out[(size_t) (start + i)] = block.getSample (0, i);
        }

        const auto levelDb = [&] (double from, double to)
        {
            double sum = 0.0;
            const int a = (int) (from * rate), b = (int) (to * rate);
            for (int i = a; i < b; ++i)
                sum += (double) out[(size_t) i] * out[(size_t) i];
            return 10.0 * std::log10 (sum / (b - a));
        };

        const double input = 20.0 * std::log10 (0.1 / std::sqrt (2.0));
        EXPECT_NEAR (levelDb (0.3, 0.5), input, 0.2) << "before the key";
        EXPECT_LT (levelDb (0.8, 1.0), input - 9.0) << "while the key is loud";
        EXPECT_NEAR (levelDb (1.3, 1.5), input, 0.2) << "after the key";
        plugin->releaseResources();
    }
}

// The changes people hear clicking in hosts, made as a host makes them, between 512-frame
// blocks of a 1 kHz sine at 48 kHz: the host's bypass button (its bypass parameter, and in
// VST3 bypassed processing as a host asks for it; JUCE's LV2 host processes such a block
// as any other and bypasses only through the enabled port), the master chain switched
// off, a band's gain from 0 to -24 dB and a band's frequency stepped. Each is measured by
// the curvature around the change against the steady signal (tests/support/Curvature.h),
// and stays below 3.
TEST (PluginHost, ChangesBetweenBlocksDoNotClick)
{
    using Plugin = juce::AudioPluginInstance;
    using Settings = std::function<void (Plugin&, bool vst3)>;

    // The product as it loads, with a 1 kHz cut in band 6, so that bypass and the master
    // chain change what is heard.
    const Settings acting = [] (Plugin& p, bool vst3)
    {
        setPlain (p, "Band 6 Enabled", 1, vst3);
        setPlain (p, "Band 6 Gain", -12, vst3);
        setPlain (p, "Band 6 Q", 1, vst3);
    };

    // Nothing on but band 6, a bell at 1 kHz with the given gain and Q.
    const auto bell = [] (float gainDb, float q) -> Settings
    {
        return [=] (Plugin& p, bool vst3)
        {
            for (const char* name : { "Band 1 Enabled", "Band 2 Enabled", "Band 3 Enabled", "Band 4 Enabled",
                                      "Auto Gain", "Loudness Match", "Master Chain" })
                setPlain (p, name, 0, vst3);

            setPlain (p, "Band 6 Enabled", 1, vst3);
            setPlain (p, "Band 6 Gain", gainDb, vst3);
            setPlain (p, "Band 6 Q", q, vst3);
        };
    };

    const auto set = [] (const char* name, float plain) -> Settings
    { return [=] (Plugin& p, bool vst3) { setPlain (p, name, plain, vst3); }; };

    struct Case
    {
        const char* name;
        Settings before, atChange;
        bool bypassedProcessingAfter = false; // VST3 only
    };
    const Case cases[] = {
        { "host bypass on", acting, [] (Plugin& p, bool) { p.getBypassParameter()->setValueNotifyingHost (1.0f); } },
        { "bypassed processing", acting, {}, true },
        { "master chain off", acting, set ("Master Chain", 0) },
        { "band gain 0 -> -24 dB", bell (0, 0.7071f), set ("Band 6 Gain", -24) },
        { "band frequency 1 -> 3 kHz", bell (12, 2), set ("Band 6 Frequency", 3000) },
    };

    constexpr int blockSize = 512, changeBlock = 47, numBlocks = changeBlock + 30;
    constexpr int change = changeBlock * blockSize; // a third of a period past a zero crossing

    for (const auto& format : formats)
        for (const auto& c : cases)
        {
            const bool vst3 = isVst3 (format);
            if (c.bypassedProcessingAfter && !vst3)
                continue;

            SCOPED_TRACE (juce::String (format.name) + ", " + c.name);
            auto plugin = format.load();
            ASSERT_NE (plugin, nullptr);
            plugin->prepareToPlay (48000.0, blockSize);
            c.before (*plugin, vst3);

            juce::AudioBuffer<float> audio (2, numBlocks * blockSize);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                    audio.setSample (
                        ch, i,
                        0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * (double) i / 48000.0));

            juce::MidiBuffer midi;

            for (int block = 0; block < numBlocks; ++block)
            {
                if (block == changeBlock && c.atChange)
                    c.atChange (*plugin, vst3);

                juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, block * blockSize, blockSize);
                if (block >= changeBlock && c.bypassedProcessingAfter)
                    plugin->processBlockBypassed (view, midi);
                else
                    plugin->processBlock (view, midi);
            }

            const auto m = curvature::measure (audio, change);
            std::printf ("[ ratio    ] %-5s %-28s %6.2f  (peak at frame %+d)\n", format.name, c.name, m.ratio,
                         m.peakFrame - change);
            EXPECT_LT (m.ratio, 3.0) << "peak " << m.peak << " at frame " << m.peakFrame - change
                                     << " from the change, steady " << m.steady;
        }
}

// A host that sends NaN for `output` does not silence the plug-in: it goes on with the
// last finite value, exactly.
TEST (PluginHost, NaNFromTheHostKeepsTheLastFiniteValue)
{
    for (const auto& format : formats)
    {
        SCOPED_TRACE (format.name);
        auto poisoned = format.load();
        auto clean = format.load();
        ASSERT_NE (poisoned, nullptr);
        ASSERT_NE (clean, nullptr);

        std::vector<juce::AudioBuffer<float>> outputs;

        for (auto* plugin : { poisoned.get(), clean.get() })
        {
            plugin->prepareToPlay (48000.0, 256);
            auto* output = findByName (*plugin, "Output");
            output->setValueNotifyingHost (0.4f);

            juce::AudioBuffer<float> all (2, 256 * 40);
            juce::Random rng (9);

            for (int block = 0; block < 40; ++block)
            {
                if (block == 20 && plugin == poisoned.get())
                    output->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());

                juce::AudioBuffer<float> view (all.getArrayOfWritePointers(), 2, block * 256, 256);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 256; ++i)
                        view.setSample (ch, i, rng.nextFloat() * 0.5f - 0.25f);
                juce::MidiBuffer midi;
                plugin->processBlock (view, midi);
            }

            outputs.push_back (all);
        }

        double energy = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 256 * 20; i < 256 * 40; ++i)
            {
                ASSERT_EQ (outputs[0].getSample (ch, i), outputs[1].getSample (ch, i)) << "frame " << i;
                energy += (double) outputs[0].getSample (ch, i) * outputs[0].getSample (ch, i);
            }
        EXPECT_GT (energy, 1.0);
    }
}

// ---------------------------------------------------------------------------------------
// Offline LV2 tools give no maximum block length and no bounded-block-length feature.
namespace
{
// Stereo 32-bit float WAV, the format lv2file reads and writes back.
void writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, int sampleRate)
{
    juce::MemoryOutputStream out;
    const auto channels = (uint16_t) audio.getNumChannels();
    const auto dataBytes = (uint32_t) (audio.getNumSamples() * channels * 4);

    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (3); // IEEE float
    out.writeShort ((short) channels);
    out.writeInt (sampleRate);
    out.writeInt (sampleRate * channels * 4);
    out.writeShort ((short) (channels * 4));
    out.writeShort (32);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);

    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < channels; ++ch)
            out.writeFloat (audio.getSample (ch, i));

    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
}

// Reads 16-bit PCM or 32-bit float WAV (plain or extensible); an empty buffer on failure.
juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::MemoryBlock data;
    if (!file.loadFileAsData (data) || data.getSize() < 12)
        return {};

    juce::MemoryInputStream in (data, false);
    char id[5] = {};
    in.read (id, 4);
    in.readInt();
    char wave[5] = {};
    in.read (wave, 4);
    if (juce::String (id) != "RIFF" || juce::String (wave) != "WAVE")
        return {};

    int format = 0, channels = 0, bits = 0;
    while (!in.isExhausted())
    {
        char chunk[5] = {};
        in.read (chunk, 4);
        const auto size = (juce::int64) (uint32_t) in.readInt();
        const auto next = in.getPosition() + size + (size & 1);

        if (juce::String (chunk) == "fmt ")
        {
            format = (uint16_t) in.readShort();
            channels = in.readShort();
            in.readInt();
            in.readInt();
            in.readShort();
            bits = in.readShort();
            if (format == 0xfffe && size >= 40)
            {
                in.readShort();
                in.readShort();
                in.readInt();
                format = (uint16_t) in.readShort(); // the sub-format's tag
            }
        }
        else if (juce::String (chunk) == "data" && channels > 0)
        {
            const bool isFloat = format == 3 && bits == 32;
            const bool isPcm16 = format == 1 && bits == 16;
            if (!isFloat && !isPcm16)
                return {};

            const int frames = (int) (size / (channels * (bits / 8)));
            juce::AudioBuffer<float> audio (channels, frames);
            for (int i = 0; i < frames; ++i)
                for (int ch = 0; ch < channels; ++ch)
                    audio.setSample (ch, i, isFloat ? in.readFloat() : (float) in.readShort() / 32768.0f);
            return audio;
        }

        in.setPosition (next);
    }

    return {};
}

// Runs a command with LV2_PATH set to the folder of the built bundle; its exit code and output.
std::pair<juce::uint32, juce::String> runWithBundle (juce::StringArray command)
{
    const auto lv2Path = juce::File (ZADIDARO_LV2_BUNDLE).getParentDirectory().getFullPathName();
    command.insert (0, "LV2_PATH=" + lv2Path);
    command.insert (0, "env");

    juce::ChildProcess process;
    if (!process.start (command))
        return { 127u, "could not start " + command.joinIntoString (" ") };

    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return { process.getExitCode(), output };
}
} // namespace

TEST (PluginHost, OfflineLv2ToolsRunThePlugin)
{
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the system's uninstrumented tools cannot load a sanitizer build of the plug-in";
#endif
#endif
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("zadidaro-offline-lv2", "", false);
    ASSERT_TRUE (dir.createDirectory());
    const auto cleanUp = [&] { dir.deleteRecursively(); };

    // Three seconds of a low and a high sine with a little noise, different per channel.
    constexpr int rate = 48000;
    juce::AudioBuffer<float> input (2, 3 * rate);
    juce::Random rng (1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            const float t = (float) i / (float) rate;
            input.setSample (
                ch, i,
                0.3f * std::sin (juce::MathConstants<float>::twoPi * 110.0f * t) +
                    0.1f * std::sin (juce::MathConstants<float>::twoPi * (2000.0f + 500.0f * (float) ch) * t) +
                    0.02f * (rng.nextFloat() - 0.5f));
        }

    const auto in = dir.getChildFile ("in.wav");
    writeFloatWav (in, input, rate);

    const auto inputRms = (double) input.getRMSLevel (0, 0, input.getNumSamples());

    // lv2file's own block length, and blocks longer than the plug-in assumes without a
    // stated maximum (so it processes them in pieces).
    for (const char* blockSize : { "", "20000" })
    {
        SCOPED_TRACE (juce::String ("block size ") + (*blockSize != 0 ? blockSize : "default"));
        const auto out = dir.getChildFile ("out.wav");
        out.deleteFile();

        juce::StringArray command { ZADIDARO_LV2FILE, "-i", in.getFullPathName(), "-o", out.getFullPathName() };
        if (*blockSize != 0)
            command.addArray ({ "-b", blockSize });
        command.add (lv2Uri);

        const auto [exitCode, log] = runWithBundle (command);
        EXPECT_EQ (exitCode, 0u) << log;

        const auto output = readWav (out);
        ASSERT_EQ (output.getNumChannels(), 2) << log;
        ASSERT_EQ (output.getNumSamples(), input.getNumSamples());

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < output.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (output.getSample (ch, i))) << "frame " << i;

        // The defaults (a 30 Hz low cut, auto gain, the master chain) keep the material
        // at about its level: not silent, not blown up, and not passed through untouched.
        const auto outputRms = (double) output.getRMSLevel (0, rate, 2 * rate);
        EXPECT_GT (outputRms, 0.5 * inputRms);
        EXPECT_LT (outputRms, 2.0 * inputRms);

        double difference = 0.0;
        for (int i = rate; i < 2 * rate; ++i)
            difference = std::max (difference, (double) std::abs (output.getSample (0, i) - input.getSample (0, i)));
        EXPECT_GT (difference, 1.0e-4);
    }

    // lv2bench instantiates with its own feature set and runs blocks of every size it picks.
    const auto [exitCode, log] = runWithBundle ({ ZADIDARO_LV2BENCH, "-n", "48000", lv2Uri });
    EXPECT_EQ (exitCode, 0u) << log;
    EXPECT_TRUE (log.contains (lv2Uri)) << log;

    cleanUp();
}
