#pragma once

#include "share/SpectrumSegment.h"
#include "share/SpectrumTap.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Another instance's spectrum as this one sees it: from this process directly, or from the
// user's shared segment.
struct PeerSpectrum
{
    std::string name;
    double sampleRate = 0.0;
    std::array<float, SpectrumAnalyser::numBins> magnitudes {}; // as SpectrumAnalyser::magnitudes
    double ageSeconds = 0.0;                                    // since it was last published
    bool inThisProcess = false;
    std::int32_t pid = 0;
    std::uint64_t instanceId = 0;
};

// The instances of this process that share their output spectrum, and the one background
// thread that publishes them. Each instance joins (SpectrumSharing::Member), feeds its
// output from the audio thread, and can list every other instance: of this process, and of
// the user's other processes through the shared segment.
//
// Every `periodMs` the thread analyses each member's latest 4096 samples (its own
// SpectrumTap, fed by the member's audio thread and read by nothing else) and publishes
// the magnitudes, the name, the sample rate and a heartbeat. The thread runs while there is
// at least one member. An instance the segment has no room for (or whose segment could not
// be opened) works as usual and is seen by this process's instances only; it asks the
// segment for a slot again about once a second.
class SpectrumSharing
{
public:
    struct Options
    {
        std::string segmentName = SpectrumSegment::nameForThisUser();
        bool useSegment = true;
        int periodMs = 100;
        bool runThread = true; // false: nothing publishes until publishNow() is called
    };

    // The process's own registry, on the user's segment (or on none, the process's
    // instances seeing only each other, when ZADIDARO_SHARE_SEGMENT is "off": the tests).
    static SpectrumSharing& forThisProcess();

    explicit SpectrumSharing (Options);
    ~SpectrumSharing();

    SpectrumSharing (const SpectrumSharing&) = delete;
    SpectrumSharing& operator= (const SpectrumSharing&) = delete;

    class Member;

    // Message thread: a new member, named "<product> N" (N the smallest number no live
    // instance of the user uses) until it is given a name.
    std::unique_ptr<Member> join();

    // One publishing pass, as the thread makes it every period (tests and benchmarks).
    void publishNow();

    // Why nothing goes to the shared segment, or empty when it is in use.
    std::string segmentProblem() const;

    static constexpr int claimRetryPasses = 10;          // passes between claims for an unplaced member
    static constexpr std::uint64_t silentAfterMs = 1000; // no new output for this long reads as silence

private:
    struct Entry;
    friend class Member;

    void leave (const std::shared_ptr<Entry>&);
    void run();
    void stopThread();
    void publishEntry (Entry&, std::uint64_t nowMs, bool mayClaim);
    std::string freeDefaultName (const Entry* except);
    bool nameInUseElsewhere (const std::string& name, const Entry& e) const;
    void othersThan (const Entry&, std::vector<PeerSpectrum>& into);

    Options options;
    std::unique_ptr<SpectrumSegment> segment;

    mutable std::mutex entriesLock; // entries, names, published spectra
    std::vector<std::shared_ptr<Entry>> entries;

    std::mutex passLock; // one pass at a time; leaving waits for it
    std::vector<std::shared_ptr<Entry>> passEntries;
    std::vector<SpectrumSegment::Listed> passListed;
    int passNumber = 0;

    std::mutex threadLock; // starting and stopping the thread
    std::thread thread;
    std::mutex wakeLock;
    std::condition_variable wake;
    bool stopping = false;
};

class SpectrumSharing::Member
{
public:
    ~Member(); // leaves: its slot is freed and the others stop listing it

    Member (const Member&) = delete;
    Member& operator= (const Member&) = delete;

    // Message thread, before audio starts (prepareToPlay).
    void prepare (double sampleRate) noexcept;

    // Audio thread: the output to publish. Never allocates or waits.
    void pushBlock (const juce::AudioBuffer<float>& buffer) noexcept { tap.pushBlock (buffer); }

    // The track's name from the host; empty goes back to the default name.
    void setName (const std::string& name);
    std::string name() const;

    // Every other live instance, this process's and the segment's, each once. The second
    // form refills `into`, reusing its storage (for a caller that lists them often).
    std::vector<PeerSpectrum> others() const;
    void others (std::vector<PeerSpectrum>& into) const;

    // True while the member holds a slot of the shared segment.
    bool isPublishing() const noexcept;

    std::uint64_t instanceId() const noexcept;

private:
    friend class SpectrumSharing;
    Member (SpectrumSharing&, std::shared_ptr<Entry>);

    SpectrumSharing& sharing;
    std::shared_ptr<Entry> entry;
    SpectrumTap& tap;
};
