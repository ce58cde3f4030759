#include "app/StandaloneApp.h"

#include <atomic>
#include <csignal>

namespace
{
const char* const applicationName = "velmora Zadidaro";
const char* const applicationVersion = "3.0.0";

// Set from a signal handler; polled on the message thread.
std::atomic<bool> terminationRequested { false };
static_assert (std::atomic<bool>::is_always_lock_free);

extern "C" void onTerminationSignal (int)
{
    terminationRequested.store (true);
}

void installTerminationHandlers()
{
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = 0;
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
}

bool hasDisplay()
{
    return ! juce::Desktop::getInstance().getDisplays().displays.isEmpty();
}
} // namespace

StandaloneApp::StandaloneApp()
{
    appProperties.setStorageParameters (settingsOptions());
}

juce::PropertiesFile::Options StandaloneApp::settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
   #if JUCE_LINUX || JUCE_BSD
    options.folderName = "~/.config";  // where JUCE's standalone wrapper keeps settings on Linux
   #else
    options.folderName = "";
   #endif
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    return options;
}

const juce::String StandaloneApp::getApplicationName()
{
    return applicationName;
}

const juce::String StandaloneApp::getApplicationVersion()
{
    return applicationVersion;
}

bool StandaloneApp::moreThanOneInstanceAllowed()
{
    return true;
}

void StandaloneApp::anotherInstanceStarted (const juce::String&)
{
}

void StandaloneApp::initialise (const juce::String&)
{
    auto* settings = appProperties.getUserSettings();

    if (hasDisplay())
    {
        const auto background = juce::LookAndFeel::getDefaultLookAndFeel()
                                    .findColour (juce::ResizableWindow::backgroundColourId);
        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (getApplicationName(), background, settings,
                                                                     false, juce::String(), nullptr,
                                                                     juce::Array<juce::StandalonePluginHolder::PluginInOuts>(),
                                                                     false);
        mainWindow->setVisible (true);
    }
    else
    {
        headlessHolder = std::make_unique<juce::StandalonePluginHolder> (settings, false, juce::String(), nullptr,
                                                                         juce::Array<juce::StandalonePluginHolder::PluginInOuts>(),
                                                                         false);
    }

    installTerminationHandlers();
    startTimer (100);
}

juce::StandalonePluginHolder* StandaloneApp::holder() const
{
    if (mainWindow != nullptr)
        return mainWindow->pluginHolder.get();

    return headlessHolder.get();
}

void StandaloneApp::shutdown()
{
    stopTimer();

    // Every way out ends here, so the plug-in state is written here; destroying
    // the holder then writes the device setup.
    if (auto* h = holder())
        h->savePluginState();

    mainWindow = nullptr;
    headlessHolder = nullptr;
    appProperties.saveIfNeeded();
}

void StandaloneApp::systemRequestedQuit()
{
    if (auto* h = holder())
        h->savePluginState();

    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
    {
        juce::Timer::callAfterDelay (100, []
        {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });
    }
    else
    {
        quit();
    }
}

void StandaloneApp::timerCallback()
{
    if (terminationRequested.exchange (false))
        systemRequestedQuit();
}

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new StandaloneApp();
}
