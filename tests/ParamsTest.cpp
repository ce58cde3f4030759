#include "plugin/PluginProcessor.h"
#include "tests/support/Parameters.h"

#include <gtest/gtest.h>

namespace
{
struct ParamsFixture : ::testing::Test
{
    VelmoraRurezazaProcessor processor;

    juce::RangedAudioParameter& param (const juce::String& id)
    {
        auto* p = processor.apvts.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    float value (const juce::String& id) { return processor.apvts.getRawParameterValue (id)->load(); }
};

struct FloatSpec
{
    const char* id;
    const char* name;
    float start, end, interval, skew, defaultValue;
    const char* label;
};

void expectFloat (juce::RangedAudioParameter& p, const FloatSpec& s)
{
    SCOPED_TRACE (s.id);
    auto* f = dynamic_cast<juce::AudioParameterFloat*> (&p);
    ASSERT_NE (f, nullptr);
    EXPECT_EQ (f->getName (100), juce::String (s.name));
    const auto& r = f->getNormalisableRange();
    EXPECT_FLOAT_EQ (r.start, s.start);
    EXPECT_FLOAT_EQ (r.end, s.end);
    EXPECT_FLOAT_EQ (r.interval, s.interval);
    EXPECT_FLOAT_EQ (r.skew, s.skew);
    EXPECT_FALSE (r.symmetricSkew);
    EXPECT_FLOAT_EQ (f->get(), s.defaultValue); // a fresh processor holds the defaults
    EXPECT_NEAR (f->convertFrom0to1 (p.getDefaultValue()), s.defaultValue,
                 1e-3f * std::max (1.0f, std::abs (s.defaultValue)));
    // The unit is declared, and written into every text of the value ("-3.0 dB"), so the
    // parameter gives hosts no label of its own to print after that text.
    EXPECT_EQ (Params::unitOf (p), juce::String (s.label));
    EXPECT_EQ (f->getLabel(), juce::String());
    EXPECT_TRUE (f->isAutomatable());
    EXPECT_EQ (f->getCategory(), juce::AudioProcessorParameter::genericParameter);
}
} // namespace

TEST_F (ParamsFixture, HostOrderAndCount)
{
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), 134);

    const char* globals[] = { "input", "output", "bypass", "autogain", "loudnessMatch", "processing", "masterEnabled",
                              "tone",  "tight",  "body",   "clarity",  "focus",         "drive",      "ceiling" };

    for (int i = 0; i < 14; ++i)
        EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (params[i])->paramID, juce::String (globals[i])) << i;

    const char* suffixes[] = { "Enabled", "Type",      "Frequency", "Gain",   "Q",
                               "Dynamic", "Threshold", "Range",     "Attack", "Release" };

    for (int n = 1; n <= 12; ++n)
        for (int offset = 0; offset < 10; ++offset)
        {
            const int index = 14 + 10 * (n - 1) + offset;
            auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[index]);
            ASSERT_NE (p, nullptr);
            EXPECT_EQ (p->paramID, "band" + juce::String (n) + suffixes[offset]) << index;
            EXPECT_EQ (p->getParameterIndex(), index);
            EXPECT_EQ (p->getVersionHint(), 1);
        }

    // Hosts get `bypass` as their bypass control rather than adding one of their own.
    EXPECT_EQ (processor.getBypassParameter(), params[2]);
}

TEST_F (ParamsFixture, GlobalFloatsMatchTheirDeclarations)
{
    const FloatSpec specs[] = {
        { "input", "Input", -24, 24, 0.01f, 1, 0, "dB" },
        { "output", "Output", -24, 24, 0.01f, 1, 0, "dB" },
        { "tone", "Tone", -100, 100, 0.1f, 1, 0, "%" },
        { "tight", "Low Tightness", 0, 100, 0.1f, 1, 35, "%" },
        { "body", "Body", 0, 100, 0.1f, 1, 20, "%" },
        { "clarity", "Clarity", 0, 100, 0.1f, 1, 15, "%" },
        { "focus", "Focus", 0, 100, 0.1f, 1, 20, "%" },
        { "drive", "Drive", 0, 100, 0.1f, 1, 10, "%" },
        { "ceiling", "Limiter Ceiling", -3, -0.1f, 0.01f, 1, -1, "dB" },
    };

    for (const auto& s : specs)
        expectFloat (param (s.id), s);
}

TEST_F (ParamsFixture, BandFloatsMatchTheirDeclarations)
{
    const float frequencies[] = { 30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 12000, 16000, 20000 };

    for (int n = 1; n <= 12; ++n)
    {
        const auto id = [n] (const char* suffix) { return "band" + juce::String (n) + suffix; };
        const auto name = [n] (const char* suffix) { return "Band " + juce::String (n) + " " + suffix; };
        const FloatSpec specs[] = {
            { "Frequency", "Frequency", 10, 30000, 0, 0.22f, frequencies[n - 1], "Hz" },
            { "Gain", "Gain", -24, 24, 0.01f, 1, 0, "dB" },
            { "Q", "Q", 0.1f, 30, 0, 0.25f, 0.7071f, "" },
            { "Threshold", "Threshold", -72, 0, 0.1f, 1, -24, "dB" },
            { "Range", "Dynamic Range", -18, 18, 0.1f, 1, -6, "dB" },
            { "Attack", "Attack", 1, 200, 0.1f, 0.4f, 20, "ms" },
            { "Release", "Release", 20, 2000, 1, 0.35f, 250, "ms" },
        };

        for (const auto& s : specs)
        {
            auto named = s;
            const auto fullName = name (s.name);
            named.name = fullName.toRawUTF8();
            named.id = s.id;
            expectFloat (param (id (s.id)), named);
        }
    }
}

TEST_F (ParamsFixture, BooleansAndChoices)
{
    struct BoolSpec
    {
        const char* id;
        const char* name;
        bool defaultValue;
    };
    const BoolSpec bools[] = {
        { "bypass", "Bypass", false },
        { "autogain", "Auto Gain", true },
        { "loudnessMatch", "Loudness Match", false },
        { "masterEnabled", "Master Chain", true },
        { "band1Enabled", "Band 1 Enabled", true },
        { "band4Enabled", "Band 4 Enabled", true },
        { "band5Enabled", "Band 5 Enabled", false },
        { "band12Enabled", "Band 12 Enabled", false },
        { "band7Dynamic", "Band 7 Dynamic", false },
    };

    for (const auto& b : bools)
    {
        SCOPED_TRACE (b.id);
        auto* p = dynamic_cast<juce::AudioParameterBool*> (&param (b.id));
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getName (100), juce::String (b.name));
        EXPECT_EQ (p->get(), b.defaultValue);
        EXPECT_EQ (p->getLabel(), juce::String());
    }

    auto* processing = dynamic_cast<juce::AudioParameterChoice*> (&param ("processing"));
    ASSERT_NE (processing, nullptr);
    EXPECT_EQ (processing->choices, juce::StringArray ({ "Stereo", "Mid", "Side" }));
    EXPECT_EQ (processing->getIndex(), 0);
    EXPECT_EQ (processing->getName (100), juce::String ("Processing"));

    const juce::StringArray types { "Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut", "Notch" };
    const int defaultTypes[] = { 3, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0 };

    for (int n = 1; n <= 12; ++n)
    {
        auto* t = dynamic_cast<juce::AudioParameterChoice*> (&param ("band" + juce::String (n) + "Type"));
        ASSERT_NE (t, nullptr);
        EXPECT_EQ (t->choices, types);
        EXPECT_EQ (t->getIndex(), defaultTypes[n - 1]) << n;
        EXPECT_EQ (t->getName (100), "Band " + juce::String (n) + " Type");
    }
}

TEST_F (ParamsFixture, ValuesClampToTheirRanges)
{
    struct Case
    {
        const char* id;
        float set, expect;
    };
    const Case cases[] = {
        { "ceiling", 0.0f, -0.1f },     { "band1Frequency", 5.0f, 10.0f }, { "band1Frequency", 40000.0f, 30000.0f },
        { "band10Gain", 30.0f, 24.0f }, { "band12Q", 0.0f, 0.1f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        testing_support::setParam (processor, c.id, c.set);
        EXPECT_NEAR (value (c.id), c.expect, 1e-3f);
    }

    EXPECT_EQ (processor.apvts.getParameter ("band0Gain"), nullptr);
    EXPECT_EQ (processor.apvts.getParameter ("band13Gain"), nullptr);
}

TEST (ParamsBandId, BuildsTheDocumentedIds)
{
    EXPECT_EQ (Params::bandId (0, Params::bandEnabled), juce::String ("band1Enabled"));
    EXPECT_EQ (Params::bandId (9, Params::bandGain), juce::String ("band10Gain"));
    EXPECT_EQ (Params::bandId (11, Params::bandRelease), juce::String ("band12Release"));
}

// The tree, the audio thread's handles and the engines' settings all start from the one
// declaration of each parameter. A range gives its default back to within float rounding.
TEST_F (ParamsFixture, AFreshTreeHoldsEveryDeclaredDefault)
{
    for (int i = 0; i < Params::numParameters; ++i)
    {
        const float declared = Params::at (i).defaultValue;
        EXPECT_NEAR (value (Params::idAt (i)), declared, 1.0e-6f * std::max (1.0f, std::abs (declared)))
            << Params::idAt (i);
    }

    const auto handles = Params::handles (processor.apvts);
    EXPECT_TRUE (MasteringChain::read (handles) == MasteringChain::Settings {});

    const auto eq = EQEngine::read (handles);
    const EQEngine::Settings fresh;
    EXPECT_EQ (eq.autogain, fresh.autogain);
    EXPECT_EQ (eq.processing, fresh.processing);

    for (size_t b = 0; b < eq.bands.size(); ++b)
    {
        EXPECT_EQ (eq.bands[b].enabled, fresh.bands[b].enabled) << b;
        EXPECT_EQ (eq.bands[b].type, fresh.bands[b].type) << b;
        EXPECT_NEAR (eq.bands[b].frequency, fresh.bands[b].frequency, 1.0e-6f * fresh.bands[b].frequency) << b;
        EXPECT_FLOAT_EQ (eq.bands[b].q, fresh.bands[b].q) << b;
    }
}

// What a host shows for a value and what it makes of a typed text: the product's own
// texts for every kind of parameter, read back through the parameter's range.
TEST_F (ParamsFixture, HostsReadAndWriteValuesAsText)
{
    testing_support::setParam (processor, "band5Gain", -3.0f);

    const std::pair<const char*, const char*> current[] = {
        { "band1Frequency", "30.0 Hz" },
        { "band12Frequency", "20.00 kHz" },
        { "band5Gain", "-3.0 dB" },
        { "band1Q", "0.71" },
        { "band1Attack", "20 ms" },
        { "band1Release", "250 ms" },
        { "tight", "35 %" },
        { "ceiling", "-1.0 dB" },
        { "band1Type", "Low Cut" },
        { "processing", "Stereo" },
        { "band1Enabled", "On" },
    };

    for (const auto& [id, text] : current)
        EXPECT_EQ (param (id).getCurrentValueAsText(), juce::String (text)) << id;

    struct Typed
    {
        const char* id;
        const char* text;
        float plain;
    };

    const Typed typed[] = {
        { "band1Frequency", "1.2k", 1200.0f },    { "band1Frequency", "1200 Hz", 1200.0f },
        { "band1Frequency", "40 kHz", 30000.0f },                                    // limited to the range
        { "band5Gain", "-6 dB", -6.0f },          { "band5Gain", "no idea", -3.0f }, // keeps the value
        { "band1Release", "1.5 s", 1500.0f },     { "band1Type", "High Shelf", 2.0f },
    };

    for (const auto& t : typed)
    {
        auto& p = param (t.id);
        EXPECT_NEAR (p.convertFrom0to1 (p.getValueForText (t.text)), t.plain, 1.0e-3f * std::abs (t.plain))
            << t.id << " " << t.text;
    }

    auto& frequency = param ("band1Frequency");
    EXPECT_EQ (frequency.getText (frequency.convertTo0to1 (1200.0f), 0), juce::String ("1.20 kHz"));
    EXPECT_EQ (frequency.getText (frequency.convertTo0to1 (1200.0f), 4), juce::String ("1.20"));
}
