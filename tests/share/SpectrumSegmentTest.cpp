// The shared segment as the system holds it: named per user, private to the user, and
// refused when what is found under its name cannot be trusted.
#include "share/SpectrumSegment.h"
#include "ShareTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Checks both ways of naming the segment, then puts the caller's ZADIDARO_SHARE_SEGMENT back as it
// was.
TEST (SpectrumSegment, NamedPerUserAndLayoutUnlessOverridden)
{
    // The value is copied into `saved` because setenv and unsetenv below may invalidate the
    // pointer getenv returned.
    const char* previous = std::getenv ("ZADIDARO_SHARE_SEGMENT");
    const std::string saved = previous != nullptr ? previous : "";

    unsetenv ("ZADIDARO_SHARE_SEGMENT");
    // With no override the name carries the effective user id: for uid 1000 the expected name is
    // "/velmora-zadidaro-1000-v1".
    EXPECT_EQ (SpectrumSegment::nameForThisUser(), "/velmora-zadidaro-" + std::to_string (geteuid()) + "-v1");

    setenv ("ZADIDARO_SHARE_SEGMENT", "/elsewhere", 1);
    EXPECT_EQ (SpectrumSegment::nameForThisUser(), "/elsewhere");

    if (previous != nullptr)
        setenv ("ZADIDARO_SHARE_SEGMENT", saved.c_str(), 1);
    else
        unsetenv ("ZADIDARO_SHARE_SEGMENT");
}

TEST (SpectrumSegment, CreatedPrivateToTheUserAndSharedByEveryOpener)
{
    ScratchSegment scratch ("private");
    // With a umask of 0 a creator that leaned on the mask would get a wider mode, so the 0600
    // check below proves the mode is set explicitly.
    const mode_t previousMask = umask (0); // a permissive umask must not widen the mode
    SpectrumSegment first (scratch.name);
    umask (previousMask);
    ASSERT_TRUE (first.isOpen()) << first.problem();

    // Opened with shm_open directly, not through SpectrumSegment, so mode, owner and size are read
    // as the system holds them.
    const int fd = shm_open (scratch.name.c_str(), O_RDONLY, 0);
    ASSERT_GE (fd, 0);
    struct stat st
    {
    };
    ASSERT_EQ (fstat (fd, &st), 0);
    close (fd);
    // The mask 07777 keeps only the permission bits and drops the file type bits of st_mode.
    EXPECT_EQ (st.st_mode & 07777, 0600u);
    EXPECT_EQ (st.st_uid, geteuid());
    EXPECT_EQ ((std::size_t) st.st_size, SegmentLayout::segmentSize);

    // A second opener maps the same slots.
    SpectrumSegment second (scratch.name);
    ASSERT_TRUE (second.isOpen()) << second.problem();

    const auto now = SpectrumSegment::nowMs();
    SegmentAccess::Publication p;
    p.pid = getpid();
    p.instanceId = 3;
    p.name = "Drums";
    p.sampleRate = 44100.0;
    p.heartbeatMs = now;
    // Any non-negative result from claim counts as a claimed slot.
    ASSERT_GE (first.claim (SegmentLayout::makeOwner (5, now), now, p), 0);

    std::vector<SpectrumSegment::Listed> listed;
    // Reading through `second` proves the publication written through `first` crossed between two
    // separate mappings.
    second.readLive (now, listed);
    ASSERT_EQ (listed.size(), 1u);
    EXPECT_EQ (listed[0].reading.name, "Drums");
}

// What is found under the segment's name is refused unless it is this user's, 0600, of the
// layout's size and header; an object its creator left unfinished is made again.
TEST (SpectrumSegment, RefusesWhatItCannotTrustAndRemakesWhatWasLeftUnfinished)
{
    // Each case makes an object of the given mode and size, optionally writes bytes into it, and
    // says whether SpectrumSegment should make it again (open, no problem) or refuse it.
    struct Case
    {
        const char* name;
        mode_t mode;
        off_t size;
        std::function<void (std::uint8_t*)> fill;
        bool madeAgain = false;
    };

    const auto validHeader = [] (std::uint8_t* bytes) { SegmentAccess::initialiseHeader (bytes); };
    const off_t size = (off_t) SegmentLayout::segmentSize;

    const Case cases[] = {
        { "readable by others", 0644, size, validHeader },
        { "read-only", 0400, size, validHeader },
        { "too small", 0600, 4096, nullptr },
        { "too large", 0600, size + 4096, nullptr },
        { "left empty", 0600, 0, nullptr, true },
        { "sized, header never written", 0600, size, nullptr, true },
        { "random bytes", 0600, size,
          [] (std::uint8_t* bytes)
          {
              // A fixed seed writes the same bytes on every run, so a failure repeats.
              std::mt19937 random (3);
              for (std::size_t i = 0; i < SegmentLayout::segmentSize; ++i)
                  bytes[i] = (std::uint8_t) random();
          } },
        { "another layout", 0600, size,
          [] (std::uint8_t* bytes)
          {
              SegmentAccess::initialiseHeader (bytes);
              // The header is otherwise valid, so only the layout version check can refuse this
              // case.
              reinterpret_cast<SegmentLayout::Header*> (bytes)->layoutVersion = 99;
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScratchSegment scratch ("refused");
        // ScratchSegment has already unlinked any leftover, and O_EXCL makes sure the object is
        // the one this case builds.
        const int fd = shm_open (scratch.name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE (fd, 0);
        ASSERT_EQ (ftruncate (fd, c.size), 0);

        if (c.fill)
        {
            // Only cases with a fill map the object; none of them has size 0, which mmap would
            // reject.
            void* m = mmap (nullptr, (size_t) c.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            ASSERT_NE (m, MAP_FAILED);
            c.fill (static_cast<std::uint8_t*> (m));
            munmap (m, (size_t) c.size);
        }

        // The mode is set after filling, so the read-only 0400 case can still be written during
        // setup.
        ASSERT_EQ (fchmod (fd, c.mode), 0);
        close (fd);

        SpectrumSegment segment (scratch.name);
        // A refused object leaves the segment closed with a problem text; one made again opens
        // with an empty problem.
        EXPECT_EQ (segment.isOpen(), c.madeAgain) << segment.problem();
        EXPECT_EQ (segment.problem().empty(), c.madeAgain);
    }
}
