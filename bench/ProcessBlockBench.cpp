// processBlock at 48 kHz stereo, 64- and 512-frame blocks, for four parameter sets (and
// the heaviest with changes crossfading and moving all the time, with and without bands
// placed on parts of the image and following the key input), with
// the straightforward per-sample reference model (tests/support/ReferenceModel)
// alongside for comparison. Counters: per_frame (seconds per stereo frame, e.g. 31.9n = 31.9 ns) and realtime_factor
// (frames processed per second divided by 48000).
//
//   build-dir/bench/zadidaro_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "dsp/Tanh.h"
#include "plugin/PluginProcessor.h"
#include "tests/support/Parameters.h"
#include "tests/support/ReferenceModel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>

namespace
{
using testing_support::setParam;

constexpr double sampleRate = 48000.0;
constexpr int sourceSeconds = 4;

enum class Scenario
{
    defaults,           // the parameter defaults: bands 1-4, auto gain, master chain on
    allBandsMaster,     // all 12 bands enabled, mixed types, master chain on
    allDynamicLoudness, // all 12 bands enabled and dynamic, master chain and loudness match on
    allDynamicPlaced,   // as allDynamicLoudness, each band placed: Stereo, Left, Right, Mid, Side in turn
    allDynamicKeyed     // as allDynamicPlaced, every other band following the key input
};

bool isKeyed (Scenario scenario)
{
    return scenario == Scenario::allDynamicKeyed;
}

// The processor with its key bus on (a key on the block's third and fourth channels) or off.
void prepare (VelmoraRurezazaProcessor& p, int blockSize, bool keyed)
{
    auto layout = p.getBusesLayout();
    layout.getChannelSet (true, 1) = keyed ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
    p.setBusesLayout (layout);
    p.setRateAndBufferSizeDetails (sampleRate, blockSize);
    p.prepareToPlay (sampleRate, blockSize);
}

void configure (VelmoraRurezazaProcessor& p, Scenario scenario)
{
    if (scenario == Scenario::defaults)
        return;

    // Mixed types over the default frequencies: cuts at the edges, shelves, bells, a notch.
    const int types[Params::numBands] = { Params::lowCut, Params::lowShelf,  Params::bell, Params::bell,
                                          Params::notch,  Params::bell,      Params::bell, Params::bell,
                                          Params::bell,   Params::highShelf, Params::bell, Params::highCut };
    const float gains[Params::numBands] = {
        0.0f, 3.0f, -2.5f, 1.5f, 0.0f, -4.0f, 2.0f, -1.5f, 3.5f, 2.0f, -3.0f, 0.0f
    };

    for (int b = 0; b < Params::numBands; ++b)
    {
        setParam (p, Params::bandId (b, Params::bandEnabled), 1.0f);
        setParam (p, Params::bandId (b, Params::bandType), (float) types[b]);
        setParam (p, Params::bandId (b, Params::bandGain), gains[b]);
        setParam (p, Params::bandId (b, Params::bandQ), 0.7f + 0.15f * (float) b);

        if (scenario == Scenario::allDynamicPlaced || scenario == Scenario::allDynamicKeyed)
            setParam (p, Params::bandId (b, Params::bandPlacement), (float) (1 + b % 5));

        if (scenario == Scenario::allDynamicKeyed)
            setParam (p, Params::bandId (b, Params::bandSidechain), b % 2 == 0 ? 1.0f : 0.0f);

        if (scenario != Scenario::allBandsMaster)
        {
            setParam (p, Params::bandId (b, Params::bandDynamic), 1.0f);
            setParam (p, Params::bandId (b, Params::bandThreshold), -36.0f);
            setParam (p, Params::bandId (b, Params::bandRange), b % 2 == 0 ? -6.0f : 4.0f);
        }
    }

    setParam (p, Params::masterEnabled, 1.0f);

    if (scenario == Scenario::allDynamicLoudness)
        setParam (p, Params::loudnessMatch, 1.0f);
}

// Pink-ish noise from a fixed seed (a one-pole low-passed white noise plus white), about
// -14 dBFS RMS: enough low end for the tightness stage and the dynamic bands to work.
const juce::AudioBuffer<float>& source()
{
    static const juce::AudioBuffer<float> buffer = []
    {
        juce::AudioBuffer<float> b (2, (int) sampleRate * sourceSeconds);
        std::mt19937 rng (20240611u);
        std::normal_distribution<float> gauss (0.0f, 1.0f);

        for (int ch = 0; ch < 2; ++ch)
        {
            float lp = 0.0f;
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                const float w = gauss (rng);
                lp = 0.98f * lp + 0.02f * w;
                b.setSample (ch, i, 0.12f * w + 1.2f * lp);
            }
        }

        return b;
    }();
    return buffer;
}

// A block of the source at `position`; with four channels, the key is the source two
// seconds further on.
void fill (juce::AudioBuffer<float>& work, int position)
{
    const auto& src = source();

    for (int ch = 0; ch < work.getNumChannels(); ++ch)
        work.copyFrom (ch, 0, src, ch % 2, (position + (ch / 2) * src.getNumSamples() / 2) % src.getNumSamples(),
                       work.getNumSamples());
}

template <typename ProcessFn>
void run (benchmark::State& state, int blockSize, bool keyed, ProcessFn&& process)
{
    const auto& src = source();
    juce::AudioBuffer<float> work (keyed ? 4 : 2, blockSize);
    int position = 0;

    for (auto _ : state)
    {
        if (position + blockSize > (work.getNumChannels() > 2 ? src.getNumSamples() / 2 : src.getNumSamples()))
            position = 0;

        fill (work, position);

        process (work);
        benchmark::DoNotOptimize (work.getReadPointer (0));
        benchmark::ClobberMemory();
        position += blockSize;
    }

    const double frames = (double) state.iterations() * blockSize;
    state.SetItemsProcessed ((int64_t) frames);
    // kIsRate | kInvert gives seconds per frame; printed with an SI prefix ("31.9n" = 31.9 ns).
    state.counters["per_frame"] =
        benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
}

void processor (benchmark::State& state, Scenario scenario)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const int blockSize = (int) state.range (0);
    VelmoraRurezazaProcessor p;
    configure (p, scenario);
    prepare (p, blockSize, isKeyed (scenario));
    juce::MidiBuffer midi;

    run (state, blockSize, isKeyed (scenario), [&] (juce::AudioBuffer<float>& b) { p.processBlock (b, midi); });
}

// The heaviest set with a change every 10 ms that keeps the crossfades busy: the
// processing mode, one band's switch and the master chain's switch flip, so every block
// mixes a crossfade, with the band chain run twice. With `moving` (the second argument)
// every band's frequency, gain and Q also step far enough to move at every control point
// (every band and detector redesigned every 32 frames). With `placed` (the third) at 1 the
// bands are placed as in allDynamicPlaced and band 4 also moves between Mid and Side; at 2
// every other band also follows the key (allDynamicKeyed). Only processBlock is timed, not
// the parameter changes.
void processorFading (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const int blockSize = (int) state.range (0);
    const bool moving = state.range (1) != 0;
    const bool placed = state.range (2) != 0;
    const auto scenario = state.range (2) == 2 ? Scenario::allDynamicKeyed
                          : placed             ? Scenario::allDynamicPlaced
                                               : Scenario::allDynamicLoudness;
    VelmoraRurezazaProcessor p;
    configure (p, scenario);
    prepare (p, blockSize, isKeyed (scenario));
    juce::MidiBuffer midi;

    const int fadeLength = (int) (0.01 * sampleRate);
    const int blocksPerChange = std::max (1, fadeLength / blockSize);
    bool flipped = false;
    int block = 0;

    auto change = [&]
    {
        flipped = !flipped;
        setParam (p, Params::processing, flipped ? (float) Params::mid : (float) Params::stereo);
        setParam (p, Params::bandId (5, Params::bandEnabled), flipped ? 0.0f : 1.0f);
        setParam (p, Params::masterEnabled, flipped ? 0.0f : 1.0f);

        if (placed)
            setParam (p, Params::bandId (3, Params::bandPlacement),
                      flipped ? (float) Params::placeSide : (float) Params::placeMid);

        for (int b = 0; b < Params::numBands && moving; ++b)
        {
            const float low = 20.0f * (float) (b + 1);
            setParam (p, Params::bandId (b, Params::bandFrequency), flipped ? low * 64.0f : low);
            setParam (p, Params::bandId (b, Params::bandGain), flipped ? -20.0f : 20.0f);
            setParam (p, Params::bandId (b, Params::bandQ), flipped ? 0.2f : 4.0f);
        }
    };

    const auto& src = source();
    juce::AudioBuffer<float> work (isKeyed (scenario) ? 4 : 2, blockSize);
    int position = 0;

    for (auto _ : state)
    {
        if (block++ % blocksPerChange == 0)
            change();

        if (position + blockSize > (work.getNumChannels() > 2 ? src.getNumSamples() / 2 : src.getNumSamples()))
            position = 0;

        fill (work, position);

        const auto start = std::chrono::steady_clock::now();
        p.processBlock (work, midi);
        benchmark::DoNotOptimize (work.getReadPointer (0));
        benchmark::ClobberMemory();
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        position += blockSize;
    }

    const double frames = (double) state.iterations() * blockSize;
    state.SetItemsProcessed ((int64_t) frames);
    state.counters["per_frame"] =
        benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
}

void straightforward (benchmark::State& state, Scenario scenario)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const int blockSize = (int) state.range (0);
    VelmoraRurezazaProcessor p; // holds the parameters the model reads
    configure (p, scenario);
    ReferenceModel model (p.apvts, ReferenceModel::libraryMaths());
    model.prepare (sampleRate);

    run (state, blockSize, false, [&] (juce::AudioBuffer<float>& b) { model.process (b); });
}
} // namespace

BENCHMARK_CAPTURE (processor, defaults, Scenario::defaults)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (processor, all12_master, Scenario::allBandsMaster)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (processor, all12_dynamic_master_loudness, Scenario::allDynamicLoudness)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (processor, all12_dynamic_placed_master_loudness, Scenario::allDynamicPlaced)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (processor, all12_dynamic_placed_keyed_master_loudness, Scenario::allDynamicKeyed)
    ->Arg (64)
    ->Arg (512);
BENCHMARK (processorFading)
    ->Name ("processor/all12_dynamic_master_loudness_fading")
    ->ArgNames ({ "block", "moving", "placed" })
    ->ArgsProduct ({ { 64, 512 }, { 0, 1 }, { 0, 1, 2 } })
    ->UseManualTime();

BENCHMARK_CAPTURE (straightforward, defaults, Scenario::defaults)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (straightforward, all12_master, Scenario::allBandsMaster)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (straightforward, all12_dynamic_master_loudness, Scenario::allDynamicLoudness)->Arg (64)->Arg (512);

BENCHMARK_MAIN();
