#pragma once

#include "share/SegmentLayout.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// What is done to the shared segment, on its bytes alone (no mapping, no clock, no
// process), so that the reading side can be fuzzed on a plain buffer and the writing side
// tested on one. `base` points at the first byte of the segment and is 8-byte aligned.
//
// Everything read is untrusted: any program of the user may write anything there at any
// time. Readers therefore copy a slot under its sequence counter a bounded number of
// times, then check every field of the copy, and never write to the segment.
namespace SegmentAccess
{
using Magnitudes = std::array<float, SegmentLayout::binCount>;

// Why a header cannot be used, or nullptr when it can. `size` is the mapped size.
const char* checkHeader (const std::uint8_t* base, std::size_t size) noexcept;

// The creator's first writes: every field, then the magic (release), so that an opener
// that sees the magic sees the rest.
void initialiseHeader (std::uint8_t* base) noexcept;

// What one instance publishes.
struct Publication
{
    std::int32_t pid = 0;
    std::uint64_t instanceId = 0;
    const char* name = ""; // cut to nameBytes - 1 bytes at a UTF-8 character boundary
    double sampleRate = 0.0;
    std::uint64_t heartbeatMs = 0;
    const float* magnitudes = nullptr; // binCount values, or nullptr for silence
};

// Takes a free or stale slot for `owner` (SegmentLayout::makeOwner) and publishes `first`
// in it. Returns the slot's index, or -1 when every slot is held by a live instance.
int claimSlot (std::uint8_t* base, std::uint64_t owner, std::uint64_t nowMs, const Publication& first) noexcept;

// Writes `p` into slot `index` if `owner` still holds it; false if the slot was lost (taken
// over after this process stalled for longer than the stale time).
bool publish (std::uint8_t* base, int index, std::uint64_t owner, const Publication& p) noexcept;

// Frees slot `index` if `owner` holds it.
void releaseSlot (std::uint8_t* base, int index, std::uint64_t owner) noexcept;

// One slot as a reader sees it.
enum class SlotState
{
    listed, // a live instance: `out` is filled in
    free,
    busy,   // its sequence never settled within the retries (a writer stuck or racing)
    stale,  // no heartbeat for SegmentLayout::staleAfterMs
    future, // heartbeat ahead of the reader's clock
    invalid // its pid or sample rate cannot be an instance's
};

struct Reading
{
    std::int32_t pid = 0;
    std::uint64_t instanceId = 0;
    std::uint64_t heartbeatMs = 0;
    double sampleRate = 0.0;
    std::string name; // valid printable UTF-8, or placeholderName
    bool nameWasValid = false;
    Magnitudes magnitudes {}; // finite and >= 0 (anything else read as 0, silence)
};

constexpr const char* placeholderName = "(unnamed instance)";
constexpr int readRetries = 8;

// Reads slot `index` of a segment whose header passed checkHeader.
SlotState readSlot (const std::uint8_t* base, int index, std::uint64_t nowMs, Reading& out);

// The name as stored: `bytes` must hold a NUL within `size`, and what precedes it must be
// non-empty, valid UTF-8 and free of control characters. Returns false (and leaves `out`
// the placeholder) otherwise.
bool parseName (const char* bytes, std::size_t size, std::string& out);

// `text` cut to fit a slot's name field without splitting a UTF-8 sequence.
std::size_t fittingNameLength (const char* text) noexcept;

// The sample rates a reading may carry.
constexpr double minSampleRate = 8000.0;
constexpr double maxSampleRate = 768000.0;
} // namespace SegmentAccess
