// Drives the processor the way a busy host and a busy user do, for a chosen time, and checks
// every output sample.
//
//   zadidaro_soak [--seconds N] [--seed S]
//
// An audio thread processes blocks of random length (1 to the prepared maximum) with random
// parameter changes between blocks (a third of them at the ends of their ranges) and input
// that now and then holds NaN, infinity or +-FLT_MAX. Meanwhile this program's main thread
// plays the message thread: it loads saved states, stores and recalls A/B snapshots through
// the editor, asks the editor for spectrum outlines, checks state round trips, and
// re-prepares the processor at 44.1 to 192 kHz, sometimes switching between mono and stereo
// (pausing the audio thread first, as a host does: prepareToPlay never overlaps a block).
//
// Fails (exit status 1, printing the seed) when an output sample is not finite, is
// subnormal, or, with the master chain on and bypass off, exceeds the ceiling's clip level;
// or when a saved state restored into a fresh processor saves differently. Block cost
// relative to the block's duration is reported, never judged.
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr int maxChannels = 2;
constexpr int largestBlock = 4096;
const double sampleRates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
const int maximumBlockSizes[] = { 32, 64, 256, 512, 1024, 2048, largestBlock };

struct Options
{
    double seconds = 30.0;
    std::uint32_t seed = 20261213;
};

bool parse (int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const bool hasValue = i + 1 < argc;

        if (std::strcmp (argv[i], "--seconds") == 0 && hasValue)
            options.seconds = std::atof (argv[++i]);
        else if (std::strcmp (argv[i], "--seed") == 0 && hasValue)
            options.seed = (std::uint32_t) std::strtoul (argv[++i], nullptr, 10);
        else
            return false;
    }

    return options.seconds > 0.0;
}

// Block cost as a fraction of the block's duration, in logarithmic bins from 1e-5 to 1e3
// (about 0.7 % wide), so that percentiles need no storage per block.
class CostHistogram
{
public:
    void add (double ratio) noexcept
    {
        const double position = (std::log10 (std::max (ratio, 1.0e-5)) + 5.0) * binsPerDecade;
        counts[(size_t) std::clamp ((int) position, 0, numBins - 1)]++;
        ++total;

        if (ratio > worst)
            worst = ratio;
    }

    // Upper edge of the bin holding the given fraction of all blocks.
    double percentile (double fraction) const noexcept
    {
        const auto wanted = (std::uint64_t) std::ceil (fraction * (double) total);
        std::uint64_t seen = 0;

        for (int b = 0; b < numBins; ++b)
        {
            seen += counts[(size_t) b];

            if (seen >= wanted && seen > 0)
                return std::pow (10.0, (b + 1) / (double) binsPerDecade - 5.0);
        }

        return worst;
    }

    double worst = 0.0;
    std::uint64_t total = 0;

private:
    static constexpr int binsPerDecade = 333;
    static constexpr int numBins = 8 * binsPerDecade;
    std::array<std::uint64_t, numBins> counts {};
};

// What the audio thread found, written only by it and read after it has finished.
struct AudioReport
{
    std::uint64_t blocks = 0, samples = 0, boundChecks = 0, bursts = 0, parameterChanges = 0;
    double audioSeconds = 0.0;
    CostHistogram cost, costOfLongBlocks; // all blocks; blocks of 256 frames or more
    char failure[512] {};
};

class Soak
{
public:
    explicit Soak (const Options& o)
        : options (o)
        , messageRandom (o.seed ^ 0x5eedu)
    {
        bypassValue = processor.apvts.getRawParameterValue (Params::bypass);
        prepare (48000.0, 512);
    }

    int run()
    {
        std::printf ("soak: %.0f s, seed %" PRIu32 "\n", options.seconds, options.seed);
        buildSavedStates();

        const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration> (
                                                 std::chrono::duration<double> (options.seconds));
        std::thread audio ([this, deadline] { audioThread (deadline); });
        messageThread (deadline);
        audio.join();

        return finish();
    }

private:
    using clock = std::chrono::steady_clock;

    //==========================================================================================
    // The audio thread: blocks, automation, bursts and the checks on every output sample.
    void audioThread (clock::time_point deadline)
    {
        std::mt19937 random (options.seed);
        std::vector<float> storage ((size_t) maxChannels * largestBlock);
        std::array<float*, maxChannels> channels { storage.data(), storage.data() + largestBlock };
        juce::MidiBuffer midi;
        std::uint64_t noiseState = options.seed | 1u;

        while (!failed.load() && clock::now() < deadline)
        {
            parkWhileThePlayerIsStopped();

            const int maximum = preparedBlockSize.load (std::memory_order_acquire);
            const double rate = processor.getSampleRate();
            const int n = std::uniform_int_distribution<int> (1, maximum) (random);
            const int numChannels = processor.getTotalNumInputChannels();

            if (random() % 4 == 0)
                changeParameters (random);

            fillInput (random, noiseState, channels, numChannels, n);
            juce::AudioBuffer<float> block (channels.data(), numChannels, n);

            const auto generationBefore = stateGeneration.load (std::memory_order_acquire);
            const auto start = clock::now();
            processor.processBlock (block, midi);
            const auto elapsed = std::chrono::duration<double> (clock::now() - start).count();
            const bool bypassed = bypassValue->load() > 0.5f;
            const auto generationAfter = stateGeneration.load (std::memory_order_acquire);

            report.cost.add (elapsed * rate / n);

            if (n >= 256)
                report.costOfLongBlocks.add (elapsed * rate / n);

            ++report.blocks;
            report.samples += (std::uint64_t) n;
            report.audioSeconds += n / rate;

            // The ceiling is checked only when no state load or recall overlapped the block
            // (the bypass switch was read before the second look at the generation), so that
            // the settings it used are known for certain.
            const bool settled = generationBefore == generationAfter && generationBefore % 2 == 0;
            checkOutput (block, settled && !bypassed && !processor.blockWasCrossfaded());
        }

        audioFinished.store (true);
    }

    void parkWhileThePlayerIsStopped()
    {
        if (!stopRequested.load (std::memory_order_acquire))
            return;

        parked.store (true, std::memory_order_release);

        while (stopRequested.load (std::memory_order_acquire))
            std::this_thread::yield();

        parked.store (false, std::memory_order_release);
    }

    void changeParameters (std::mt19937& random)
    {
        const auto& parameters = processor.getParameters();
        const int count = random() % 8 == 0 ? parameters.size() : 1 + (int) (random() % 6);

        for (int k = 0; k < count; ++k)
        {
            auto* parameter = parameters[(int) (random() % (unsigned) parameters.size())];
            const auto pick = random() % 6;
            const float value = pick == 0 ? 0.0f : (pick == 1 ? 1.0f : (float) (random() % 100001) / 100000.0f);
            parameter->setValueNotifyingHost (value);
        }

        report.parameterChanges += (std::uint64_t) count;
    }

    void fillInput (std::mt19937& random, std::uint64_t& noiseState, std::array<float*, maxChannels>& channels,
                    int numChannels, int n)
    {
        const auto kind = random() % 10;
        const float level = kind == 0 ? 0.0f : (kind == 1 ? 4.0f : std::pow (10.0f, -(float) (random() % 60) / 10.0f));

        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < n; ++i)
            {
                noiseState = noiseState * 6364136223846793005ull + 1442695040888963407ull;
                const float unit = (float) (noiseState >> 40) / (float) (1u << 24) * 2.0f - 1.0f;
                channels[(size_t) ch][i] = level * unit;
            }

        if (random() % 50 != 0)
            return;

        // A burst: a run of one hostile value, or hostile values scattered through the block.
        static const float hostile[] = { std::numeric_limits<float>::quiet_NaN(),
                                         std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(), FLT_MAX, -FLT_MAX };
        const float value = hostile[random() % 5];
        const int first = (int) (random() % (unsigned) n);
        const int length = 1 + (int) (random() % (unsigned) (n - first));
        const bool scattered = random() % 2 == 0;

        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = first; i < first + length; ++i)
                if (!scattered || random() % 7 == 0)
                    channels[(size_t) ch][i] = scattered ? hostile[random() % 5] : value;

        ++report.bursts;
    }

    // `processedForCertain`: the block was known to run the equaliser and the master chain
    // (not bypassed, and no bypass or master crossfade mixed in the unlimited signal), so
    // the chain's settings are the ones it used.
    void checkOutput (const juce::AudioBuffer<float>& block, bool processedForCertain)
    {
        const auto& master = processor.masteringChain.getSettings();
        const bool bounded = processedForCertain && master.masterEnabled;
        // The clipper maps x to c tanh (x / c) with |tanh| <= 1, so c itself is the bound.
        const float clipLevel = juce::Decibels::decibelsToGain (master.ceiling);

        for (int ch = 0; ch < block.getNumChannels(); ++ch)
        {
            const float* x = block.getReadPointer (ch);

            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                const float v = x[i];
                const char* fault = nullptr;

                if (!std::isfinite (v))
                    fault = "non-finite output";
                else if (v != 0.0f && std::abs (v) < FLT_MIN)
                    fault = "subnormal output";
                else if (bounded && std::abs (v) > clipLevel)
                    fault = "output above the ceiling";

                if (fault != nullptr)
                {
                    std::snprintf (report.failure, sizeof (report.failure),
                                   "%s: %g at block %" PRIu64 ", channel %d, sample %d of %d, %.0f Hz, ceiling %g",
                                   fault, (double) v, report.blocks, ch, i, block.getNumSamples(),
                                   processor.getSampleRate(), (double) clipLevel);
                    failed.store (true);
                    return;
                }
            }
        }

        if (bounded)
            ++report.boundChecks;
    }

    //==========================================================================================
    // The message thread: what a user, the editor and the host do while audio runs.
    void messageThread (clock::time_point deadline)
    {
        VelmoraRurezazaEditor editor (processor);
        auto lastRoundTrip = clock::now();

        while (!failed.load() && !audioFinished.load() && clock::now() < deadline)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (1 + messageRandom() % 10));

            switch (messageRandom() % 8)
            {
                case 0:
                case 1:
                    changeState ([&] { loadSavedState(); });
                    break;
                case 2:
                    changeState ([&]
                                 { (messageRandom() % 2 == 0 ? editor.storeAButton : editor.storeBButton).onClick(); });
                    ++stores;
                    break;
                case 3:
                    changeState (
                        [&] { (messageRandom() % 2 == 0 ? editor.recallAButton : editor.recallBButton).onClick(); });
                    ++recalls;
                    break;
                case 4:
                    if (messageRandom() % 8 == 0)
                        reprepare();
                    break;
                default:
                    editor.timerCallback();
                    ++outlines;
                    break;
            }

            if (clock::now() - lastRoundTrip > std::chrono::milliseconds (500))
            {
                changeState ([&] { checkRoundTrip(); });
                lastRoundTrip = clock::now();
            }
        }
    }

    // Brackets anything that may write parameters from this thread, so that the audio thread
    // knows which blocks it may have overlapped (odd generation: a change is under way).
    // Saving counts too: the parameter tree's copyState writes values that the tree had not
    // yet taken back into the parameters.
    template <typename Change>
    void changeState (Change&& change)
    {
        stateGeneration.fetch_add (1, std::memory_order_acq_rel);
        change();
        stateGeneration.fetch_add (1, std::memory_order_acq_rel);
    }

    void loadSavedState()
    {
        const auto& state = savedStates[messageRandom() % savedStates.size()];
        processor.setStateInformation (state.getData(), (int) state.getSize());
        ++stateLoads;
    }

    void buildSavedStates()
    {
        std::mt19937 random (options.seed ^ 0x57a7eu);

        for (int k = 0; k < 8; ++k)
        {
            VelmoraRurezazaProcessor source;

            for (auto* parameter : source.getParameters())
            {
                const auto pick = random() % 4;
                parameter->setValueNotifyingHost (pick == 0 ? 0.0f
                                                            : (pick == 1 ? 1.0f : (float) (random() % 1001) / 1000.0f));
            }

            source.getStateInformation (savedStates.emplace_back());
        }
    }

    // The host stops the audio, prepares at a new rate and maximum block size, and restarts.
    void reprepare()
    {
        stopRequested.store (true, std::memory_order_release);

        while (!parked.load (std::memory_order_acquire) && !audioFinished.load())
            std::this_thread::yield();

        if (!audioFinished.load())
        {
            // Now and then the host also switches between mono and stereo, as it may only
            // while stopped.
            if (messageRandom() % 4 == 0)
            {
                const auto set = processor.getTotalNumInputChannels() == 2 ? juce::AudioChannelSet::mono()
                                                                           : juce::AudioChannelSet::stereo();
                processor.setBusesLayout ({ { set, juce::AudioChannelSet::disabled() }, { set } });
                ++layoutChanges;
            }

            const double rate = sampleRates[messageRandom() % std::size (sampleRates)];
            prepare (rate, maximumBlockSizes[messageRandom() % std::size (maximumBlockSizes)]);
        }

        stopRequested.store (false, std::memory_order_release);
        ++preparations;
    }

    void prepare (double rate, int maximumBlockSize)
    {
        processor.setRateAndBufferSizeDetails (rate, maximumBlockSize);
        processor.prepareToPlay (rate, maximumBlockSize);
        preparedBlockSize.store (maximumBlockSize, std::memory_order_release);
    }

    // Save, restore into a fresh processor, save again: the two blocks must be identical.
    void checkRoundTrip()
    {
        juce::MemoryBlock first, second;
        processor.getStateInformation (first);

        VelmoraRurezazaProcessor fresh;
        fresh.setStateInformation (first.getData(), (int) first.getSize());
        fresh.getStateInformation (second);
        ++roundTrips;

        if (first != second && roundTripFailure.isEmpty())
            roundTripFailure = "state round trip changed the saved block: " + describeDifference (first, second);
    }

    static juce::String describeDifference (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
    {
        const auto xa = juce::AudioProcessor::getXmlFromBinary (a.getData(), (int) a.getSize());
        const auto xb = juce::AudioProcessor::getXmlFromBinary (b.getData(), (int) b.getSize());

        if (xa == nullptr || xb == nullptr)
            return "a block does not parse";

        for (auto* child : xa->getChildIterator())
        {
            const auto id = child->getStringAttribute ("id");
            auto* other = xb->getChildByAttribute ("id", id);
            const auto before = child->getStringAttribute ("value");

            if (other == nullptr || other->getStringAttribute ("value") != before)
                return id + " saved as " + before + ", then as " +
                       (other != nullptr ? other->getStringAttribute ("value") : juce::String ("nothing"));
        }

        return "same values, different text:\n" + xa->toString() + "\n" + xb->toString();
    }

    int finish()
    {
        std::printf ("blocks %" PRIu64 ", samples %" PRIu64 " (about %.0f s of audio), parameter changes %" PRIu64
                     ", input bursts %" PRIu64 "\n",
                     report.blocks, report.samples, report.audioSeconds, report.parameterChanges, report.bursts);
        std::printf ("state loads %d, A/B stores %d, recalls %d, preparations %d (%d with a mono/stereo change), "
                     "outlines %d, round trips %d, blocks checked against the ceiling %" PRIu64 "\n",
                     stateLoads, stores, recalls, preparations, layoutChanges, outlines, roundTrips,
                     report.boundChecks);
        std::printf ("block cost / block duration: worst %.4f, 99.99th percentile %.4f; blocks of 256 frames or "
                     "more: worst %.4f, 99.99th percentile %.4f\n",
                     report.cost.worst, report.cost.percentile (0.9999), report.costOfLongBlocks.worst,
                     report.costOfLongBlocks.percentile (0.9999));

        bool ok = true;

        if (failed.load())
        {
            std::printf ("FAILED: %s\n", report.failure);
            ok = false;
        }

        if (roundTripFailure.isNotEmpty())
        {
            std::printf ("FAILED: %s\n", roundTripFailure.toRawUTF8());
            ok = false;
        }

        if (report.blocks == 0 || roundTrips == 0)
        {
            std::printf ("FAILED: the run was too short to check anything\n");
            ok = false;
        }

        if (!ok)
            std::printf ("rerun with: --seed %" PRIu32 " --seconds %.0f\n", options.seed, options.seconds);

        return ok ? 0 : 1;
    }

    const Options options;
    VelmoraRurezazaProcessor processor;
    std::atomic<float>* bypassValue = nullptr;

    std::atomic<int> preparedBlockSize { 0 };
    std::atomic<bool> stopRequested { false }, parked { false }, audioFinished { false }, failed { false };
    std::atomic<std::uint64_t> stateGeneration { 0 };
    AudioReport report;

    std::mt19937 messageRandom;
    std::vector<juce::MemoryBlock> savedStates;
    int stateLoads = 0, stores = 0, recalls = 0, preparations = 0, layoutChanges = 0, outlines = 0, roundTrips = 0;
    juce::String roundTripFailure;
};
} // namespace

int main (int argc, char** argv)
{
    Options options;

    if (!parse (argc, argv, options))
    {
        std::fprintf (stderr, "usage: %s [--seconds N] [--seed S]\n", argv[0]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    return Soak (options).run();
}
