#include "plugin/PluginProcessor.h"

#include "plugin/PluginStateTree.h"

#include <algorithm>

// Stereo in and out, and the key: an input bus, off until a host routes a side-chain to it.
// The application has no key bus: JUCE's device player fits only processors with one input
// bus to a device (with a second bus it would leave a mono device's input on the left
// only); the key arrives there as device inputs (see deviceKeyChannels).
juce::AudioProcessor::BusesProperties VelmoraRurezazaProcessor::buses()
{
    auto buses = BusesProperties()
                     .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                     .withOutput ("Output", juce::AudioChannelSet::stereo(), true);

    if (juce::PluginHostType::getPluginLoadedAs() != wrapperType_Standalone)
        buses = buses.withInput ("Key", juce::AudioChannelSet::stereo(), false);

    return buses;
}

VelmoraRurezazaProcessor::VelmoraRurezazaProcessor (EditorFactory factory)
    : juce::AudioProcessor (buses())
    , apvts (*this, nullptr, "STATE", Params::createLayout())
    , editorFactory (factory)
    , sharing (SpectrumSharing::forThisProcess().join())
{
}

VelmoraRurezazaProcessor::~VelmoraRurezazaProcessor() = default;

const juce::String VelmoraRurezazaProcessor::getName() const
{
    return ZADIDARO_PRODUCT_NAME;
}

void VelmoraRurezazaProcessor::prepareToPlay (double sampleRate, int)
{
    chain.prepare (sampleRate);
    inputAnalyser.sampleRate.store (sampleRate, std::memory_order_release);
    outputAnalyser.sampleRate.store (sampleRate, std::memory_order_release);
    sharing->prepare (sampleRate);
}

void VelmoraRurezazaProcessor::releaseResources() {}

void VelmoraRurezazaProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, false);
}

void VelmoraRurezazaProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, true);
}

juce::AudioProcessorParameter* VelmoraRurezazaProcessor::getBypassParameter() const
{
    return bypassParameter;
}

// The whole signal path on the main bus, with the analysers before and after it, and the
// key bus for the bands that follow it when the host has it enabled.
//
// In the application, JUCE's device player hands over every active device input, so the
// third and fourth device inputs (under JACK, in_3 and in_4) arrive as the block's third
// and fourth channels: they are the key, as many of them as the application says are
// device inputs (a third alone is a mono key).
void VelmoraRurezazaProcessor::process (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept
{
    juce::ScopedNoDenormals noDenormals;
    const auto* keyBus = getBus (true, 1);
    const bool keyBusOn = keyBus != nullptr && keyBus->isEnabled() && keyBus->getNumberOfChannels() > 0 &&
                          getTotalNumInputChannels() <= buffer.getNumChannels();
    const int deviceKey = std::clamp (deviceKeyChannels.load (std::memory_order_relaxed), 0, 2);
    const bool keyInDeviceChannels =
        !keyBusOn && deviceKey > 0 && getMainBusNumInputChannels() == 2 && buffer.getNumChannels() >= 2 + deviceKey;
    const bool hasKey = keyBusOn || keyInDeviceChannels;
    keyConnected.store (hasKey, std::memory_order_relaxed);

    const auto n = buffer.getNumSamples();
    auto* const* channels = buffer.getArrayOfWritePointers();

    // Without a key, the block is the main bus (every channel a host hands over).
    auto main = keyBusOn              ? getBusBuffer (buffer, false, 0)
                : keyInDeviceChannels ? juce::AudioBuffer<float> (channels, 2, n)
                                      : juce::AudioBuffer<float> (channels, buffer.getNumChannels(), n);
    const auto key = keyBusOn              ? getBusBuffer (buffer, true, 1)
                     : keyInDeviceChannels ? juce::AudioBuffer<float> (channels + 2, deviceKey, n)
                                           : juce::AudioBuffer<float>();

    inputAnalyser.pushBlock (main);
    // The host's current rate; before a host has set one, the rate given to prepareToPlay.
    chain.process (main, hostBypassed, getSampleRate(), hasKey ? &key : nullptr);
    outputAnalyser.pushBlock (main);
    sharing->pushBlock (main);
}

double VelmoraRurezazaProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool VelmoraRurezazaProcessor::acceptsMidi() const
{
    return false;
}

bool VelmoraRurezazaProcessor::producesMidi() const
{
    return false;
}

bool VelmoraRurezazaProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* VelmoraRurezazaProcessor::createEditor()
{
    return editorFactory != nullptr ? editorFactory (*this) : nullptr;
}

bool VelmoraRurezazaProcessor::hasEditor() const
{
    return editorFactory != nullptr;
}

int VelmoraRurezazaProcessor::getNumPrograms()
{
    return 1;
}

int VelmoraRurezazaProcessor::getCurrentProgram()
{
    return 0;
}

void VelmoraRurezazaProcessor::setCurrentProgram (int) {}

const juce::String VelmoraRurezazaProcessor::getProgramName (int)
{
    return {};
}

void VelmoraRurezazaProcessor::changeProgramName (int, const juce::String&) {}

void VelmoraRurezazaProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    PluginState::Names names;
    {
        std::lock_guard<std::mutex> guard (namesLock);
        names = { userName, compareWith };
    }

    PluginState::write (apvts, destData, names);
}

void VelmoraRurezazaProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (!PluginState::restore (apvts, data, sizeInBytes))
        return;

    chain.stateWasLoaded();
    history.clear();

    const auto names = PluginState::parseNames (data, sizeInBytes);
    {
        std::lock_guard<std::mutex> guard (namesLock);
        userName = names.instance;
        compareWith = names.compareWith;
    }

    publishName();
}

void VelmoraRurezazaProcessor::updateTrackProperties (const TrackProperties& properties)
{
    {
        std::lock_guard<std::mutex> guard (namesLock);
        trackName = PluginState::checkedName (properties.name);
    }

    publishName();
}

juce::String VelmoraRurezazaProcessor::getInstanceName() const
{
    std::lock_guard<std::mutex> guard (namesLock);
    return userName;
}

void VelmoraRurezazaProcessor::setInstanceName (const juce::String& name)
{
    {
        std::lock_guard<std::mutex> guard (namesLock);
        userName = PluginState::checkedName (name);
    }

    publishName();
}

juce::String VelmoraRurezazaProcessor::getPublishedName() const
{
    return juce::String::fromUTF8 (sharing->name().c_str());
}

juce::String VelmoraRurezazaProcessor::getCompareWith() const
{
    std::lock_guard<std::mutex> guard (namesLock);
    return compareWith;
}

void VelmoraRurezazaProcessor::setCompareWith (const juce::String& name)
{
    std::lock_guard<std::mutex> guard (namesLock);
    compareWith = PluginState::checkedName (name);
}

// One lock at a time: the registry's after this one's.
void VelmoraRurezazaProcessor::publishName()
{
    juce::String name;
    {
        std::lock_guard<std::mutex> guard (namesLock);
        name = userName.isNotEmpty() ? userName : trackName;
    }

    sharing->setName (name.toStdString());
}

bool VelmoraRurezazaProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainIn = layouts.getMainInputChannelSet();
    const auto mainOut = layouts.getMainOutputChannelSet();

    if (mainIn != mainOut)
        return false;

    // The key: off, mono or stereo.
    if (layouts.inputBuses.size() > 1)
    {
        const auto key = layouts.getChannelSet (true, 1);

        if (!key.isDisabled() && key != juce::AudioChannelSet::mono() && key != juce::AudioChannelSet::stereo())
            return false;
    }

    return mainIn == juce::AudioChannelSet::mono() || mainIn == juce::AudioChannelSet::stereo();
}
