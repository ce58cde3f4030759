#include "tests/support/TemporaryHome.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// The processor, its parameter tree and the editor need JUCE's message manager,
// but no display. Whatever the editor saves goes to a home folder of this run's own.
// Its processors share their spectra with no other process (unless the environment names a
// segment).
int main (int argc, char** argv)
{
    setenv ("ZADIDARO_SHARE_SEGMENT", "off", 0);
    ::testing::InitGoogleTest (&argc, argv);
    const TemporaryHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
