// Another process of the user running one instance, for the sharing tests:
//   zadidaro_share_peer SEGMENT NAME HZ
// joins the sharing on SEGMENT (NAME, or the default name when NAME is empty), feeds a sine
// at HZ at 48 kHz in real time, prints "ready" and runs until it is killed.
#include "ShareTestSupport.h"
#include "share/SpectrumSharing.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: %s SEGMENT NAME HZ\n", argv[0]);
        return 2;
    }

    SpectrumSharing::Options options;
    options.segmentName = argv[1];
    SpectrumSharing sharing (options);
    auto member = sharing.join();
    member->prepare (48000.0);

    if (*argv[2] != 0)
        member->setName (argv[2]);

    std::printf ("ready %s\n", member->name().c_str());
    std::fflush (stdout);

    const double hz = std::atof (argv[3]);
    int phase = 0;

    for (;;)
    {
        member->pushBlock (sineBlock (hz, 48000.0, 480, phase));
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}
