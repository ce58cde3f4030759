/*
 * Checks the processor's fixed answers to host queries, its bus layout rules, how the prepared
 * sample rate reaches the input and output analysers, and that the plugin entry point yields a
 * processor with an editor. The layout helper builds a BusesLayout from lists of channel sets, so
 * each case in the table reads as its input buses, then its output buses.
 */
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;

// Buses are added in list order: the first input set is the main input and the second is the key.
juce::AudioProcessor::BusesLayout layout (std::initializer_list<Set> ins, std::initializer_list<Set> outs)
{
    juce::AudioProcessor::BusesLayout l;
    for (const auto& s : ins)
        l.inputBuses.add (s);
    for (const auto& s : outs)
        l.outputBuses.add (s);
    return l;
}
} // namespace

TEST (Processor, FixedAnswers)
{
    VelmoraRurezazaProcessor p; // never prepared
    EXPECT_EQ (p.getName(), juce::String ("velmora Zadidaro"));
    // The parameter count is pinned exactly, so adding or removing any parameter fails here.
    EXPECT_EQ (p.getParameters().size(), 158);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    // A processor constructed directly reports no editor, while the one returned by
    // createPluginFilter does.
    EXPECT_FALSE (p.hasEditor()) << "a processor without an editor factory";
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), juce::String());

    // Program calls must be no-ops. The state XML is compared before and after switching to
    // program 0 and renaming it, and the name stays empty.
    const auto before = p.apvts.copyState().toXmlString();
    p.setCurrentProgram (0);
    p.changeProgramName (0, "renamed");
    EXPECT_EQ (p.getProgramName (0), juce::String());
    EXPECT_EQ (p.apvts.copyState().toXmlString(), before);
}

TEST (Processor, BusesAndLayouts)
{
    VelmoraRurezazaProcessor p;
    ASSERT_EQ (p.getBusCount (true), 2);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), juce::String ("Input"));
    EXPECT_EQ (p.getBus (false, 0)->getName(), juce::String ("Output"));
    EXPECT_EQ (p.getBus (true, 1)->getName(), juce::String ("Key"));
    EXPECT_EQ (p.getBus (true, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_EQ (p.getBus (false, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_EQ (p.getBus (true, 1)->getDefaultLayout(), Set::stereo());
    EXPECT_TRUE (p.getBus (true, 0)->isEnabledByDefault());
    EXPECT_FALSE (p.getBus (true, 1)->isEnabledByDefault()) << "the key is off until a host routes one";
    EXPECT_FALSE (p.getBus (true, 1)->isEnabled());

    struct Case
    {
        const char* name;
        juce::AudioProcessor::BusesLayout l;
        bool accepted;
    };
    // Taken together, the cases accept a layout only with two input buses and one output bus. The
    // main input and output must match and be mono or stereo, and the key must be disabled, mono
    // or stereo.
    const auto off = Set::disabled();
    const Case cases[] = {
        { "mono/mono", layout ({ Set::mono(), off }, { Set::mono() }), true },
        { "stereo/stereo", layout ({ Set::stereo(), off }, { Set::stereo() }), true },
        { "mono/stereo", layout ({ Set::mono(), off }, { Set::stereo() }), false },
        { "stereo/mono", layout ({ Set::stereo(), off }, { Set::mono() }), false },
        { "LCR/LCR", layout ({ Set::createLCR(), off }, { Set::createLCR() }), false },
        { "quad/quad", layout ({ Set::quadraphonic(), off }, { Set::quadraphonic() }), false },
        { "disabled/disabled", layout ({ off, off }, { off }), false },
        { "disabled in", layout ({ off, off }, { Set::stereo() }), false },
        { "stereo with a stereo key", layout ({ Set::stereo(), Set::stereo() }, { Set::stereo() }), true },
        { "stereo with a mono key", layout ({ Set::stereo(), Set::mono() }, { Set::stereo() }), true },
        { "mono with a stereo key", layout ({ Set::mono(), Set::stereo() }, { Set::mono() }), true },
        { "stereo with a quad key", layout ({ Set::stereo(), Set::quadraphonic() }, { Set::stereo() }), false },
        { "no key bus", layout ({ Set::stereo() }, { Set::stereo() }), false },
        { "no input bus", layout ({}, { Set::stereo() }), false },
        { "no buses", layout ({}, {}), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (c.l), c.accepted) << c.name;

    // setBusesLayout gives the same verdict as checkBusesLayoutSupported, for one accepted case
    // and one rejected case.
    EXPECT_TRUE (p.setBusesLayout (layout ({ Set::mono(), off }, { Set::mono() })));
    EXPECT_FALSE (p.setBusesLayout (layout ({ Set::mono(), off }, { Set::stereo() })));
}

TEST (Processor, PreparedRatesReachTheAnalysers)
{
    VelmoraRurezazaProcessor p;
    // Before any prepareToPlay, the analysers hold 44100.
    EXPECT_EQ (p.inputAnalyser.sampleRate.load(), 44100.0);
    p.prepareToPlay (44100.0, 512);
    // The latest prepare wins: 44100 followed by 96000 leaves 96000 in both analysers, and
    // releaseResources does not reset it.
    p.prepareToPlay (96000.0, 256);
    EXPECT_EQ (p.inputAnalyser.sampleRate.load(), 96000.0);
    EXPECT_EQ (p.outputAnalyser.sampleRate.load(), 96000.0);
    p.releaseResources();
    EXPECT_EQ (p.outputAnalyser.sampleRate.load(), 96000.0);
}

TEST (Processor, ThePluginCreatesAnEditor)
{
    std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
    EXPECT_TRUE (p->hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditor());
    ASSERT_NE (editor, nullptr);
    // The editor is bound to the processor that created it.
    EXPECT_EQ (&editor->processor, p.get());
}
