#include "fuzz/FuzzTarget.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

void fuzz_target::check (bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf (stderr, "fuzz target: %s\n", what);
        std::abort();
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The processors made here share their spectra with no other process.
    setenv ("ZADIDARO_SHARE_SEGMENT", "off", 0);

    // JUCE's message manager for the lifetime of the process, never destroyed: JUCE's
    // own statics may be gone by the time this one's destructor would run.
    static auto* initialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (initialiser);
    return 0;
}
