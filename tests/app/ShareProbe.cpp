// Lists the instances publishing in a shared spectrum segment, for the sharing test:
//
//     zadidaro_share_probe SEGMENT
//
// prints one line per live slot, its fields separated by tabs, the name last:
//
//     PID  RATE  LOUDEST_HZ  AGE_MS  NAME
//
// RATE is the instance's sample rate in Hz, LOUDEST_HZ the frequency of its loudest bin
// (bin k at k * RATE / 4096 Hz; 0 when its spectrum is silent), AGE_MS how long ago its
// last heartbeat was (negative when a little ahead of this process's clock). The probe
// only reads: it opens a segment that is already there (exit 1 with a message when there
// is none or it cannot be used) and never takes or writes a slot.
#include "share/SegmentAccess.h"
#include "share/SpectrumSegment.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr double fftSize = 2.0 * SegmentLayout::binCount;

double loudestFrequency (const SegmentAccess::Reading& r)
{
    std::size_t loudest = 0;
    float level = 0.0f;

    // Bin 0 is not used.
    for (std::size_t k = 1; k < r.magnitudes.size(); ++k)
        if (r.magnitudes[k] > level)
        {
            level = r.magnitudes[k];
            loudest = k;
        }

    return (double) loudest * r.sampleRate / fftSize;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s SEGMENT\n", argv[0]);
        return 2;
    }

    const char* name = argv[1];

    // SpectrumSegment makes the segment when it is missing: look first, without creating.
    const int fd = shm_open (name, O_RDONLY | O_CLOEXEC, 0);

    if (fd < 0)
    {
        std::fprintf (stderr, "cannot open the shared segment %s: %s\n", name, std::strerror (errno));
        return 1;
    }

    close (fd);

    SpectrumSegment segment (name);

    if (!segment.isOpen())
    {
        std::fprintf (stderr, "cannot use the shared segment %s: %s\n", name, segment.problem().c_str());
        return 1;
    }

    const auto now = SpectrumSegment::nowMs();
    std::vector<SpectrumSegment::Listed> live;
    segment.readLive (now, live);

    for (const auto& listed : live)
    {
        const auto& r = listed.reading;
        std::printf ("%d\t%.0f\t%.1f\t%lld\t%s\n", (int) r.pid, r.sampleRate, loudestFrequency (r),
                     (long long) now - (long long) r.heartbeatMs, r.name.c_str());
    }

    return 0;
}
