// The audio thread never waits: zero heap allocations inside processBlock after the first
// block, in every mode; non-finite input cannot poison the state; fuzzed parameters never
// produce NaN, infinity or subnormal output.
#include "plugin/PluginProcessor.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <thread>

// ---------------------------------------------------------------------------------------

namespace
{
// Storing each pointer here keeps the compiler from removing an allocation whose memory
// is never used.
void* volatile keptPointer = nullptr;

template <typename T>
T* keep (T* p)
{
    keptPointer = p;
    return p;
}

struct alignas (64) Aligned64
{
    float values[16];
};
} // namespace

// The counter must see every way of reaching the heap, in plain and sanitizer builds alike,
// or the zeros below would prove nothing.
TEST (RealtimeSafety, AllocationCounterSeesEveryKindOfAllocation)
{
    struct Case
    {
        const char* name;
        std::function<void()> allocate;
    };
    const Case cases[] = {
        { "new", [] { delete keep (new int (3)); } },
        { "new[]", [] { delete[] keep (new float[16]); } },
        { "aligned new", [] { delete keep (new Aligned64); } },
        { "nothrow new", [] { delete keep (new (std::nothrow) int (4)); } },
        { "malloc", [] { std::free (keep (std::malloc (16))); } },
        { "calloc", [] { std::free (keep (std::calloc (4, 16))); } },
        { "realloc", [] { std::free (keep (std::realloc (nullptr, 32))); } },
        { "juce::HeapBlock",
          []
          {
              juce::HeapBlock<float> block (64, true);
              keep (block.get());
          } },
        { "juce::String",
          []
          {
              const auto text = juce::String ("counted ") + juce::String (42);
              keep (text.getCharPointer().getAddress());
          } },
    };

    SCOPED_TRACE (AllocationCounter::method());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AllocationCounter::Scope counting;
        c.allocate();
        EXPECT_GE (counting.allocations(), 1);
    }

    // Allocations made by another thread while a scope is open here are not counted here.
    std::atomic<int> stage { 0 };
    std::thread other (
        [&]
        {
            while (stage.load() != 1)
                std::this_thread::yield();
            std::free (keep (std::malloc (16)));
            stage.store (2);
        });
    {
        AllocationCounter::Scope counting;
        stage.store (1);
        while (stage.load() != 2)
            std::this_thread::yield();
        EXPECT_EQ (counting.allocations(), 0);
    }
    other.join();
}

using namespace signals;

namespace
{
struct Mode
{
    const char* name;
    int channels;
    std::function<void (VelmoraRurezazaProcessor&)> configure;
};

void everyBandOn (VelmoraRurezazaProcessor& p, bool dynamic)
{
    for (int b = 0; b < Params::numBands; ++b)
    {
        setBand (p, b, Params::bandEnabled, 1.0f);
        setBand (p, b, Params::bandType, (float) (b % Params::numBandTypes));
        setBand (p, b, Params::bandGain, b % 2 == 0 ? 6.0f : -4.0f);
        setBand (p, b, Params::bandDynamic, dynamic ? 1.0f : 0.0f);
        setBand (p, b, Params::bandThreshold, -40.0f);
    }
}

std::vector<Mode> modes()
{
    return {
        { "defaults, stereo", 2, [] (auto&) {} },
        { "defaults, mono", 1, [] (auto&) {} },
        { "Mid", 2, [] (auto& p) { setParam (p, Params::processing, (float) Params::mid); } },
        { "Side", 2, [] (auto& p) { setParam (p, Params::processing, (float) Params::side); } },
        { "bypass with loudness match", 2,
          [] (auto& p)
          {
              setParam (p, Params::bypass, 1.0f);
              setParam (p, Params::loudnessMatch, 1.0f);
          } },
        { "every band type", 2, [] (auto& p) { everyBandOn (p, false); } },
        { "every band dynamic, master on, loudness match", 2,
          [] (auto& p)
          {
              everyBandOn (p, true);
              setParam (p, Params::loudnessMatch, 1.0f);
          } },
        { "every band dynamic, mono, Side", 1,
          [] (auto& p)
          {
              everyBandOn (p, true);
              setParam (p, Params::processing, 2.0f);
          } },
        { "master chain off", 2,
          [] (auto& p)
          {
              everyBandOn (p, true);
              setParam (p, Params::masterEnabled, 0.0f);
          } },
        { "everything off", 2, [] (auto& p) { neutralise (p); } },
    };
}
} // namespace

TEST (RealtimeSafety, ProcessBlockNeverAllocates)
{
    const int blockSizes[] = { 512, 64, 1, 0, 1024, 333, 0, 4096, 7 };

    for (const auto& mode : modes())
    {
        SCOPED_TRACE (mode.name);
        VelmoraRurezazaProcessor p;
        if (mode.channels == 1)
            p.setBusesLayout ({ { juce::AudioChannelSet::mono(), juce::AudioChannelSet::disabled() },
                                { juce::AudioChannelSet::mono() } });
        mode.configure (p);
        signals::prepare (p, 48000.0, 512);

        auto source = noise (mode.channels, 4096, 0.8f, 12);
        juce::AudioBuffer<float> block (mode.channels, 4096);
        juce::MidiBuffer midi;

        block.makeCopyOf (source, true);
        p.processBlock (block, midi); // the first block may allocate (it does not)

        long counted = 0;
        for (int round = 0; round < 3; ++round)
            for (int n : blockSizes)
            {
                // A parameter change between blocks, made outside the counted region.
                setParam (p, Params::input, round == 1 ? 3.0f : 0.0f);
                juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), mode.channels, 0, n);
                for (int ch = 0; ch < mode.channels; ++ch)
                    juce::FloatVectorOperations::copy (view.getWritePointer (ch), source.getReadPointer (ch), n);
                if (round == 2 && n == 64)
                    view.setSample (0, 10, std::numeric_limits<float>::quiet_NaN()); // the repair path too

                AllocationCounter::Scope counting;
                p.processBlock (view, midi);
                counted += counting.allocations();
            }

        EXPECT_EQ (counted, 0);
    }
}

// Listening switched at random by another thread (as the editor does) while blocks of every
// size are processed: the audio thread reads the choice from one lock-free atomic per block
// (SignalChain::listenTo) and allocates nothing, through fades from band to band, placed
// bands and bands that follow the key.
TEST (RealtimeSafety, ListeningSwitchedFromAnotherThreadAllocatesNothing)
{
    VelmoraRurezazaProcessor p;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses = { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo() };
    layout.outputBuses = { juce::AudioChannelSet::stereo() };
    ASSERT_TRUE (p.setBusesLayout (layout));
    everyBandOn (p, true);
    setParam (p, Params::loudnessMatch, 1.0f);

    for (int b = 0; b < Params::numBands; b += 2)
    {
        setParam (p, Params::bandId (b, Params::bandPlacement), (float) (b / 2 % Params::numPlacements));
        setParam (p, Params::bandId (b + 1, Params::bandSidechain), 1.0f);
    }

    signals::prepare (p, 48000.0, 512);

    const int blockSizes[] = { 512, 64, 1, 0, 1024, 333, 7, 4096, 31 };
    auto source = noise (4, 4096, 0.5f, 21);
    juce::AudioBuffer<float> block (4, 4096);
    juce::MidiBuffer midi;
    block.makeCopyOf (source, true);
    p.processBlock (block, midi);

    std::atomic<bool> running { true };
    std::atomic<int> switches { 0 };
    std::thread editor (
        [&]
        {
            std::mt19937 rng (9);
            std::uniform_int_distribution<int> band (-1, Params::numBands - 1);

            while (running.load())
            {
                p.listenTo (band (rng));
                ++switches;
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });

    long counted = 0;

    for (int round = 0; round < 40; ++round)
        for (int n : blockSizes)
        {
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 4, 0, n);
            for (int ch = 0; ch < 4; ++ch)
                juce::FloatVectorOperations::copy (view.getWritePointer (ch), source.getReadPointer (ch), n);

            AllocationCounter::Scope counting;
            p.processBlock (view, midi);
            counted += counting.allocations();
        }

    running.store (false);
    editor.join();
    EXPECT_EQ (counted, 0);
    EXPECT_GT (switches.load(), 10);
}

// ---------------------------------------------------------------------------------------

namespace
{
bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (!std::isfinite (b.getSample (ch, i)))
                return false;
    return true;
}
} // namespace

TEST (RealtimeSafety, OneNonFiniteSampleDoesNotSilenceTheProcessor)
{
    // A huge finite sample is signal, not a fault: the filters ring from it for a while
    // (as any IIR filter would), so only finiteness is required there.
    struct Case
    {
        const char* name;
        float bad;
        bool bypass;
        bool levelReturns;
    };
    const Case cases[] = {
        { "NaN", std::numeric_limits<float>::quiet_NaN(), false, true },
        { "+infinity", std::numeric_limits<float>::infinity(), false, true },
        { "-infinity", -std::numeric_limits<float>::infinity(), false, true },
        { "NaN while bypassed", std::numeric_limits<float>::quiet_NaN(), true, true },
        { "huge finite value", 1.0e30f, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VelmoraRurezazaProcessor p;
        everyBandOn (p, true);
        setParam (p, Params::loudnessMatch, 1.0f);
        signals::prepare (p, 48000.0, 512);

        auto warm = noise (2, 48000, 0.3f, 1);
        renderInBlocks (warm, 512, [&] (auto& view) { signals::process (p, view); });
        const double levelBefore = rms (warm, 0, 48000 - 512, 512);

        setParam (p, Params::bypass, c.bypass ? 1.0f : 0.0f);
        auto bad = noise (2, 512, 0.3f, 2);
        bad.setSample (0, 100, c.bad);
        signals::process (p, bad);
        EXPECT_TRUE (allFinite (bad)); // the poisoned block itself comes out finite
        setParam (p, Params::bypass, 0.0f);

        for (int k = 0; k < 20; ++k)
        {
            auto next = noise (2, 512, 0.3f, (std::uint32_t) (3 + k));
            signals::process (p, next);
            ASSERT_TRUE (allFinite (next)) << "block " << k;
            if (k == 1 && c.levelReturns)
            {
                // Sound at about the level before, not silence (once the first block has
                // faded back in from bypass).
                EXPECT_GT (rms (next, 0), 0.1 * levelBefore);
                EXPECT_LT (rms (next, 0), 10.0 * levelBefore);
            }
        }

        EXPECT_TRUE (std::isfinite (p.loudnessMatch.loudnessOffsetDb));
        EXPECT_TRUE (std::isfinite (p.loudnessMatch.inputMeanSquare));
        for (int b = 0; b < Params::numBands; ++b)
            EXPECT_TRUE (std::isfinite (p.eqEngine.getEnvelope (b)));
    }
}

// Random and extreme parameter values at 44.1, 48 and 96 kHz with blocks of 64 to 1024
// frames: every output sample is a normal float or zero.
TEST (RealtimeSafety, FuzzedParametersGiveFiniteNormalOutput)
{
    std::mt19937 rng (4242);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    long samplesChecked = 0;

    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int session = 0; session < 8; ++session)
        {
            VelmoraRurezazaProcessor p;
            signals::prepare (p, rate, 1024);
            auto& params = p.getParameters();

            auto randomise = [&] (int count)
            {
                for (int k = 0; k < count; ++k)
                {
                    auto* param = params[std::uniform_int_distribution<int> (0, params.size() - 1) (rng)];
                    const float r = unit (rng);
                    // A third of the values at the ends of their ranges.
                    param->setValueNotifyingHost (r < 0.17f ? 0.0f : (r < 0.33f ? 1.0f : unit (rng)));
                }
            };
            randomise (200);

            for (int block = 0; block < 60; ++block)
            {
                const int n = std::uniform_int_distribution<int> (64, 1024) (rng);
                const float level = block % 10 == 9 ? 0.0f : std::pow (10.0f, -3.0f * unit (rng));
                auto b = noise (2, n, level, (std::uint32_t) (session * 1000 + block));
                signals::process (p, b);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                    {
                        const float x = b.getSample (ch, i);
                        ASSERT_TRUE (std::isfinite (x)) << rate << " Hz, session " << session << ", block " << block;
                        ASSERT_NE (std::fpclassify (x), FP_SUBNORMAL) << rate << " Hz, session " << session;
                    }

                samplesChecked += 2 * n;
                randomise (5);
            }
        }

    EXPECT_GT (samplesChecked, 1000000);
}

// ---------------------------------------------------------------------------------------
// A host can store NaN in a parameter, and a raw write can store infinity. Neither may
// reach the signal path: the processor goes on with the parameter's last finite value, or
// its default before there was one, bit for bit.
namespace
{
std::atomic<float>& rawValue (VelmoraRurezazaProcessor& p, juce::AudioProcessorParameter* param)
{
    return *p.apvts.getRawParameterValue (dynamic_cast<juce::RangedAudioParameter*> (param)->paramID);
}

bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) !=
            0)
            return false;
    return true;
}

const float nonFinite[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity() };
} // namespace

TEST (RealtimeSafety, NonFiniteParametersBeforeAnyFiniteValueGiveTheDefaults)
{
    for (float bad : nonFinite)
    {
        SCOPED_TRACE (bad);
        VelmoraRurezazaProcessor poisoned, clean;

        for (auto* param : poisoned.getParameters())
            rawValue (poisoned, param).store (bad);

        signals::prepare (poisoned, 48000.0, 512);
        signals::prepare (clean, 48000.0, 512);

        auto a = noise (2, 8192, 0.3f, 8);
        auto b = a;
        renderInBlocks (a, 512, [&] (auto& view) { signals::process (poisoned, view); });
        renderInBlocks (b, 512, [&] (auto& view) { signals::process (clean, view); });
        EXPECT_TRUE (identical (a, b));
        EXPECT_TRUE (allFinite (a));
    }
}

TEST (RealtimeSafety, NonFiniteParameterKeepsTheLastFiniteValue)
{
    // Every stage in use, so that every parameter reaches the output.
    VelmoraRurezazaProcessor poisoned, clean;
    std::mt19937 rng (77);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    auto& params = poisoned.getParameters();

    for (int i = 0; i < params.size(); ++i)
    {
        const float value = unit (rng);
        poisoned.getParameters()[i]->setValueNotifyingHost (value);
        clean.getParameters()[i]->setValueNotifyingHost (value);
    }

    for (auto* p : { &poisoned, &clean })
    {
        everyBandOn (*p, true);
        setParam (*p, Params::bypass, 0.0f);
        setParam (*p, Params::masterEnabled, 1.0f);
        setParam (*p, Params::loudnessMatch, 1.0f);
        signals::prepare (*p, 48000.0, 256);
    }

    std::uint32_t seed = 100;
    for (int i = 0; i < params.size(); ++i)
        for (float bad : nonFinite)
        {
            auto& raw = rawValue (poisoned, params[i]);
            const float finiteValue = raw.load();
            raw.store (bad);

            auto a = noise (2, 256, 0.3f, seed++);
            auto b = a;
            signals::process (poisoned, a);
            signals::process (clean, b);
            raw.store (finiteValue);

            ASSERT_TRUE (identical (a, b)) << params[i]->getName (100) << " = " << bad;
        }
}
