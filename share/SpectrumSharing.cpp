/*
 * Keeps a per-process registry of spectrum-publishing instances and mirrors it into the shared
 * segment. join() adds an Entry and starts one background thread on first need; that thread's pass
 * copies each entry's analysed magnitudes, publishes them into the entry's slot, claims slots and
 * renames clashing default names. othersThan() merges the spectra of this registry's other entries
 * with the live slots of other processes or registries. Locks nest as threadLock, then passLock,
 * then entriesLock; wakeLock only guards the thread's stop flag.
 */
#include "share/SpectrumSharing.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <unistd.h>

namespace
{
// Shared by defaultNumber and freeDefaultName, so a default name is exactly this prefix followed
// by a number.
constexpr const char* defaultNamePrefix = ZADIDARO_PRODUCT_NAME " ";

// Unique in the process, also between copies of this code in one process (a host that
// loads both the VST3 and the LV2 plug-in holds two registries, which know nothing of each
// other): a random high half per copy, a count below it.
std::uint64_t nextInstanceId()
{
    // The random part sits in the high 32 bits and the counter in the low 32, and the
    // pre-increment makes the first id's low half 1.
    static const std::uint64_t copy = (std::uint64_t) std::random_device {}() << 32;
    static std::atomic<std::uint32_t> counter { 0 };
    return copy | ++counter;
}

// A slot holder's token: never 0, and different for each member of every process (random,
// so that a restarted process with a recycled pid does not repeat its predecessor's).
std::uint32_t newToken()
{
    static std::mutex lock;
    // One generator serves every entry, so it is locked: mt19937 is not safe to call from two
    // threads at once.
    static std::mt19937 generator { std::random_device {}() ^ (std::uint32_t) getpid() };
    std::lock_guard<std::mutex> guard (lock);

    // Zero is skipped because an owner word of 0 marks a free slot, and a zero token claimed when
    // the clock's low 32 bits were 0 would look free.
    for (;;)
        if (const auto token = (std::uint32_t) generator(); token != 0)
            return token;
}

// The number N of a default name "<product> N", or 0 when `name` is not one.
int defaultNumber (const std::string& name)
{
    const std::size_t prefix = std::strlen (defaultNamePrefix);

    // Allows one to six digits after the prefix, so n stays below 1000000 and fits an int.
    if (name.size() <= prefix || name.size() > prefix + 6 || name.compare (0, prefix, defaultNamePrefix) != 0)
        return 0;

    int n = 0;

    for (std::size_t i = prefix; i < name.size(); ++i)
    {
        // A leading zero is refused so each number has one spelling, e.g. the suffix "07" gives 0,
        // not 7; the suffix "12" gives 1, then 12.
        if (name[i] < '0' || name[i] > '9' || (i == prefix && name[i] == '0'))
            return 0;

        n = n * 10 + (name[i] - '0');
    }

    return n;
}
} // namespace

struct SpectrumSharing::Entry
{
    const std::uint64_t id = nextInstanceId();
    const std::uint32_t token = newToken();
    SpectrumTap tap;

    // Guarded by entriesLock.
    std::string name;
    bool hasDefaultName = true;
    // The copy handed to this process's other members in othersThan, read under entriesLock.
    std::array<float, SpectrumAnalyser::numBins> published {};
    std::uint64_t publishedMs = 0;

    // The publishing pass's own (passLock).
    std::uint64_t lastOutputMs = 0;
    // Token in the high half, claim time in the low; built afresh on every claim.
    std::uint64_t owner = 0;
    // Atomic because isPublishing reads it from a member's thread without any lock.
    std::atomic<int> slot { -1 };
    bool claimAttempted = false;
    // A NUL-padded copy of name that the pass passes to the segment without holding entriesLock.
    char nameForSegment[SegmentLayout::nameBytes] {};
};

SpectrumSharing& SpectrumSharing::forThisProcess()
{
    static SpectrumSharing sharing { []
                                     {
                                         Options o;
                                         // The segment is used unless its name is the word "off".
                                         o.useSegment = o.segmentName != "off";
                                         return o;
                                     }() };
    return sharing;
}

SpectrumSharing::SpectrumSharing (Options o)
    : options (std::move (o))
{
    // The segment may be closed after construction; it is kept anyway so segmentProblem can report
    // why.
    if (options.useSegment)
        segment = std::make_unique<SpectrumSegment> (options.segmentName);

    passEntries.reserve (SegmentLayout::slotCount * 2);
}

SpectrumSharing::~SpectrumSharing()
{
    stopThread();
}

std::string SpectrumSharing::segmentProblem() const
{
    if (segment == nullptr)
        return "sharing between processes is turned off";

    return segment->problem();
}

std::unique_ptr<SpectrumSharing::Member> SpectrumSharing::join()
{
    auto entry = std::make_shared<Entry>();
    // Set to now so a new member's age starts at zero rather than at the clock's whole value.
    entry->publishedMs = SpectrumSegment::nowMs();

    std::lock_guard<std::mutex> threadGuard (threadLock);
    {
        std::lock_guard<std::mutex> guard (entriesLock);
        // Chosen before the entry is added, while entriesLock is held, as freeDefaultName
        // requires.
        entry->name = freeDefaultName (nullptr);
        entries.push_back (entry);
    }

    // The thread starts on the first join, or again after the last leave stopped it; stopping is
    // reset first so run() does not exit at once.
    if (options.runThread && !thread.joinable())
    {
        {
            std::lock_guard<std::mutex> guard (wakeLock);
            stopping = false;
        }

        thread = std::thread ([this] { run(); });
    }

    return std::unique_ptr<Member> (new Member (*this, std::move (entry)));
}

void SpectrumSharing::leave (const std::shared_ptr<Entry>& entry)
{
    std::lock_guard<std::mutex> threadGuard (threadLock);
    bool last = false;
    {
        // Holding passLock means no pass is publishing this entry while its slot is released, so
        // it cannot be republished or claimed after it.
        std::lock_guard<std::mutex> pass (passLock);
        {
            std::lock_guard<std::mutex> guard (entriesLock);
            entries.erase (std::remove (entries.begin(), entries.end(), entry), entries.end());
            last = entries.empty();
        }

        if (segment != nullptr && entry->slot.load() >= 0)
            segment->release (entry->slot.load(), entry->owner);

        entry->slot = -1;
    }

    if (last)
        stopThread();
}

void SpectrumSharing::stopThread()
{
    if (!thread.joinable())
        return;

    {
        std::lock_guard<std::mutex> guard (wakeLock);
        // Set under wakeLock so the thread's wait predicate cannot miss it between its check and
        // its sleep.
        stopping = true;
    }

    wake.notify_all();
    thread.join();
}

void SpectrumSharing::run()
{
    std::unique_lock<std::mutex> guard (wakeLock);

    while (!stopping)
    {
        // wakeLock is released during the pass so stopThread can set the flag without waiting for
        // it.
        guard.unlock();
        publishNow();
        guard.lock();
        wake.wait_for (guard, std::chrono::milliseconds (options.periodMs), [this] { return stopping; });
    }
}

void SpectrumSharing::publishNow()
{
    std::lock_guard<std::mutex> pass (passLock);
    const std::uint64_t now = SpectrumSegment::nowMs();
    // True on pass 0 and then on every claimRetryPasses-th pass; only those passes retry claims
    // and check names.
    const bool mayClaim = passNumber++ % claimRetryPasses == 0;

    if (segment != nullptr)
        segment->verify();

    passEntries.clear();
    {
        std::lock_guard<std::mutex> guard (entriesLock);
        // Copies of the shared pointers let the pass run without entriesLock and keep entries that
        // leave meanwhile alive.
        passEntries.insert (passEntries.end(), entries.begin(), entries.end());
    }

    for (auto& e : passEntries)
        publishEntry (*e, now, mayClaim);

    // Two processes that started together may have picked the same default name: the one
    // whose slot comes later picks again (about once a second, with the claims).
    if (mayClaim && segment != nullptr && segment->isOpen())
    {
        segment->readLive (now, passListed);
        std::lock_guard<std::mutex> guard (entriesLock);

        for (auto& e : passEntries)
            if (e->hasDefaultName && nameInUseElsewhere (e->name, *e))
                e->name = freeDefaultName (e.get());
    }

    // Dropping the copies lets entries that have left be freed.
    passEntries.clear();
}

void SpectrumSharing::publishEntry (Entry& e, std::uint64_t now, bool mayClaim)
{
    if (e.tap.analyse())
        e.lastOutputMs = now;

    // No output yet (lastOutputMs 0) or none for more than silentAfterMs counts as silence.
    const bool silent = e.lastOutputMs == 0 || now - e.lastOutputMs > silentAfterMs;

    if (silent)
        std::fill (e.tap.magnitudes.begin(), e.tap.magnitudes.end(), 0.0f);

    {
        std::lock_guard<std::mutex> guard (entriesLock);
        e.published = e.tap.magnitudes;
        e.publishedMs = now;
        std::memset (e.nameForSegment, 0, sizeof (e.nameForSegment));
        // At most nameBytes - 1 bytes are copied, so the field always keeps a terminating NUL.
        std::memcpy (e.nameForSegment, e.name.data(), std::min (e.name.size(), sizeof (e.nameForSegment) - 1));
    }

    if (segment == nullptr || !segment->isOpen())
    {
        // A closed segment is never touched again, so the slot is forgotten without a release.
        e.slot = -1;
        return;
    }

    SegmentAccess::Publication p;
    p.pid = (std::int32_t) getpid();
    p.instanceId = e.id;
    p.name = e.nameForSegment;
    p.sampleRate = e.tap.sampleRate.load (std::memory_order_acquire);
    p.heartbeatMs = now;
    p.magnitudes = e.tap.magnitudes.data();

    if (e.slot >= 0 && !segment->publish (e.slot, e.owner, p))
        e.slot = -1; // taken over after a stall: claim again below

    // A new member asks at once; one the segment had no room for, now and then.
    if (e.slot < 0 && (mayClaim || !e.claimAttempted))
    {
        e.claimAttempted = true;
        // Stamping the claim time keeps the new slot from looking stale before its first
        // heartbeat; claim returns -1 when every slot is live.
        e.owner = SegmentLayout::makeOwner (e.token, now);
        e.slot = segment->claim (e.owner, now, p);
    }
}

// Needs entriesLock held. Gives the smallest positive number unused by other local entries and by
// live slots of other registries, e.g. used {1, 3, 0} gives 2; names that are not default count as
// 0, which never matches.
std::string SpectrumSharing::freeDefaultName (const Entry* except)
{
    std::vector<int> used;

    for (auto& e : entries)
        if (e.get() != except)
            used.push_back (defaultNumber (e->name));

    if (segment != nullptr && segment->isOpen())
    {
        std::vector<SpectrumSegment::Listed> listed;
        segment->readLive (SpectrumSegment::nowMs(), listed);
        const auto pid = (std::int32_t) getpid();

        for (auto& l : listed)
        {
            // This registry's own instances appear in the segment too; they are skipped, so the
            // renamed entry's old number is not counted against it.
            const bool ours =
                l.reading.pid == pid &&
                std::any_of (entries.begin(), entries.end(), [&] (auto& e) { return e->id == l.reading.instanceId; });
            if (!ours)
                used.push_back (defaultNumber (l.reading.name));
        }
    }

    int n = 1;

    while (std::find (used.begin(), used.end(), n) != used.end())
        ++n;

    return defaultNamePrefix + std::to_string (n);
}

bool SpectrumSharing::nameInUseElsewhere (const std::string& name, const Entry& e) const
{
    const int mySlot = e.slot;
    const auto pid = (std::int32_t) getpid();

    // Of two slots with one name only the holder of the later slot renames; e.g. ours in slot 5
    // and another in slot 2 makes us pick again, while the other keeps its name. Needs entriesLock
    // held for isOurs.
    if (mySlot < 0)
        return false;

    // Another registry's instance: of another process, or of another copy of this code in
    // this one (the VST3 and the LV2 plug-in in one host).
    const auto isOurs = [&] (const SegmentAccess::Reading& r)
    {
        return r.pid == pid &&
               std::any_of (entries.begin(), entries.end(), [&] (auto& other) { return other->id == r.instanceId; });
    };

    for (auto& l : passListed)
        if (l.slot < mySlot && l.reading.name == name && !isOurs (l.reading))
            return true;

    return false;
}

void SpectrumSharing::othersThan (const Entry& self, std::vector<PeerSpectrum>& into)
{
    // Filled in place: a caller that keeps `into` reuses its storage (up to 64 spectra from
    // the segment and those of this process).
    std::size_t count = 0;
    // Reuses existing elements; callers overwrite every field, and the final resize drops any left
    // over.
    const auto next = [&]() -> PeerSpectrum&
    {
        if (count == into.size())
            into.emplace_back();

        auto& peer = into[count++];
        peer.inThisProcess = false;
        return peer;
    };

    // A snapshot of this registry's ids, so the segment is read after entriesLock is released.
    std::vector<std::uint64_t> ownIds;
    const std::uint64_t now = SpectrumSegment::nowMs();
    const auto pid = (std::int32_t) getpid();

    {
        std::lock_guard<std::mutex> guard (entriesLock);
        ownIds.reserve (entries.size());
        into.reserve (entries.size() + SegmentLayout::slotCount);

        for (auto& e : entries)
        {
            ownIds.push_back (e->id);

            if (e.get() == &self)
                continue;

            auto& peer = next();
            peer.name = e->name;
            peer.sampleRate = e->tap.sampleRate.load (std::memory_order_acquire);
            peer.magnitudes = e->published;
            // The min turns a publishedMs written after `now` was taken into an age of 0 instead
            // of a wrapped unsigned difference.
            peer.ageSeconds = (double) (now - std::min (now, e->publishedMs)) / 1000.0;
            peer.inThisProcess = true;
            peer.pid = pid;
            peer.instanceId = e->id;
        }
    }

    // The same checks as readLive: the object and its header are looked at again before any slot
    // is read.
    if (segment != nullptr && segment->verify() &&
        SegmentAccess::checkHeader (segment->data(), SegmentLayout::segmentSize) == nullptr)
    {
        const std::size_t fromThisProcess = count;
        SegmentAccess::Reading r;

        for (int slot = 0; slot < (int) SegmentLayout::slotCount; ++slot)
        {
            if (SegmentAccess::readSlot (segment->data(), slot, now, r) != SegmentAccess::SlotState::listed)
                continue;

            const bool ours = r.pid == pid && std::find (ownIds.begin(), ownIds.end(), r.instanceId) != ownIds.end();
            // Only entries taken from the segment are compared, so an instance found in two slots
            // is listed once.
            const bool seen =
                std::any_of (into.begin() + (std::ptrdiff_t) fromThisProcess, into.begin() + (std::ptrdiff_t) count,
                             [&] (const PeerSpectrum& p) { return p.pid == r.pid && p.instanceId == r.instanceId; });

            if (ours || seen)
                continue;

            auto& peer = next();
            peer.name = r.name;
            peer.sampleRate = r.sampleRate;
            peer.magnitudes = r.magnitudes;
            peer.ageSeconds = (double) (now - std::min (now, r.heartbeatMs)) / 1000.0;
            peer.pid = r.pid;
            peer.instanceId = r.instanceId;
        }
    }

    // Cuts off elements kept from an earlier, longer call.
    into.resize (count);
}

// ---------------------------------------------------------------------------
SpectrumSharing::Member::Member (SpectrumSharing& s, std::shared_ptr<Entry> e)
    : sharing (s)
    , entry (std::move (e))
    , tap (entry->tap)
{
}

SpectrumSharing::Member::~Member()
{
    sharing.leave (entry);
}

void SpectrumSharing::Member::prepare (double sampleRate) noexcept
{
    // The release store pairs with the acquire loads in publishEntry and othersThan.
    tap.sampleRate.store (sampleRate, std::memory_order_release);
}

void SpectrumSharing::Member::setName (const std::string& newName)
{
    std::string checked;
    // The size counts the terminating NUL of c_str(), which parseName requires within it.
    const bool usable = !newName.empty() && SegmentAccess::parseName (newName.c_str(), newName.size() + 1, checked);

    std::lock_guard<std::mutex> guard (sharing.entriesLock);
    // A name the user gave is never changed by the clash check; only default names are.
    entry->hasDefaultName = !usable;

    if (usable)
        entry->name = checked.substr (0, SegmentAccess::fittingNameLength (checked.c_str()));
    else
        entry->name = sharing.freeDefaultName (entry.get());
}

std::string SpectrumSharing::Member::name() const
{
    std::lock_guard<std::mutex> guard (sharing.entriesLock);
    return entry->name;
}

std::vector<PeerSpectrum> SpectrumSharing::Member::others() const
{
    std::vector<PeerSpectrum> peers;
    sharing.othersThan (*entry, peers);
    return peers;
}

void SpectrumSharing::Member::others (std::vector<PeerSpectrum>& into) const
{
    sharing.othersThan (*entry, into);
}

bool SpectrumSharing::Member::isPublishing() const noexcept
{
    // Reflects the slot as of the last pass or leave: -1 while unclaimed, lost or after leaving.
    return entry->slot.load() >= 0;
}

std::uint64_t SpectrumSharing::Member::instanceId() const noexcept
{
    return entry->id;
}
