// One full repaint of the editor's graph with the response view on (and off), at 1100 x 800 with the
// software renderer: all twelve bands enabled, six of them dynamic, live spectra, and a
// dynamic offset that moves on every repaint so that the curve is recomputed each time (the
// moving band's part of it: the other bands' responses are kept).
#include "editor/PluginEditor.h"
#include "tests/support/Parameters.h"
#include "tests/support/TemporaryHome.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
using testing_support::setParam;

void graphRepaint (benchmark::State& state)
{
    const bool withResponse = state.range (0) != 0;
    const TemporaryHome home; // the editor's settings go there, not to the user's
    juce::ScopedJuceInitialiser_GUI juce;
    VelmoraRurezazaProcessor p;

    for (int b = 0; b < Params::numBands; ++b)
    {
        setParam (p, Params::bandId (b, Params::bandEnabled), 1.0f);
        setParam (p, Params::bandId (b, Params::bandType), (float) (b % Params::numBandTypes));
        setParam (p, Params::bandId (b, Params::bandGain), b % 2 == 0 ? 5.0f : -4.0f);
        setParam (p, Params::bandId (b, Params::bandDynamic), b % 2 == 0 ? 1.0f : 0.0f);
        setParam (p, Params::bandId (b, Params::bandThreshold), -40.0f);
    }

    p.prepareToPlay (48000.0, 512);
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-0.3f, 0.3f);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    for (int n = 0; n < 100; ++n)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                block.setSample (ch, i, dist (rng));

        p.processBlock (block, midi);
    }

    VelmoraRurezazaEditor editor (p);
    editor.setResponseViewShown (withResponse);
    editor.timerCallback();

    const auto graph = editor.graphArea().getSmallestIntegerContainer();
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());
    const float offset = p.dynamicOffsetsDb[0].load();
    int frame = 0;

    for (auto _ : state)
    {
        p.dynamicOffsetsDb[0] = offset + (float) (++frame % 2) * 0.1f;
        juce::Graphics g (image);
        g.reduceClipRegion (graph);
        editor.paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }
}
} // namespace

// Argument 1: response view on; 0: off, the graph as it is without it, for comparison.
BENCHMARK (graphRepaint)->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond);
