#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

// The wrapper's own headers need the modules above first.
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <memory>

// The desktop application: JUCE's standalone plug-in holder and window, with the
// product's identity and settings storage. Without a display it runs the holder
// alone. Whichever way it quits (window close button, quit command, SIGINT or
// SIGTERM, even during start-up) the plug-in state and the device setup are written
// to the settings file. A damaged settings file is never handed to JUCE: it is kept
// as a ".bad" copy, the application starts with defaults and says so in one line
// (in the window, or on stderr without one), and a valid file is written on quit.
//
// The key input is the device's third and fourth inputs (under JACK, in_3 and in_4): they
// are switched on whenever the device has them (see keepKeyInputsOn).
class StandaloneApp : public juce::JUCEApplication, private juce::Timer, private juce::ChangeListener
{
public:
    StandaloneApp();

    static juce::PropertiesFile::Options settingsOptions();

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void anotherInstanceStarted (const juce::String&) override;

    void initialise (const juce::String&) override;
    void shutdown() override;
    void systemRequestedQuit() override;

private:
    juce::StandalonePluginHolder* holder() const;
    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void keepKeyInputsOn();
    void publishKeyChannels();

    juce::ApplicationProperties appProperties;
    juce::PropertySet unsavedSettings; // used when a damaged file could not be moved aside
    std::unique_ptr<juce::Component> notice;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    std::unique_ptr<juce::StandalonePluginHolder> headlessHolder;
};
