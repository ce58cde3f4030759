// What sharing spectra costs the process: 64 instances (a full segment) at 48 kHz, each
// with a new 4096-sample run of seeded noise, as the publishing thread finds them every
// 100 ms.
//
//   sharing_publish/64: one publishing pass (64 analyses and publications, with the
//   name check and the claims of the once-a-second pass among them). percent_of_one_core is
//   the CPU time of ten passes per second, the thread's whole work.
//   sharing_others/64: one instance listing the other 63 (this process's, and the segment's
//   64 read and checked), into a list it keeps, as a "Compare with" menu or the masking
//   advice would.
//
// The segment is one of the benchmark's own, removed at the end.
#include "share/SpectrumSharing.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <random>
#include <unistd.h>

namespace
{
constexpr int periodsPerSecond = 10;

double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1e-9;
}

struct SixtyFour
{
    explicit SixtyFour (int count)
    {
        options.segmentName = "/velmora-zadidaro-bench-" + std::to_string ((long) getpid());
        options.runThread = false;
        SpectrumSegment::unlink (options.segmentName);
        sharing = std::make_unique<SpectrumSharing> (options);

        std::mt19937 random (7);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (ch, i, noise (random));

        for (int i = 0; i < count; ++i)
        {
            members.push_back (sharing->join());
            members.back()->prepare (48000.0);
        }
    }

    ~SixtyFour()
    {
        members.clear();
        sharing.reset();
        SpectrumSegment::unlink (options.segmentName);
    }

    void feedAll()
    {
        for (auto& m : members)
            m->pushBlock (block);
    }

    SpectrumSharing::Options options;
    std::unique_ptr<SpectrumSharing> sharing;
    std::vector<std::unique_ptr<SpectrumSharing::Member>> members;
    juce::AudioBuffer<float> block { 2, SpectrumAnalyser::fftSize };
};
} // namespace

static void sharing_publish (benchmark::State& state)
{
    SixtyFour instances ((int) state.range (0));
    double cpuSeconds = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        instances.feedAll(); // the audio threads' part, not the publisher's
        state.ResumeTiming();

        const double before = threadCpuSeconds();
        instances.sharing->publishNow();
        cpuSeconds += threadCpuSeconds() - before;
    }

    // CPU seconds per pass x passes per second x 100 = percent of one core.
    state.counters["percent_of_one_core"] = cpuSeconds / (double) state.iterations() * periodsPerSecond * 100.0;
}

static void sharing_others (benchmark::State& state)
{
    SixtyFour instances ((int) state.range (0));
    instances.feedAll();
    instances.sharing->publishNow();

    std::vector<PeerSpectrum> peers;

    for (auto _ : state)
    {
        instances.members.front()->others (peers);
        benchmark::DoNotOptimize (peers.data());
    }
}

BENCHMARK (sharing_publish)->Arg (64)->Unit (benchmark::kMillisecond);
BENCHMARK (sharing_others)->Arg (64)->Unit (benchmark::kMicrosecond);
