#include "share/SegmentAccess.h"

#include "state/Utf8.h"

#include <cmath>
#include <cstring>

namespace SegmentAccess
{
namespace
{
using namespace SegmentLayout;

// Every access to shared bytes goes through these: another process may write any of them
// at any time, so plain loads and stores would be data races.
template <typename Word>
Word loadRelaxed (const void* p) noexcept
{
    return __atomic_load_n (static_cast<const Word*> (p), __ATOMIC_RELAXED);
}

template <typename Word>
void storeRelaxed (void* p, Word value) noexcept
{
    __atomic_store_n (static_cast<Word*> (p), value, __ATOMIC_RELAXED);
}

const Slot* slotAt (const std::uint8_t* base, int index) noexcept
{
    return reinterpret_cast<const Slot*> (base + slotOffset ((std::uint32_t) index));
}

Slot* slotAt (std::uint8_t* base, int index) noexcept
{
    return reinterpret_cast<Slot*> (base + slotOffset ((std::uint32_t) index));
}

std::uint64_t loadOwner (const Slot* s) noexcept
{
    return __atomic_load_n (&s->owner, __ATOMIC_ACQUIRE);
}

// (Written so that no sum overflows: the heartbeat may hold any value, and so, in the
// fuzz target, may the clock.)
bool isInTheFuture (std::uint64_t heartbeatMs, std::uint64_t nowMs) noexcept
{
    return heartbeatMs > nowMs && heartbeatMs - nowMs > futureToleranceMs;
}

bool heartbeatIsFresh (std::uint64_t heartbeatMs, std::uint64_t nowMs) noexcept
{
    if (isInTheFuture (heartbeatMs, nowMs))
        return false;

    return heartbeatMs >= nowMs || nowMs - heartbeatMs <= staleAfterMs;
}

bool claimIsFresh (std::uint64_t owner, std::uint64_t nowMs) noexcept
{
    // Modulo 2^32 milliseconds: a claim up to 49 days old compares correctly, and older
    // slots have had heartbeats since (or are stale by their heartbeat).
    const std::uint32_t sinceClaim = (std::uint32_t) nowMs - ownerClaimMs (owner);
    return sinceClaim <= staleAfterMs;
}

void writeContent (Slot* s, const Publication& p) noexcept
{
    std::uint64_t seq = loadRelaxed<std::uint64_t> (&s->sequence);

    if ((seq & 1) != 0) // the last holder stopped half-way through a write
        ++seq;

    storeRelaxed<std::uint64_t> (&s->sequence, seq + 1);
    __atomic_thread_fence (__ATOMIC_RELEASE);

    storeRelaxed<std::uint64_t> (&s->heartbeatMs, p.heartbeatMs);
    storeRelaxed<std::uint64_t> (&s->instanceId, p.instanceId);
    storeRelaxed<std::int32_t> (&s->pid, p.pid);

    std::uint64_t rateBits;
    std::memcpy (&rateBits, &p.sampleRate, sizeof rateBits);
    storeRelaxed<std::uint64_t> (&s->sampleRate, rateBits);

    char name[nameBytes] {};
    const char* text = p.name != nullptr ? p.name : "";
    std::memcpy (name, text, fittingNameLength (text));

    for (std::size_t i = 0; i < nameBytes; i += 4)
    {
        std::uint32_t word;
        std::memcpy (&word, name + i, 4);
        storeRelaxed<std::uint32_t> (s->name + i, word);
    }

    for (std::uint32_t k = 0; k < binCount; ++k)
    {
        std::uint32_t bits = 0;

        if (p.magnitudes != nullptr)
            std::memcpy (&bits, p.magnitudes + k, 4);

        storeRelaxed<std::uint32_t> (s->magnitudes + k, bits);
    }

    __atomic_store_n (&s->sequence, seq + 2, __ATOMIC_RELEASE);
}

// The fields of a slot as copied under its sequence counter (still unchecked).
struct RawSlot
{
    std::uint64_t heartbeatMs;
    std::uint64_t instanceId;
    std::int32_t pid;
    double sampleRate;
    char name[nameBytes];
};

bool copyConsistently (const Slot* s, RawSlot& raw, Magnitudes& magnitudes) noexcept
{
    for (int attempt = 0; attempt < readRetries; ++attempt)
    {
        const std::uint64_t before = __atomic_load_n (&s->sequence, __ATOMIC_ACQUIRE);

        if ((before & 1) != 0)
            continue;

        raw.heartbeatMs = loadRelaxed<std::uint64_t> (&s->heartbeatMs);
        raw.instanceId = loadRelaxed<std::uint64_t> (&s->instanceId);
        raw.pid = loadRelaxed<std::int32_t> (&s->pid);

        const auto rateBits = loadRelaxed<std::uint64_t> (&s->sampleRate);
        std::memcpy (&raw.sampleRate, &rateBits, sizeof rateBits);

        for (std::size_t i = 0; i < nameBytes; i += 4)
        {
            const auto word = loadRelaxed<std::uint32_t> (s->name + i);
            std::memcpy (raw.name + i, &word, 4);
        }

        for (std::uint32_t k = 0; k < binCount; ++k)
        {
            const auto bits = loadRelaxed<std::uint32_t> (s->magnitudes + k);
            std::memcpy (&magnitudes[k], &bits, 4);
        }

        __atomic_thread_fence (__ATOMIC_ACQUIRE);

        if (loadRelaxed<std::uint64_t> (&s->sequence) == before)
            return true;
    }

    return false;
}

} // namespace

const char* checkHeader (const std::uint8_t* base, std::size_t size) noexcept
{
    if (base == nullptr || size < sizeof (Header))
        return "the segment is smaller than its header";

    const auto* h = reinterpret_cast<const Header*> (base);

    if (__atomic_load_n (&h->magic, __ATOMIC_ACQUIRE) != magic)
        return "the segment does not start with the expected magic number";
    if (loadRelaxed<std::uint32_t> (&h->layoutVersion) != layoutVersion)
        return "the segment has another layout version";
    if (loadRelaxed<std::uint32_t> (&h->slotCount) != slotCount)
        return "the segment has another slot count";
    if (loadRelaxed<std::uint32_t> (&h->slotSize) != sizeof (Slot))
        return "the segment has another slot size";
    if (loadRelaxed<std::uint32_t> (&h->headerSize) != sizeof (Header))
        return "the segment has another header size";
    if (loadRelaxed<std::uint32_t> (&h->binCount) != binCount)
        return "the segment has another number of spectrum bins";
    if (size != segmentSize)
        return "the segment's size does not match its layout";

    return nullptr;
}

void initialiseHeader (std::uint8_t* base) noexcept
{
    auto* h = reinterpret_cast<Header*> (base);
    storeRelaxed<std::uint32_t> (&h->layoutVersion, layoutVersion);
    storeRelaxed<std::uint32_t> (&h->slotCount, slotCount);
    storeRelaxed<std::uint32_t> (&h->slotSize, (std::uint32_t) sizeof (Slot));
    storeRelaxed<std::uint32_t> (&h->headerSize, (std::uint32_t) sizeof (Header));
    storeRelaxed<std::uint32_t> (&h->binCount, binCount);
    __atomic_store_n (&h->magic, magic, __ATOMIC_RELEASE);
}

int claimSlot (std::uint8_t* base, std::uint64_t owner, std::uint64_t nowMs, const Publication& first) noexcept
{
    for (int i = 0; i < (int) slotCount; ++i)
    {
        Slot* s = slotAt (base, i);
        std::uint64_t seen = loadOwner (s);

        // A held slot is taken over only when neither its claim nor its heartbeat is recent:
        // both are compared with the owner word as read, and the exchange fails if anyone
        // claimed it since, so two claimers never both win.
        if (seen != 0 &&
            (claimIsFresh (seen, nowMs) || heartbeatIsFresh (loadRelaxed<std::uint64_t> (&s->heartbeatMs), nowMs)))
            continue;

        if (__atomic_compare_exchange_n (&s->owner, &seen, owner, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
        {
            writeContent (s, first);
            return i;
        }
    }

    return -1;
}

bool publish (std::uint8_t* base, int index, std::uint64_t owner, const Publication& p) noexcept
{
    if (index < 0 || index >= (int) slotCount)
        return false;

    Slot* s = slotAt (base, index);

    if (loadOwner (s) != owner)
        return false;

    writeContent (s, p);
    return loadOwner (s) == owner;
}

void releaseSlot (std::uint8_t* base, int index, std::uint64_t owner) noexcept
{
    if (index < 0 || index >= (int) slotCount)
        return;

    Slot* s = slotAt (base, index);

    if (loadOwner (s) != owner)
        return;

    writeContent (s, Publication {});
    std::uint64_t expected = owner;
    __atomic_compare_exchange_n (&s->owner, &expected, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
}

SlotState readSlot (const std::uint8_t* base, int index, std::uint64_t nowMs, Reading& out)
{
    if (index < 0 || index >= (int) slotCount)
        return SlotState::invalid;

    const Slot* s = slotAt (base, index);

    if (loadOwner (s) == 0)
        return SlotState::free;

    RawSlot raw {};

    if (!copyConsistently (s, raw, out.magnitudes))
        return SlotState::busy;

    if (isInTheFuture (raw.heartbeatMs, nowMs))
        return SlotState::future;
    if (!heartbeatIsFresh (raw.heartbeatMs, nowMs))
        return SlotState::stale;
    if (raw.pid <= 0 || !std::isfinite (raw.sampleRate) || raw.sampleRate < minSampleRate ||
        raw.sampleRate > maxSampleRate)
        return SlotState::invalid;

    for (auto& m : out.magnitudes)
        if (!std::isfinite (m) || m < 0.0f)
            m = 0.0f;

    out.pid = raw.pid;
    out.instanceId = raw.instanceId;
    out.heartbeatMs = raw.heartbeatMs;
    out.sampleRate = raw.sampleRate;
    out.nameWasValid = parseName (raw.name, nameBytes, out.name);
    return SlotState::listed;
}

bool parseName (const char* bytes, std::size_t size, std::string& out)
{
    out = placeholderName;
    const void* end = std::memchr (bytes, 0, size);

    if (end == nullptr)
        return false;

    const auto* p = reinterpret_cast<const unsigned char*> (bytes);
    const std::size_t length = (std::size_t) (static_cast<const char*> (end) - bytes);

    if (length == 0)
        return false;

    for (std::size_t i = 0; i < length;)
    {
        std::uint32_t codePoint = 0;
        const std::size_t n = Utf8::sequence (p + i, length - i, codePoint);

        if (n == 0 || !Utf8::isPrintable (codePoint))
            return false;

        i += n;
    }

    out.assign (bytes, length);
    return true;
}

std::size_t fittingNameLength (const char* text) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (text);
    std::size_t length = 0;

    while (length < nameBytes - 1 && p[length] != 0)
        ++length;

    if (p[length] == 0)
        return length;

    // Cut: step back over continuation bytes so no sequence is split.
    while (length > 0 && (p[length] & 0xc0) == 0x80)
        --length;

    return length;
}
} // namespace SegmentAccess
