#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
constexpr double sampleRate = 48000.0;

void fillNoise (juce::AudioBuffer<float>& buffer, std::uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.25f, 0.25f);

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, dist (rng));
}

void processDefaults (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const int blockSize = (int) state.range (0);
    VelmoraRurezazaProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> source (2, blockSize), work (2, blockSize);
    fillNoise (source, 1);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        work.makeCopyOf (source, true);
        processor.processBlock (work, midi);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }

    state.SetItemsProcessed ((int64_t) state.iterations() * blockSize);
    state.counters["ns_per_frame"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (processDefaults)->Arg (64)->Arg (512);

BENCHMARK_MAIN();
