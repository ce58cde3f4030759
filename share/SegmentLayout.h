#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The byte layout of the shared spectrum segment: one header, then a fixed table of slots,
// one per publishing instance. Every process of the user that runs the product maps the
// same segment, so this layout is an interface between builds: a change to it changes
// `layoutVersion`, which is part of the segment's name, so old and new builds never meet
// in one segment.
//
// All multi-byte fields are in the machine's own byte order (the segment never leaves the
// machine). The words written concurrently (owner, sequence, heartbeat) are 64-bit aligned
// and accessed only with atomic operations; the rest of a slot is written under its
// sequence counter (a sequence lock: odd while its owner writes) and read as a copy that is
// kept only when the counter was even and unchanged around it.
namespace SegmentLayout
{
constexpr std::uint32_t magic = 0x5a445350; // "PSDZ" in memory on little-endian machines
constexpr std::uint32_t layoutVersion = 1;
constexpr std::uint32_t slotCount = 64;
constexpr std::uint32_t binCount = 2048; // SpectrumAnalyser::numBins
constexpr std::size_t nameBytes = 64;    // UTF-8, NUL-terminated within, NUL-padded

struct Header
{
    std::uint32_t magic; // written last by the creator (release), read first
    std::uint32_t layoutVersion;
    std::uint32_t slotCount;
    std::uint32_t slotSize;   // sizeof (Slot)
    std::uint32_t headerSize; // sizeof (Header)
    std::uint32_t binCount;
    std::uint8_t reserved[40];
};

struct Slot
{
    // Who holds the slot: 0 when free. High 32 bits: the holder's token (never 0); low 32
    // bits: the monotonic clock in milliseconds (modulo 2^32) when it was claimed, so a
    // slot claimed a moment ago never looks stale before its first heartbeat.
    std::uint64_t owner;
    std::uint64_t sequence;    // even: stable; odd: being written
    std::uint64_t heartbeatMs; // CLOCK_MONOTONIC, milliseconds
    std::uint64_t instanceId;  // unique within the holder's process
    std::int32_t pid;
    std::uint32_t reserved0;
    double sampleRate;
    char name[nameBytes];
    std::uint8_t reserved1[16];
    float magnitudes[binCount]; // linear, as SpectrumAnalyser::magnitudes (bin 0 unused)
};

static_assert (std::is_trivially_copyable_v<Header> && std::is_standard_layout_v<Header>);
static_assert (std::is_trivially_copyable_v<Slot> && std::is_standard_layout_v<Slot>);
static_assert (sizeof (Header) == 64);
static_assert (offsetof (Slot, owner) == 0);
static_assert (offsetof (Slot, sequence) == 8);
static_assert (offsetof (Slot, heartbeatMs) == 16);
static_assert (offsetof (Slot, instanceId) == 24);
static_assert (offsetof (Slot, pid) == 32);
static_assert (offsetof (Slot, sampleRate) == 40);
static_assert (offsetof (Slot, name) == 48);
static_assert (offsetof (Slot, magnitudes) == 128);
static_assert (sizeof (Slot) == 128 + 4 * binCount);
static_assert (sizeof (double) == 8 && sizeof (float) == 4);

constexpr std::size_t slotOffset (std::uint32_t index)
{
    return sizeof (Header) + (std::size_t) index * sizeof (Slot);
}
constexpr std::size_t segmentSize = slotOffset (slotCount);
static_assert (segmentSize == 64 + 64 * 8320);

// Slots older than this (no heartbeat) are free to take and are not listed.
constexpr std::uint64_t staleAfterMs = 2000;
// A heartbeat this far ahead of the reader's clock is refused (clocks are the same
// machine's monotonic clock: only a damaged or forged slot gets further ahead).
constexpr std::uint64_t futureToleranceMs = 250;

constexpr std::uint32_t ownerToken (std::uint64_t owner)
{
    return (std::uint32_t) (owner >> 32);
}
constexpr std::uint32_t ownerClaimMs (std::uint64_t owner)
{
    return (std::uint32_t) owner;
}
constexpr std::uint64_t makeOwner (std::uint32_t token, std::uint64_t nowMs)
{
    return ((std::uint64_t) token << 32) | (std::uint32_t) nowMs;
}
} // namespace SegmentLayout
