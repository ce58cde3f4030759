#include "share/SpectrumSegment.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
std::string describeErrno (const char* what)
{
    return std::string (what) + ": " + std::strerror (errno);
}
} // namespace

std::string SpectrumSegment::nameForThisUser()
{
    if (const char* overridden = std::getenv ("ZADIDARO_SHARE_SEGMENT"); overridden != nullptr && *overridden != 0)
        return overridden;

    return "/velmora-zadidaro-" + std::to_string ((unsigned long) geteuid()) + "-v" +
           std::to_string (SegmentLayout::layoutVersion);
}

SpectrumSegment::SpectrumSegment (std::string name)
    : segmentName (std::move (name))
{
    // A creator that died between creating the object and writing its header leaves one
    // that no opener could ever use: it is removed and made again, once.
    if (open() == Outcome::unfinished)
    {
        shm_unlink (segmentName.c_str());
        why.clear();

        if (open() == Outcome::unfinished)
            why = "the shared segment was left unfinished by the program that created it";
    }
}

SpectrumSegment::~SpectrumSegment()
{
    if (base != nullptr)
        munmap (base, SegmentLayout::segmentSize);

    if (segmentFd >= 0)
        close (segmentFd);
}

std::string SpectrumSegment::problem() const
{
    std::lock_guard<std::mutex> guard (whyLock);
    return why;
}

namespace
{
const char* whatIsWrongWith (const struct stat& st)
{
    if (st.st_uid != geteuid())
        return "the shared segment belongs to another user";
    if ((st.st_mode & 07777) != (S_IRUSR | S_IWUSR))
        return "the shared segment's permissions are not 0600";
    if (st.st_size != (off_t) SegmentLayout::segmentSize)
        return "the shared segment's size does not match this layout";
    return nullptr;
}
} // namespace

bool SpectrumSegment::verify()
{
    if (!isOpen())
        return false;

    struct stat st
    {
    };

    if (fstat (segmentFd, &st) != 0)
        closeFor ("the shared segment can no longer be inspected");
    else if (const char* wrong = whatIsWrongWith (st))
        closeFor (wrong);

    return isOpen();
}

void SpectrumSegment::closeFor (const char* reason)
{
    // The mapping stays (another thread may be reading it this moment); nothing touches it
    // from now on.
    std::lock_guard<std::mutex> guard (whyLock);

    if (!closedSince.exchange (true))
        why = std::string ("another program changed the shared segment: ") + reason;
}

SpectrumSegment::Outcome SpectrumSegment::open()
{
    constexpr mode_t mode = S_IRUSR | S_IWUSR; // 0600: this user alone
    bool created = false;
    int fd = shm_open (segmentName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);

    if (fd >= 0)
    {
        created = true;

        // The umask may have taken bits away; the size is set once, by its creator only.
        if (fchmod (fd, mode) != 0 || ftruncate (fd, (off_t) SegmentLayout::segmentSize) != 0)
        {
            why = describeErrno ("cannot set up the new shared segment");
            close (fd);
            shm_unlink (segmentName.c_str());
            return Outcome::refused;
        }
    }
    else if (errno == EEXIST)
    {
        fd = shm_open (segmentName.c_str(), O_RDWR | O_CLOEXEC, 0);
    }

    if (fd < 0)
    {
        why = describeErrno ("cannot open the shared segment");
        return Outcome::refused;
    }

    // Another process may have created it a moment ago and not yet sized it: wait a little
    // for the size, then hold it to this user, mode 0600 and exactly the layout's size.
    struct stat st = {};
    for (int attempt = 0;; ++attempt)
    {
        if (fstat (fd, &st) != 0)
        {
            why = describeErrno ("cannot inspect the shared segment");
            close (fd);
            return Outcome::refused;
        }

        if (st.st_size != 0 || attempt == 50)
            break;

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    if (const char* wrong = whatIsWrongWith (st))
    {
        why = wrong;
        close (fd);
        return st.st_size == 0 && !created && st.st_uid == geteuid() ? Outcome::unfinished : Outcome::refused;
    }

    void* mapped = mmap (nullptr, SegmentLayout::segmentSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);

    if (mapped == MAP_FAILED)
    {
        why = describeErrno ("cannot map the shared segment");
        close (fd);
        return Outcome::refused;
    }

    auto* bytes = static_cast<std::uint8_t*> (mapped);

    if (created)
        SegmentAccess::initialiseHeader (bytes);

    // The creator writes the header right after sizing it: give it a moment.
    const char* headerProblem = nullptr;

    for (int attempt = 0; attempt <= 50; ++attempt)
    {
        headerProblem = SegmentAccess::checkHeader (bytes, SegmentLayout::segmentSize);

        if (headerProblem == nullptr ||
            __atomic_load_n (&reinterpret_cast<const SegmentLayout::Header*> (bytes)->magic, __ATOMIC_ACQUIRE) != 0)
            break;

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    if (headerProblem != nullptr)
    {
        const bool neverWritten =
            __atomic_load_n (&reinterpret_cast<const SegmentLayout::Header*> (bytes)->magic, __ATOMIC_ACQUIRE) == 0;
        why = headerProblem;
        munmap (mapped, SegmentLayout::segmentSize);
        close (fd);
        return neverWritten && !created ? Outcome::unfinished : Outcome::refused;
    }

    base = bytes;
    segmentFd = fd; // kept for verify()
    return Outcome::opened;
}

int SpectrumSegment::claim (std::uint64_t owner, std::uint64_t now, const SegmentAccess::Publication& first) noexcept
{
    return isOpen() ? SegmentAccess::claimSlot (base, owner, now, first) : -1;
}

bool SpectrumSegment::publish (int slot, std::uint64_t owner, const SegmentAccess::Publication& p) noexcept
{
    return isOpen() && SegmentAccess::publish (base, slot, owner, p);
}

void SpectrumSegment::release (int slot, std::uint64_t owner) noexcept
{
    if (isOpen())
        SegmentAccess::releaseSlot (base, slot, owner);
}

void SpectrumSegment::readLive (std::uint64_t now, std::vector<Listed>& into)
{
    into.clear();

    if (!verify())
        return;

    // The header is read again each time: another program may have damaged it since.
    if (SegmentAccess::checkHeader (base, SegmentLayout::segmentSize) != nullptr)
        return;

    into.reserve (SegmentLayout::slotCount);

    for (int i = 0; i < (int) SegmentLayout::slotCount; ++i)
    {
        into.push_back ({ i, {} });

        if (SegmentAccess::readSlot (base, i, now, into.back().reading) != SegmentAccess::SlotState::listed)
            into.pop_back();
    }
}

void SpectrumSegment::unlink (const std::string& name)
{
    shm_unlink (name.c_str());
}

std::uint64_t SpectrumSegment::nowMs() noexcept
{
    timespec ts {};
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return (std::uint64_t) ts.tv_sec * 1000u + (std::uint64_t) ts.tv_nsec / 1000000u;
}
