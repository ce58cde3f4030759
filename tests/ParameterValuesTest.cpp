// The renderer runs the signal chain on ParameterValues, the plug-in on its parameter tree:
// the same settings must leave the same bits in both, whatever a host, a state, a preset or
// the command line sends.

#include "state/ParameterValues.h"
#include "plugin/Params.h"
#include "plugin/PluginProcessor.h"
#include "plugin/PluginStateTree.h"
#include "state/FactoryPresets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace
{
// Compares every parameter bit for bit; reports the first few that differ.
void expectSameBits (const VelmoraRurezazaProcessor& processor, const ParameterValues& values, const char* when)
{
    int reported = 0;

    for (int i = 0; i < ParameterTable::numParameters && reported < 5; ++i)
    {
        const float tree = processor.apvts.getRawParameterValue (Params::idAt (i))->load();
        const float own = values.get (i);

        if (std::memcmp (&tree, &own, sizeof (float)) != 0)
        {
            ADD_FAILURE() << when << ": " << Params::idAt (i) << " is " << tree << " in the tree, " << own
                          << " without it";
            ++reported;
        }
    }
}

juce::RangedAudioParameter& parameterAt (VelmoraRurezazaProcessor& p, int index)
{
    return *p.apvts.getParameter (Params::idAt (index));
}
} // namespace

TEST (ParameterValues, RangesAndIdsAreThoseOfTheParameterTree)
{
    VelmoraRurezazaProcessor processor;
    ParameterValues values;
    expectSameBits (processor, values, "at the start");

    for (int i = 0; i < ParameterTable::numParameters; ++i)
    {
        auto& parameter = parameterAt (processor, i);
        const auto& range = ParameterValues::rangeOf (i);
        SCOPED_TRACE (parameter.paramID);

        EXPECT_EQ (ParameterValues::idOf (i), parameter.paramID.toStdString());
        EXPECT_EQ (ParameterValues::indexOf (parameter.paramID.toStdString()), i);
        EXPECT_EQ (range.defaultNormalised(), parameter.getDefaultValue());

        for (int step = 0; step <= 1000; ++step)
        {
            const float n = (float) step / 1000.0f;
            ASSERT_EQ (range.denormalise (n), parameter.convertFrom0to1 (n)) << n;
            const float plain = parameter.convertFrom0to1 (n);
            ASSERT_EQ (range.normalise (plain), parameter.convertTo0to1 (plain)) << plain;
        }
    }

    EXPECT_EQ (ParameterValues::indexOf ("band13Gain"), -1);
    EXPECT_EQ (ParameterValues::indexOf (""), -1);
}

TEST (ParameterValues, MoveAsTheTreeDoesUnderAnythingAHostSends)
{
    VelmoraRurezazaProcessor processor;
    ParameterValues values;
    std::mt19937 random (2718);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::uniform_int_distribution<int> pick (0, ParameterTable::numParameters - 1);

    // Normalised values (including beyond 0..1), and plain ones in and out of range and at
    // the ends, as a host's automation, the command line and the editor send them.
    for (int round = 0; round < 20000; ++round)
    {
        const int i = pick (random);
        auto& parameter = parameterAt (processor, i);
        const auto& range = parameter.getNormalisableRange();

        switch (round % 4)
        {
            case 0:
            {
                const float n = unit (random) * 1.2f - 0.1f;
                parameter.setValueNotifyingHost (n);
                values.setNormalised (i, n);
                break;
            }
            case 1:
            case 2:
            {
                const float span = range.end - range.start;
                const float plain = round % 4 == 1 ? range.start + span * unit (random)
                                                   : range.start - 0.1f * span + 1.2f * span * unit (random);
                parameter.setValueNotifyingHost (parameter.convertTo0to1 (plain));
                values.setPlain (i, plain);
                break;
            }
            default:
            {
                const float plain = unit (random) < 0.5f ? range.start : range.end;
                parameter.setValueNotifyingHost (parameter.convertTo0to1 (plain));
                values.setPlain (i, plain);
                break;
            }
        }

        if (round % 1000 == 999)
            expectSameBits (processor, values, "after host changes");
    }

    for (int preset = 0; preset < FactoryPresets::numPresets; ++preset)
    {
        Params::applyFactoryPreset (processor.apvts, preset);
        FactoryPresets::forEachValue (preset, [&values] (int i, float plain) { values.setPlain (i, plain); });
        expectSameBits (processor, values, FactoryPresets::presets[(size_t) preset].name);
    }
}

TEST (ParameterValues, ALoadedStateLeavesTheSameValuesAsInThePlugin)
{
    std::mt19937 random (31415);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    // States as the plug-in saves them after random settings, and hand-made ones holding
    // values between the steps, beyond the ranges and at the ends of float.
    for (int round = 0; round < 40; ++round)
    {
        VelmoraRurezazaProcessor source;

        for (int i = 0; i < ParameterTable::numParameters; ++i)
            parameterAt (source, i).setValueNotifyingHost (unit (random));

        juce::MemoryBlock block;

        if (round % 2 == 0)
            source.getStateInformation (block);
        else
        {
            juce::String xml = "<STATE>";

            for (int i = 0; i < ParameterTable::numParameters; ++i)
            {
                const auto& range = parameterAt (source, i).getNormalisableRange();
                const float span = range.end - range.start;
                const float extremes[] = { std::numeric_limits<float>::max(),
                                           -std::numeric_limits<float>::max(),
                                           range.start - span,
                                           range.end + span,
                                           range.start,
                                           range.end };
                const float value = unit (random) < 0.2f ? extremes[(size_t) (unit (random) * 5.99f)]
                                                         : range.start + span * unit (random);
                xml << "<PARAM id=\"" << Params::idAt (i) << "\" value=\"" << juce::String (value, 9) << "\"/>";
            }

            xml << "</STATE>";
            juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), block);
        }

        const auto parsed = PluginState::parseValues (block.getData(), (int) block.getSize());
        ASSERT_TRUE (parsed.has_value());

        // Loaded over other values, as a render loads a state into fresh values and a host
        // into an instance that has been playing.
        VelmoraRurezazaProcessor plugin;
        ParameterValues values;

        if (round % 4 < 2)
            for (int i = 0; i < ParameterTable::numParameters; ++i)
            {
                const float n = unit (random);
                parameterAt (plugin, i).setValueNotifyingHost (n);
                values.setNormalised (i, n);
            }

        plugin.setStateInformation (block.getData(), (int) block.getSize());
        values.restore (*parsed);
        expectSameBits (plugin, values, round % 2 == 0 ? "a saved state" : "a hand-made state");
    }
}
