// Instances that see each other: in one process, across processes, at the segment's
// capacity, and without waiting on the audio thread.
#include "share/SpectrumSharing.h"
#include "ShareTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace
{
SpectrumSharing::Options manualOptions (const std::string& segment)
{
    SpectrumSharing::Options o;
    o.segmentName = segment;
    o.runThread = false;
    return o;
}

const PeerSpectrum* find (const std::vector<PeerSpectrum>& peers, const std::string& name)
{
    for (auto& p : peers)
        if (p.name == name)
            return &p;
    return nullptr;
}

void feed (SpectrumSharing::Member& m, double hz, int samples = SpectrumAnalyser::fftSize)
{
    int phase = 0;
    m.pushBlock (sineBlock (hz, 48000.0, samples, phase));
}

// The bin of `hz` at 48 kHz.
int binOf (double hz)
{
    return (int) std::lround (hz * SpectrumAnalyser::fftSize / 48000.0);
}
} // namespace

TEST (SpectrumSharing, TwoInstancesInOneProcessSeeEachOtherOnce)
{
    ScratchSegment scratch ("pair");
    SpectrumSharing sharing (manualOptions (scratch.name));
    ASSERT_EQ (sharing.segmentProblem(), "");

    auto a = sharing.join();
    auto b = sharing.join();
    EXPECT_EQ (a->name(), ZADIDARO_PRODUCT_NAME " 1");
    EXPECT_EQ (b->name(), ZADIDARO_PRODUCT_NAME " 2");

    a->prepare (48000.0);
    b->prepare (48000.0);
    b->setName ("Lead vocal");
    feed (*a, 1000.0);
    feed (*b, 3000.0);
    sharing.publishNow();
    EXPECT_TRUE (a->isPublishing());
    EXPECT_TRUE (b->isPublishing());

    // Each lists the other once, although both are also in the segment.
    const auto seenByA = a->others();
    ASSERT_EQ (seenByA.size(), 1u);
    EXPECT_EQ (seenByA[0].name, "Lead vocal");
    EXPECT_EQ (seenByA[0].sampleRate, 48000.0);
    EXPECT_NEAR (loudestBin (seenByA[0].magnitudes), binOf (3000.0), 1);

    const auto seenByB = b->others();
    ASSERT_EQ (seenByB.size(), 1u);
    EXPECT_EQ (seenByB[0].name, ZADIDARO_PRODUCT_NAME " 1");
    EXPECT_NEAR (loudestBin (seenByB[0].magnitudes), binOf (1000.0), 1);

    // A third registry on the segment stands for another process: it sees both, from the
    // segment, with what they published.
    SpectrumSharing elsewhere (manualOptions (scratch.name));
    auto c = elsewhere.join();
    EXPECT_EQ (c->name(), ZADIDARO_PRODUCT_NAME " 2"); // "2" was given up for "Lead vocal"
    const auto seenByC = c->others();
    ASSERT_EQ (seenByC.size(), 2u);
    ASSERT_NE (find (seenByC, "Lead vocal"), nullptr);
    EXPECT_FALSE (find (seenByC, "Lead vocal")->inThisProcess);
    EXPECT_NEAR (loudestBin (find (seenByC, "Lead vocal")->magnitudes), binOf (3000.0), 1);

    // The refilling form gives the same list, whatever the list held before.
    std::vector<PeerSpectrum> kept (5);
    kept[0].inThisProcess = true;
    c->others (kept);
    ASSERT_EQ (kept.size(), seenByC.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
    {
        EXPECT_EQ (kept[i].name, seenByC[i].name);
        EXPECT_EQ (kept[i].inThisProcess, seenByC[i].inThisProcess);
        EXPECT_EQ (kept[i].magnitudes, seenByC[i].magnitudes);
    }

    // A name that cannot be shown goes back to a default one; a removed instance is gone.
    b->setName ("bad\nname");
    EXPECT_EQ (b->name(), ZADIDARO_PRODUCT_NAME " 2");
    a.reset();
    EXPECT_TRUE (b->others().empty()); // (c, never published, is not in the segment)
    EXPECT_EQ (find (c->others(), ZADIDARO_PRODUCT_NAME " 1"), nullptr);
}

// Two registries (two processes, or the VST3 and the LV2 plug-in in one host) that start
// together both see "1" free; once both publish, the later slot picks again.
TEST (SpectrumSharing, InstancesStartedTogetherEndUpWithDifferentNames)
{
    ScratchSegment scratch ("together");
    SpectrumSharing one (manualOptions (scratch.name));
    SpectrumSharing two (manualOptions (scratch.name));
    auto a = one.join();
    auto b = two.join();
    ASSERT_EQ (a->name(), ZADIDARO_PRODUCT_NAME " 1");
    ASSERT_EQ (b->name(), ZADIDARO_PRODUCT_NAME " 1");

    one.publishNow();
    two.publishNow();
    EXPECT_EQ (a->name(), ZADIDARO_PRODUCT_NAME " 1");
    EXPECT_EQ (b->name(), ZADIDARO_PRODUCT_NAME " 2");
}

TEST (SpectrumSharing, OutputThatStopsReadsAsSilence)
{
    ScratchSegment scratch ("silence");
    SpectrumSharing sharing (manualOptions (scratch.name));
    auto a = sharing.join();
    auto b = sharing.join();
    a->prepare (48000.0);
    feed (*a, 1000.0);
    sharing.publishNow();
    ASSERT_GT (b->others().at (0).magnitudes[(size_t) binOf (1000.0)], 0.01f);

    std::this_thread::sleep_for (std::chrono::milliseconds (SpectrumSharing::silentAfterMs + 100));
    sharing.publishNow();
    const auto peers = b->others();
    const auto& silent = peers.at (0).magnitudes;
    EXPECT_TRUE (std::all_of (silent.begin(), silent.end(), [] (float v) { return v == 0.0f; }));
}

TEST (SpectrumSharing, TheSixtyFifthInstanceWorksUnpublishedUntilASlotFrees)
{
    ScratchSegment scratch ("capacity");
    SpectrumSharing sharing (manualOptions (scratch.name));
    std::vector<std::unique_ptr<SpectrumSharing::Member>> members;

    for (std::uint32_t i = 0; i <= SegmentLayout::slotCount; ++i)
    {
        members.push_back (sharing.join());
        members.back()->prepare (48000.0);
    }

    sharing.publishNow();
    auto& last = *members.back();

    for (std::uint32_t i = 0; i < SegmentLayout::slotCount; ++i)
        EXPECT_TRUE (members[i]->isPublishing()) << i;

    EXPECT_FALSE (last.isPublishing());
    EXPECT_EQ (last.name(), ZADIDARO_PRODUCT_NAME " 65");

    // It still takes its output and sees everyone; this process sees it too.
    feed (last, 500.0);
    sharing.publishNow();
    EXPECT_EQ (last.others().size(), (std::size_t) SegmentLayout::slotCount);
    const auto seenByFirst = members[0]->others();
    ASSERT_NE (find (seenByFirst, ZADIDARO_PRODUCT_NAME " 65"), nullptr);
    EXPECT_NEAR (loudestBin (find (seenByFirst, ZADIDARO_PRODUCT_NAME " 65")->magnitudes), binOf (500.0), 1);

    // Another process sees the 64 that hold slots.
    SpectrumSharing elsewhere (manualOptions (scratch.name));
    auto watcher = elsewhere.join();
    EXPECT_EQ (watcher->others().size(), (std::size_t) SegmentLayout::slotCount);

    // A slot frees: the 65th takes it within the retry interval.
    members.erase (members.begin() + 10);

    for (int pass = 0; pass < SpectrumSharing::claimRetryPasses && !last.isPublishing(); ++pass)
        sharing.publishNow();

    EXPECT_TRUE (last.isPublishing());
    EXPECT_NE (find (watcher->others(), ZADIDARO_PRODUCT_NAME " 65"), nullptr);
}

TEST (SpectrumSharing, FeedingFromTheAudioThreadDoesNotAllocate)
{
    ScratchSegment scratch ("realtime");
    SpectrumSharing::Options o;
    o.segmentName = scratch.name;
    o.periodMs = 1; // the publishing thread as busy as it gets
    SpectrumSharing sharing (o);
    auto a = sharing.join();
    a->prepare (48000.0);

    int phase = 0;
    const auto block = sineBlock (1000.0, 48000.0, 64, phase);
    AllocationCounter::Scope scope;

    for (int i = 0; i < 4000; ++i)
        a->pushBlock (block);

    EXPECT_EQ (scope.allocations(), 0) << AllocationCounter::method();
}

// ---------------------------------------------------------------------------
namespace
{
// zadidaro_share_peer in a process of its own, killed with SIGKILL when it goes.
class Peer
{
public:
    Peer (const std::string& segment, const char* name, const char* hz)
    {
        const char* argv[] = { ZADIDARO_SHARE_PEER, segment.c_str(), name, hz, nullptr };
        spawned = posix_spawn (&pid, ZADIDARO_SHARE_PEER, nullptr, nullptr, const_cast<char**> (argv), environ) == 0;
    }

    ~Peer() { kill(); }

    void kill()
    {
        if (spawned && pid > 0)
        {
            ::kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
            pid = -1;
        }
    }

    bool spawned = false;
    pid_t pid = -1;
};

using Clock = std::chrono::steady_clock;

// How long until `condition` holds, polling; a very long time when it never does.
template <typename Condition>
double secondsUntil (Condition condition, double limit)
{
    const auto start = Clock::now();

    for (;;)
    {
        const double elapsed = std::chrono::duration<double> (Clock::now() - start).count();

        if (condition())
            return elapsed;
        if (elapsed > limit)
            return 1e9;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}
} // namespace

TEST (SpectrumSharing, ProcessesSeeEachOtherWithinASecondAndForgetAKilledOne)
{
    ScratchSegment scratch ("processes");
    SpectrumSharing::Options o;
    o.segmentName = scratch.name;
    SpectrumSharing sharing (o);
    auto here = sharing.join();
    here->prepare (48000.0);
    ASSERT_EQ (here->name(), ZADIDARO_PRODUCT_NAME " 1");

    // Both publish. The unnamed peer takes a free default number: not this instance's 1
    // (which one depends on whether the named peer was seen under its default name first).
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    Peer named (scratch.name, "Synth pad", "2000");
    Peer unnamed (scratch.name, "", "4000");
    ASSERT_TRUE (named.spawned && unnamed.spawned);

    const auto byPid = [] (const std::vector<PeerSpectrum>& peers, pid_t pid) -> const PeerSpectrum*
    {
        for (auto& p : peers)
            if (p.pid == pid)
                return &p;
        return nullptr;
    };

    // Seen: listed under its name with the spectrum of what it plays.
    const double seen = secondsUntil (
        [&]
        {
            const auto peers = here->others();
            const auto* pad = byPid (peers, named.pid);
            return pad != nullptr && pad->name == "Synth pad" && loudestBin (pad->magnitudes) == binOf (2000.0) &&
                   byPid (peers, unnamed.pid) != nullptr;
        },
        5.0);
    EXPECT_LT (seen, 1.0);

    const auto peers = here->others();
    ASSERT_EQ (peers.size(), 2u);
    const auto* pad = byPid (peers, named.pid);
    ASSERT_NE (pad, nullptr);
    EXPECT_EQ (pad->sampleRate, 48000.0);
    EXPECT_LT (pad->ageSeconds, 0.5);
    EXPECT_FALSE (pad->inThisProcess);

    const auto* other = byPid (peers, unnamed.pid);
    ASSERT_NE (other, nullptr);
    EXPECT_EQ (other->name.rfind (ZADIDARO_PRODUCT_NAME " ", 0), 0u) << other->name;
    EXPECT_NE (other->name, here->name());

    const pid_t killed = named.pid;
    named.kill();
    const double forgotten = secondsUntil ([&] { return byPid (here->others(), killed) == nullptr; }, 6.0);
    EXPECT_LT (forgotten, 3.0);
    EXPECT_NE (byPid (here->others(), unnamed.pid), nullptr);
}

TEST (SpectrumSharing, WithoutAUsableSegmentInstancesStillSeeTheirOwnProcess)
{
    ScratchSegment scratch ("unusable");
    const int fd = shm_open (scratch.name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (ftruncate (fd, (off_t) SegmentLayout::segmentSize), 0);
    ASSERT_EQ (fchmod (fd, 0644), 0);
    close (fd);

    SpectrumSharing sharing (manualOptions (scratch.name));
    EXPECT_NE (sharing.segmentProblem(), "");

    auto a = sharing.join();
    auto b = sharing.join();
    feed (*a, 1000.0);
    sharing.publishNow();
    EXPECT_FALSE (a->isPublishing());
    ASSERT_EQ (b->others().size(), 1u);
    EXPECT_EQ (b->others()[0].name, ZADIDARO_PRODUCT_NAME " 1");
}

TEST (SpectrumSharing, ASegmentCutShortByAnotherProgramIsLeftAlone)
{
    ScratchSegment scratch ("truncated");
    SpectrumSharing sharing (manualOptions (scratch.name));
    auto a = sharing.join();
    auto b = sharing.join();
    a->prepare (48000.0);
    feed (*a, 1000.0);
    sharing.publishNow();
    ASSERT_TRUE (a->isPublishing());

    // Reading or writing the mapping past the object's new end would fault.
    const int fd = shm_open (scratch.name.c_str(), O_RDWR, 0);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (ftruncate (fd, 4096), 0);
    close (fd);

    sharing.publishNow();
    const auto peers = b->others();
    EXPECT_NE (sharing.segmentProblem(), "");
    ASSERT_EQ (peers.size(), 1u);
    EXPECT_TRUE (peers[0].inThisProcess);
    EXPECT_NEAR (loudestBin (peers[0].magnitudes), binOf (1000.0), 1);
    EXPECT_FALSE (a->isPublishing());

    auto c = sharing.join(); // and a new member does not touch it either
    EXPECT_EQ (c->name(), ZADIDARO_PRODUCT_NAME " 3");
}
