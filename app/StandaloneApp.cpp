#include "app/StandaloneApp.h"

#include "plugin/PluginProcessor.h"
#include "state/SettingsFile.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iostream>

namespace
{
const char* const applicationName = ZADIDARO_PRODUCT_NAME;
const char* const applicationVersion = ZADIDARO_VERSION;

// Set from a signal handler; polled on the message thread.
std::atomic<bool> terminationRequested { false };
static_assert (std::atomic<bool>::is_always_lock_free);

extern "C" void onTerminationSignal (int)
{
    terminationRequested.store (true);
}

void installTerminationHandlers()
{
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
}

bool hasDisplay()
{
    return !juce::Desktop::getInstance().getDisplays().displays.isEmpty();
}

// A one-line message across the top of the window's content, gone after a click or
// half a minute.
class NoticeBar : public juce::Component, private juce::ComponentListener, private juce::Timer
{
public:
    NoticeBar (juce::Component& parent, const juce::String& text)
        : owner (parent)
    {
        setName ("Settings notice");
        message = text;
        owner.addAndMakeVisible (this);
        owner.addComponentListener (this);
        componentMovedOrResized (owner, false, true);
        startTimer (30000);
    }

    ~NoticeBar() override { owner.removeComponentListener (this); }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xffb3261e));
        g.setColour (juce::Colours::white);
        g.setFont (14.0f);
        g.drawFittedText (message, getLocalBounds().reduced (8, 0), juce::Justification::centredLeft, 1);
    }

    void mouseUp (const juce::MouseEvent&) override { setVisible (false); }

private:
    void componentMovedOrResized (juce::Component&, bool, bool) override
    {
        setBounds (0, 0, owner.getWidth(), 26);
        toFront (false);
    }

    void componentChildrenChanged (juce::Component&) override { toFront (false); }

    void timerCallback() override
    {
        stopTimer();
        setVisible (false);
    }

    juce::Component& owner;
    juce::String message;
};
} // namespace

StandaloneApp::StandaloneApp()
{
    // First of all, so that a quit request at any later moment still saves.
    installTerminationHandlers();
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
    appProperties.setStorageParameters (settingsOptions());
}

juce::PropertiesFile::Options StandaloneApp::settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
    options.folderName = "~/.config"; // where JUCE's standalone wrapper keeps settings on Linux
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

void StandaloneApp::anotherInstanceStarted (const juce::String&) {}

void StandaloneApp::initialise (const juce::String&)
{
    // JUCE's reader must never see a damaged file: check it before anything opens it.
    const auto preparation = SettingsFile::prepare (settingsOptions().getDefaultFile());
    using Status = SettingsFile::Preparation::Status;
    juce::PropertySet* settings = &unsavedSettings;

    if (preparation.status != Status::unusable)
    {
        auto* file = appProperties.getUserSettings();

        if (preparation.status == Status::movedAside)
            file->setNeedsToBeSaved (true);

        settings = file;
    }

    if (hasDisplay())
    {
        const auto background =
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(), background, settings, false, juce::String(), nullptr,
            juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), false);
        mainWindow->setVisible (true);

        if (preparation.notice.isNotEmpty())
            if (auto* content = mainWindow->getContentComponent())
                notice = std::make_unique<NoticeBar> (*content, preparation.notice);
    }
    else
    {
        // Said first: opening the audio device can take seconds, and a quit meanwhile
        // must not swallow the notice.
        if (preparation.notice.isNotEmpty())
            std::cerr << applicationName << ": " << preparation.notice << std::endl;

        headlessHolder = std::make_unique<juce::StandalonePluginHolder> (
            settings, false, juce::String(), nullptr, juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), false);
    }

    if (auto* h = holder())
    {
        h->deviceManager.addChangeListener (this);
        keepKeyInputsOn();
    }

    startTimer (100);
}

// The processor takes the third and fourth inputs of the application's device as its key.
// JUCE's device settings offer only the main input's two channels, so whenever the device
// has more inputs and the main ones are on, the next two are switched on as well (left as
// they were when the device will not open with them). The processor is told how many key
// inputs arrive; a processor made anew (a reset to the defaults) is told at the next tick.
void StandaloneApp::keepKeyInputsOn()
{
    auto* h = holder();
    auto* device = h != nullptr ? h->deviceManager.getCurrentAudioDevice() : nullptr;

    if (device != nullptr)
    {
        auto setup = h->deviceManager.getAudioDeviceSetup();
        const int available = std::min (4, device->getInputChannelNames().size());
        auto wanted = setup.inputChannels;

        if (!wanted.isZero() && available > 2)
            wanted.setRange (2, available - 2, true);

        if (wanted != setup.inputChannels)
        {
            const auto before = setup;
            setup.inputChannels = wanted;
            setup.useDefaultInputChannels = false;

            if (const auto error = h->deviceManager.setAudioDeviceSetup (setup, true); error.isNotEmpty())
            {
                std::cerr << applicationName << ": the key inputs 3 and 4 cannot be opened (" << error
                          << "); the device stays as it was" << std::endl;
                h->deviceManager.setAudioDeviceSetup (before, true);
            }
        }
    }

    publishKeyChannels();
}

void StandaloneApp::publishKeyChannels()
{
    auto* h = holder();

    if (h == nullptr)
        return;

    auto* device = h->deviceManager.getCurrentAudioDevice();
    const int inputs = device != nullptr ? device->getActiveInputChannels().countNumberOfSetBits() : 0;

    if (auto* processor = dynamic_cast<VelmoraRurezazaProcessor*> (h->processor.get()))
        processor->deviceKeyChannels.store (std::clamp (inputs - 2, 0, 2));
}

void StandaloneApp::changeListenerCallback (juce::ChangeBroadcaster*)
{
    keepKeyInputsOn();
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

    if (auto* h = holder())
        h->deviceManager.removeChangeListener (this);

    // Every way out ends here, so the plug-in state is written here; destroying
    // the holder then writes the device setup.
    if (auto* h = holder())
        h->savePluginState();

    notice = nullptr;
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
        juce::Timer::callAfterDelay (100,
                                     []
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
    publishKeyChannels();

    if (terminationRequested.exchange (false))
        systemRequestedQuit();
}

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new StandaloneApp();
}
