// Feeds arbitrary bytes to the shared spectrum segment's reader, as another program of the
// user could write them into the segment. The first byte chooses the set-up: bit 0 a valid
// header (else the input's own bytes stand in the header too), bit 1 a slot claimed and
// published by this process among the damaged ones; its other bits move the reader's clock
// relative to the first slot's heartbeat, so that live, stale and future slots are all
// reached. The rest of the input is repeated over the header and over the slots.
//
// Promises: nothing faults or hangs; every slot listed carries a sample rate within range,
// finite non-negative magnitudes and a printable UTF-8 name that fits a slot; a slot this
// process claimed reads back exactly as published, whatever surrounds it.
#include "share/SegmentAccess.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
void check (bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf (stderr, "share fuzzer: %s\n", what);
        std::abort();
    }
}

std::uint8_t* segmentBuffer()
{
    static std::vector<std::uint64_t> words (SegmentLayout::segmentSize / 8);
    return reinterpret_cast<std::uint8_t*> (words.data());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    using namespace SegmentAccess;

    // The header check on the input as it is, at its own size.
    {
        std::vector<std::uint64_t> aligned ((size + 7) / 8 + 1);
        std::memcpy (aligned.data(), data, size);
        checkHeader (reinterpret_cast<const std::uint8_t*> (aligned.data()), size);
    }

    if (size < 2)
        return 0;

    const std::uint8_t mode = data[0];
    const std::uint8_t* payload = data + 1;
    const std::size_t payloadSize = size - 1;
    std::uint8_t* base = segmentBuffer();

    // The header from the payload's start, and the slots each from the payload's start
    // again (a payload of one slot's size fills every slot alike).
    constexpr std::size_t headerSize = sizeof (SegmentLayout::Header);

    for (std::size_t i = 0; i < headerSize; ++i)
        base[i] = payload[i % payloadSize];

    for (std::size_t i = 0; i < SegmentLayout::segmentSize - headerSize; ++i)
        base[headerSize + i] = payload[i % payloadSize];

    if ((mode & 1) != 0)
        initialiseHeader (base);

    if (checkHeader (base, SegmentLayout::segmentSize) != nullptr)
        return 0;

    std::uint64_t firstHeartbeat;
    std::memcpy (&firstHeartbeat, base + SegmentLayout::slotOffset (0) + offsetof (SegmentLayout::Slot, heartbeatMs),
                 8);
    const std::uint64_t now = firstHeartbeat + (std::uint64_t) (mode >> 2) * 64u;

    const float published[4] = { 0.25f, 0.5f, 1.0f, 2.0f };
    std::vector<float> magnitudes (SegmentLayout::binCount);
    for (std::size_t k = 0; k < magnitudes.size(); ++k)
        magnitudes[k] = published[k % 4];

    int own = -1;
    const std::uint64_t owner = SegmentLayout::makeOwner (0x5eed, now);

    if ((mode & 2) != 0)
    {
        Publication p;
        p.pid = 1234;
        p.instanceId = 99;
        p.name = "Fuzz ünd Bass";
        p.sampleRate = 96000.0;
        p.heartbeatMs = now;
        p.magnitudes = magnitudes.data();
        own = claimSlot (base, owner, now, p);
        check (own >= -1 && own < (int) SegmentLayout::slotCount, "a claim returned no slot index");
    }

    Reading r;

    for (int i = 0; i < (int) SegmentLayout::slotCount; ++i)
    {
        const SlotState state = readSlot (base, i, now, r);

        if (i == own)
        {
            check (state == SlotState::listed, "a slot this process published is not listed");
            check (r.pid == 1234 && r.instanceId == 99 && r.sampleRate == 96000.0,
                   "a published slot reads back changed");
            check (r.name == "Fuzz ünd Bass" && r.nameWasValid, "a published name reads back changed");
            check (std::memcmp (r.magnitudes.data(), magnitudes.data(), magnitudes.size() * 4) == 0,
                   "published magnitudes read back changed");
        }

        if (state != SlotState::listed)
            continue;

        check (std::isfinite (r.sampleRate) && r.sampleRate >= minSampleRate && r.sampleRate <= maxSampleRate,
               "a listed slot has a sample rate out of range");
        check (r.pid > 0, "a listed slot has no pid");

        for (float m : r.magnitudes)
            check (std::isfinite (m) && m >= 0.0f, "a listed magnitude is not finite and non-negative");

        std::string again;
        check (r.name.size() < SegmentLayout::nameBytes, "a listed name does not fit a slot");
        check (parseName (r.name.c_str(), r.name.size() + 1, again) || r.name == placeholderName,
               "a listed name is not printable UTF-8");
    }

    if (own >= 0)
    {
        releaseSlot (base, own, owner);
        check (readSlot (base, own, now, r) != SlotState::listed, "a released slot is still listed");
    }

    return 0;
}
