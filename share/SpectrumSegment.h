#pragma once

#include "share/SegmentAccess.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The user's shared spectrum segment (POSIX shared memory), mapped into this process. Every
// instance of the product the user runs publishes its output spectrum in a slot of it (see
// share/SegmentLayout.h) and reads the others'.
//
// Opening never fails loudly: when the segment cannot be created, belongs to someone else,
// has another mode or size, or holds another layout, the object stays closed, `problem()`
// says why (for the log), and the instances simply do not share. The one exception: an
// object its creator left empty or without a header (it died half-way) is removed and made
// again. (Two processes doing that at the same moment could each end with an object of its
// own, the first one's without a name: a crash while creating, then a race within
// milliseconds.)
//
// Another program of the user could also cut the segment short, and touching the mapping
// past the object's end would fault: `verify()` looks at the object again (one fstat), and
// once it has changed the segment is closed for good. The users of this class verify once
// per publishing pass and before each listing; what changes between that look and the
// access (a window of a millisecond, for a program that means harm) is not covered.
class SpectrumSegment
{
public:
    // "/velmora-zadidaro-<uid>-v<layout version>", or the value of ZADIDARO_SHARE_SEGMENT
    // when that is set (tests and side-by-side builds use their own segments).
    static std::string nameForThisUser();

    explicit SpectrumSegment (std::string name = nameForThisUser());
    ~SpectrumSegment();

    SpectrumSegment (const SpectrumSegment&) = delete;
    SpectrumSegment& operator= (const SpectrumSegment&) = delete;

    bool isOpen() const noexcept { return base != nullptr && !closedSince.load (std::memory_order_acquire); }
    std::string problem() const;

    // Checks that the object is still this user's, 0600 and of the layout's size, and
    // closes the segment for good when it is not. Returns isOpen().
    bool verify();
    const std::string& name() const noexcept { return segmentName; }

    // The mapped bytes (SegmentLayout), or nullptr when closed.
    const std::uint8_t* data() const noexcept { return base; }

    // The slot operations of SegmentAccess on this mapping (false / -1 when closed).
    int claim (std::uint64_t owner, std::uint64_t nowMs, const SegmentAccess::Publication& first) noexcept;
    bool publish (int slot, std::uint64_t owner, const SegmentAccess::Publication& p) noexcept;
    void release (int slot, std::uint64_t owner) noexcept;

    struct Listed
    {
        int slot;
        SegmentAccess::Reading reading;
    };

    // Every live instance in the segment, read at `nowMs` (the monotonic clock), after
    // verify(). Reuses
    // `into`'s storage; at most SegmentLayout::slotCount entries.
    void readLive (std::uint64_t nowMs, std::vector<Listed>& into);

    // Removes the segment's name (tests only: a live session's instances keep the segment
    // they mapped, and the next instance to start would make a new one).
    static void unlink (const std::string& name);

    // CLOCK_MONOTONIC in milliseconds: the heartbeat clock, the same in every process.
    static std::uint64_t nowMs() noexcept;

private:
    enum class Outcome
    {
        opened,
        refused,
        unfinished // empty, or sized with no header after a wait: its creator died
    };

    Outcome open();
    void closeFor (const char* reason);

    std::string segmentName;
    std::string why; // set while opening; then only by closeFor, under whyLock
    mutable std::mutex whyLock;
    std::uint8_t* base = nullptr;
    int segmentFd = -1;
    std::atomic<bool> closedSince { false };
};
