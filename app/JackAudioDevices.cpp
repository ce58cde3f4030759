// The application's own build of JUCE's audio device module, with the JACK device
// type compiled in. libjack is opened at run time, so the application still starts
// on a machine without JACK and offers ALSA alone there.
//
// zadidaro_core builds the same module without JACK for the plug-ins, which never
// open a device. This object defines every symbol of that one, so the linker takes
// it and leaves the library's copy out of the application.

#ifndef JucePlugin_Name
#error "Built only as part of the application, where the product name is defined"
#endif

#define JUCE_JACK 1
#define JUCE_JACK_CLIENT_NAME JucePlugin_Name

#include <juce_audio_devices/juce_audio_devices.cpp>
