// The shared segment's slots on a plain buffer: claiming, publishing, releasing, and what a
// reader makes of damaged contents.
#include "share/SegmentAccess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <thread>
#include <vector>

using namespace SegmentAccess;
using SegmentLayout::Slot;

namespace
{
constexpr std::uint64_t t0 = 5'000'000; // an arbitrary monotonic time, in milliseconds

struct Buffer
{
    Buffer() { initialiseHeader (bytes()); }
    std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*> (words.data()); }
    Slot& slot (int i) { return *reinterpret_cast<Slot*> (bytes() + SegmentLayout::slotOffset ((std::uint32_t) i)); }
    SegmentLayout::Header& header() { return *reinterpret_cast<SegmentLayout::Header*> (bytes()); }

    std::vector<std::uint64_t> words = std::vector<std::uint64_t> (SegmentLayout::segmentSize / 8);
};

std::array<float, SegmentLayout::binCount> ramp()
{
    std::array<float, SegmentLayout::binCount> m {};
    for (std::size_t k = 0; k < m.size(); ++k)
        m[k] = (float) k / 1024.0f;
    return m;
}

Publication publication (const char* name, std::uint64_t now, const float* magnitudes = nullptr, std::uint64_t id = 7)
{
    Publication p;
    p.pid = 4242;
    p.instanceId = id;
    p.name = name;
    p.sampleRate = 48000.0;
    p.heartbeatMs = now;
    p.magnitudes = magnitudes;
    return p;
}
} // namespace

TEST (SegmentAccess, PublishedSlotReadsBackAndReleasedSlotIsFree)
{
    Buffer b;
    ASSERT_EQ (checkHeader (b.bytes(), SegmentLayout::segmentSize), nullptr);

    const auto m = ramp();
    const auto owner = SegmentLayout::makeOwner (99, t0);
    const int slot = claimSlot (b.bytes(), owner, t0, publication ("Bass ÄÖ", t0, m.data()));
    ASSERT_EQ (slot, 0);

    Reading r;
    ASSERT_EQ (readSlot (b.bytes(), slot, t0 + 100, r), SlotState::listed);
    EXPECT_EQ (r.name, "Bass ÄÖ");
    EXPECT_TRUE (r.nameWasValid);
    EXPECT_EQ (r.pid, 4242);
    EXPECT_EQ (r.instanceId, 7u);
    EXPECT_EQ (r.sampleRate, 48000.0);
    EXPECT_EQ (r.magnitudes, m);

    // A second publication replaces the first; another owner's does not.
    EXPECT_TRUE (publish (b.bytes(), slot, owner, publication ("Kick", t0 + 100)));
    EXPECT_FALSE (publish (b.bytes(), slot, owner + (1ull << 32), publication ("Thief", t0 + 100)));
    ASSERT_EQ (readSlot (b.bytes(), slot, t0 + 150, r), SlotState::listed);
    EXPECT_EQ (r.name, "Kick");
    EXPECT_EQ (r.magnitudes[100], 0.0f);

    releaseSlot (b.bytes(), slot, owner);
    EXPECT_EQ (readSlot (b.bytes(), slot, t0 + 150, r), SlotState::free);
    EXPECT_FALSE (publish (b.bytes(), slot, owner, publication ("Kick", t0 + 200)));

    // At the ends of the clock's range, where a sum with the tolerances would overflow.
    for (const std::uint64_t now : { std::uint64_t { 0 }, ~std::uint64_t { 0 } - 1 })
    {
        const auto o = SegmentLayout::makeOwner (5, now);
        const int s = claimSlot (b.bytes(), o, now, publication ("Edge", now));
        EXPECT_EQ (readSlot (b.bytes(), s, now, r), SlotState::listed) << now;
        releaseSlot (b.bytes(), s, o);
    }
}

TEST (SegmentAccess, ClaimsTakeFreeOrStaleSlotsOnlyAndTheLoserFindsOut)
{
    Buffer b;
    std::vector<std::uint64_t> owners;

    for (std::uint32_t i = 0; i < SegmentLayout::slotCount; ++i)
    {
        owners.push_back (SegmentLayout::makeOwner (i + 1, t0));
        ASSERT_EQ (claimSlot (b.bytes(), owners.back(), t0, publication ("x", t0)), (int) i);
    }

    // Full of live instances: the 65th gets nothing, now or a little later.
    const auto late = SegmentLayout::makeOwner (1000, t0);
    EXPECT_EQ (claimSlot (b.bytes(), late, t0 + 1, publication ("late", t0 + 1)), -1);

    // Everyone but slot 5 keeps publishing; slot 5's holder stalls past the stale time.
    const std::uint64_t t1 = t0 + SegmentLayout::staleAfterMs + 500;
    for (int i = 0; i < (int) SegmentLayout::slotCount; ++i)
    {
        if (i != 5)
        {
            ASSERT_TRUE (publish (b.bytes(), i, owners[(size_t) i], publication ("x", t1 - 100)));
        }
    }

    Reading r;
    EXPECT_EQ (readSlot (b.bytes(), 5, t1, r), SlotState::stale);

    const auto taker = SegmentLayout::makeOwner (1001, t1);
    EXPECT_EQ (claimSlot (b.bytes(), taker, t1, publication ("new", t1)), 5);

    // The stalled holder wakes up: its publication is refused, the new holder's data stays.
    EXPECT_FALSE (publish (b.bytes(), 5, owners[5], publication ("old", t1 + 1)));
    ASSERT_EQ (readSlot (b.bytes(), 5, t1 + 1, r), SlotState::listed);
    EXPECT_EQ (r.name, "new");

    // A slot claimed a moment ago over a stale one is not stale, although the heartbeat
    // stored in it is still the old holder's until its first publication.
    Buffer c;
    const auto first = SegmentLayout::makeOwner (1, t0);
    ASSERT_EQ (claimSlot (c.bytes(), first, t0, publication ("a", t0)), 0);
    __atomic_store_n (&c.slot (0).heartbeatMs, t0 - 10'000, __ATOMIC_RELAXED);
    c.slot (0).owner = SegmentLayout::makeOwner (2, t0 + 10'000);
    EXPECT_EQ (claimSlot (c.bytes(), SegmentLayout::makeOwner (3, t0 + 10'001), t0 + 10'001, publication ("b", t0)), 1);
}

TEST (SegmentAccess, DamagedHeadersAreRefused)
{
    struct Case
    {
        const char* name;
        std::function<void (Buffer&)> damage;
        std::size_t size = SegmentLayout::segmentSize;
    };

    const Case cases[] = {
        { "wrong magic", [] (Buffer& b) { b.header().magic ^= 1; } },
        { "never initialised", [] (Buffer& b) { std::memset (&b.header(), 0, sizeof (b.header())); } },
        { "another layout version", [] (Buffer& b) { b.header().layoutVersion = 2; } },
        { "huge slot count", [] (Buffer& b) { b.header().slotCount = 0xffffffffu; } },
        { "no slots", [] (Buffer& b) { b.header().slotCount = 0; } },
        { "another slot size", [] (Buffer& b) { b.header().slotSize = 1u << 30; } },
        { "another header size", [] (Buffer& b) { b.header().headerSize = 0; } },
        { "another bin count", [] (Buffer& b) { b.header().binCount = 4096; } },
        { "mapped smaller than the layout", [] (Buffer&) {}, SegmentLayout::segmentSize - 1 },
        { "smaller than a header", [] (Buffer&) {}, 10 },
        { "random bytes",
          [] (Buffer& b)
          {
              std::mt19937_64 random (1);
              for (auto& w : b.words)
                  w = random();
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Buffer b;
        c.damage (b);
        EXPECT_NE (checkHeader (b.bytes(), c.size), nullptr);
    }
}

TEST (SegmentAccess, DamagedSlotsAreReadSafely)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        const char* name;
        std::function<void (Slot&)> damage;
        SlotState expected;
        const char* expectedName = "Vocals";
    };

    const auto setName = [] (Slot& s, const char* bytes, std::size_t n)
    {
        std::memset (s.name, 0, sizeof (s.name));
        std::memcpy (s.name, bytes, n);
    };

    const Case cases[] = {
        { "untouched", [] (Slot&) {}, SlotState::listed },
        { "name without terminator", [] (Slot& s) { std::memset (s.name, 'a', sizeof (s.name)); }, SlotState::listed,
          placeholderName },
        { "empty name", [&] (Slot& s) { setName (s, "", 0); }, SlotState::listed, placeholderName },
        { "invalid UTF-8", [&] (Slot& s) { setName (s, "ab\xc3", 3); }, SlotState::listed, placeholderName },
        { "overlong UTF-8", [&] (Slot& s) { setName (s, "\xc0\xaf", 2); }, SlotState::listed, placeholderName },
        { "UTF-16 surrogate", [&] (Slot& s) { setName (s, "\xed\xa0\x80", 3); }, SlotState::listed, placeholderName },
        { "control character", [&] (Slot& s) { setName (s, "a\nb", 3); }, SlotState::listed, placeholderName },
        { "escape sequence", [&] (Slot& s) { setName (s, "\x1b[2J", 4); }, SlotState::listed, placeholderName },
        { "NaN rate", [] (Slot& s) { s.sampleRate = std::nan (""); }, SlotState::invalid },
        { "infinite rate", [] (Slot& s) { s.sampleRate = HUGE_VAL; }, SlotState::invalid },
        { "rate below 8 kHz", [] (Slot& s) { s.sampleRate = 7999.0; }, SlotState::invalid },
        { "rate above 768 kHz", [] (Slot& s) { s.sampleRate = 768001.0; }, SlotState::invalid },
        { "no pid", [] (Slot& s) { s.pid = 0; }, SlotState::invalid },
        { "negative pid", [] (Slot& s) { s.pid = -1; }, SlotState::invalid },
        { "heartbeat in the future", [] (Slot& s) { s.heartbeatMs = t0 + 60'000; }, SlotState::future },
        { "heartbeat at the largest value", [] (Slot& s) { s.heartbeatMs = ~0ull; }, SlotState::future },
        { "heartbeat stale", [] (Slot& s) { s.heartbeatMs = t0 - 2'001; }, SlotState::stale },
        { "heartbeat zero", [] (Slot& s) { s.heartbeatMs = 0; }, SlotState::stale },
        { "writer stuck with an odd sequence", [] (Slot& s) { s.sequence |= 1; }, SlotState::busy },
        { "free", [] (Slot& s) { s.owner = 0; }, SlotState::free },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Buffer b;
        ASSERT_EQ (claimSlot (b.bytes(), SegmentLayout::makeOwner (1, t0), t0, publication ("Vocals", t0)), 0);
        c.damage (b.slot (0));

        Reading r;
        ASSERT_EQ (readSlot (b.bytes(), 0, t0, r), c.expected);

        if (c.expected == SlotState::listed)
        {
            EXPECT_EQ (r.name, c.expectedName);
        }
    }

    // Magnitudes that are not finite or negative read as silence; the rest pass unchanged.
    Buffer b;
    ASSERT_EQ (claimSlot (b.bytes(), SegmentLayout::makeOwner (1, t0), t0, publication ("Vocals", t0)), 0);
    const float stored[] = { nan, inf, -inf, -1.0f, -0.0f, 0.5f, std::numeric_limits<float>::denorm_min(), 3e38f };
    std::memcpy (b.slot (0).magnitudes, stored, sizeof (stored));

    Reading r;
    ASSERT_EQ (readSlot (b.bytes(), 0, t0, r), SlotState::listed);
    const float expected[] = { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, std::numeric_limits<float>::denorm_min(), 3e38f };

    for (std::size_t k = 0; k < std::size (expected); ++k)
        EXPECT_EQ (r.magnitudes[k], expected[k]) << "bin " << k;
}

TEST (SegmentAccess, LongNamesAreCutBetweenCharacters)
{
    std::string name;
    for (int i = 0; i < 40; ++i)
        name += "é"; // two bytes each: 80 bytes

    Buffer b;
    ASSERT_EQ (claimSlot (b.bytes(), SegmentLayout::makeOwner (1, t0), t0, publication (name.c_str(), t0)), 0);

    Reading r;
    ASSERT_EQ (readSlot (b.bytes(), 0, t0, r), SlotState::listed);
    EXPECT_TRUE (r.nameWasValid);
    EXPECT_EQ (r.name, name.substr (0, 62));
}

// A reader racing a writer only ever sees whole publications: each writes one value into
// the rate, the id and every magnitude.
TEST (SegmentAccess, ReadersRacingTheWriterSeeWholePublications)
{
    Buffer b;
    const auto owner = SegmentLayout::makeOwner (1, t0);
    auto first = publication ("w", t0, nullptr, 0); // publication 0: silence at 8 kHz
    first.sampleRate = 8000.0;
    ASSERT_EQ (claimSlot (b.bytes(), owner, t0, first), 0);

    std::atomic<bool> done { false };
    std::thread writer (
        [&]
        {
            std::array<float, SegmentLayout::binCount> m {};
            for (std::uint64_t n = 1; n < 60'000; ++n)
            {
                m.fill ((float) n);
                auto p = publication ("w", t0, m.data(), n);
                p.sampleRate = 8000.0 + (double) n;
                publish (b.bytes(), 0, owner, p);
            }
            done = true;
        });

    int whole = 0;
    int torn = 0;

    while (!done)
    {
        Reading r;
        if (readSlot (b.bytes(), 0, t0, r) != SlotState::listed)
            continue;

        ++whole;
        const bool consistent =
            r.sampleRate == 8000.0 + (double) r.instanceId &&
            std::all_of (r.magnitudes.begin(), r.magnitudes.end(), [&] (float v) { return v == (float) r.instanceId; });
        torn += consistent ? 0 : 1;
    }

    writer.join();
    EXPECT_GT (whole, 0);
    EXPECT_EQ (torn, 0);
}
