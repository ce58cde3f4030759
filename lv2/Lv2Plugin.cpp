#include "lv2/Lv2Plugin.h"
#include "lv2/Lv2Features.h"

#include "state/PluginState.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#if !defined(ZADIDARO_LV2_URI) || !defined(ZADIDARO_LV2_KEY_URI)
#error "ZADIDARO_LV2_URI and ZADIDARO_LV2_KEY_URI name the plain and the keyed plug-in"
#endif

namespace
{
// The key the state is saved under, by both plug-ins, so that a state moves from one to
// the other. Earlier builds used it too, so their projects load.
const std::string stateKey = std::string (ZADIDARO_LV2_URI) + ":StateString";

std::unique_ptr<juce::AudioProcessor> createProcessor()
{
    // The processor's parameter tree runs a timer on the message thread, which is already
    // running: it must not fire while the tree is being built (nor, below, destroyed).
    const juce::MessageManagerLock messageThreadWaits;
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_LV2;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    processor->enableAllBuses();
    return processor;
}

// The longest block the host says it will run, from the options feature, or 0.
uint32_t statedMaxBlockLength (const LV2_Feature* const* features)
{
    const auto* map = static_cast<const LV2_URID_Map*> (lv2FeatureData (features, LV2_URID__map));
    const auto* options = static_cast<const LV2_Options_Option*> (lv2FeatureData (features, LV2_OPTIONS__options));

    if (map == nullptr || options == nullptr)
        return 0;

    const auto maxLength = map->map (map->handle, LV2_BUF_SIZE__maxBlockLength);
    const auto atomInt = map->map (map->handle, LV2_ATOM__Int);
    const auto atomLong = map->map (map->handle, LV2_ATOM__Long);

    for (auto* o = options; o->key != 0; ++o)
    {
        if (o->key != maxLength || o->value == nullptr)
            continue;

        int64_t value = 0;

        if (o->type == atomInt && o->size == sizeof (int32_t))
            value = juce::readUnaligned<int32_t> (o->value);
        else if (o->type == atomLong && o->size == sizeof (int64_t))
            value = juce::readUnaligned<int64_t> (o->value);

        return value > 0 ? (uint32_t) std::min<int64_t> (value, Lv2Plugin::largestPiece) : 0;
    }

    return 0;
}
} // namespace

Lv2Plugin::Lv2Plugin (double rate, uint32_t maxBlockLength, bool keyed)
    : processor (createProcessor())
    , ports (Lv2Ports::bind (*processor, keyed))
    , connections (ports.size(), nullptr)
    , seen (new std::atomic<float>[ports.size()])
    , unconnectedAtRestore (ports.size(), 0)
    , set (new std::atomic<float>[ports.size()])
    , changes (new std::atomic<uint32_t>[ports.size()])
    , sampleRate (rate)
    , withKey (keyed)
{
    for (size_t i = 0; i < ports.size(); ++i)
    {
        set[i].store (std::numeric_limits<float>::quiet_NaN());
        seen[i].store (std::numeric_limits<float>::quiet_NaN());
        changes[i].store (0);
    }

    const auto blockLength = (int) (maxBlockLength > 0 ? maxBlockLength : defaultMaxBlockLength);
    // Stereo in and out. The keyed plug-in has the key bus on: run() hands the key over
    // whenever the host connected a key port. (setPlayConfigDetails would switch the key
    // bus off.)
    auto layout = processor->getBusesLayout();
    layout.getChannelSet (true, 0) = juce::AudioChannelSet::stereo();
    layout.getChannelSet (false, 0) = juce::AudioChannelSet::stereo();

    if (layout.inputBuses.size() > 1)
        layout.getChannelSet (true, 1) = withKey ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();

    processor->setBusesLayout (layout);
    processor->setRateAndBufferSizeDetails (sampleRate, blockLength);
    processor->prepareToPlay (sampleRate, blockLength);
    audio.setSize (4, blockLength); // the main input, then the key
    audio.clear();
    midi.ensureSize (16);
    freshlyPrepared = true;
}

Lv2Plugin::~Lv2Plugin()
{
    const juce::MessageManagerLock messageThreadWaits;
    processor->releaseResources();
    processor.reset();
}

void Lv2Plugin::connect (uint32_t port, void* data) noexcept
{
    if (port < connections.size())
        connections[port] = data;
}

void Lv2Plugin::activate()
{
    // The first activation follows instantiation, which prepared the processor; a later
    // one starts from a clean state, as after a transport reset.
    if (!freshlyPrepared)
        processor->prepareToPlay (sampleRate, audio.getNumSamples());

    freshlyPrepared = false;
}

uint32_t Lv2Plugin::changesByPort (uint32_t port) const noexcept
{
    return port < ports.size() ? changes[port].load (std::memory_order_acquire) : 0;
}

float Lv2Plugin::valueSetByPort (uint32_t port) const noexcept
{
    return port < ports.size() ? set[port].load (std::memory_order_relaxed) : std::numeric_limits<float>::quiet_NaN();
}

std::optional<float> Lv2Plugin::newPortValue (size_t i) const noexcept
{
    const auto* connection = static_cast<const float*> (connections[i]);

    if (ports[i].parameter == nullptr || connection == nullptr)
        return {};

    const float value = *connection;

    if (!std::isfinite (value) || value == seen[i].load (std::memory_order_relaxed))
        return {};

    return value;
}

void Lv2Plugin::setParameterFromPort (size_t i, float value) noexcept
{
    const auto& port = ports[i];
    const auto normalised = Lv2Ports::normalisedFromPort (port, value);

    if (port.parameter->getValue() != normalised)
        port.parameter->setValueNotifyingHost (normalised);
}

void Lv2Plugin::readControlPorts() noexcept
{
    const bool afterRestore = restored.exchange (false);

    for (size_t i = 0; i < ports.size(); ++i)
    {
        const auto value = newPortValue (i);

        if (!value)
            continue;

        seen[i].store (*value, std::memory_order_relaxed);

        if (afterRestore && unconnectedAtRestore[i] != 0)
            continue;

        setParameterFromPort (i, *value);
        set[i].store (Lv2Ports::portFromParameter (ports[i]), std::memory_order_relaxed);
        changes[i].fetch_add (1, std::memory_order_release);
    }
}

void Lv2Plugin::run (uint32_t frames) noexcept
{
    readControlPorts();

    if (auto* freeWheeling = static_cast<const float*> (connections[Lv2Ports::Index::freeWheeling]))
        processor->setNonRealtime (*freeWheeling > 0.5f);

    const auto longest = (uint32_t) audio.getNumSamples();

    for (uint32_t done = 0; done < frames;)
    {
        const auto piece = std::min (longest, frames - done);
        runPiece (done, piece);
        done += piece;
    }

    if (auto* latency = static_cast<float*> (connections[Lv2Ports::Index::latency]))
        *latency = (float) processor->getLatencySamples();
}

void Lv2Plugin::runPiece (uint32_t offset, uint32_t frames) noexcept
{
    // The key goes to the processor's key bus when the host connected either of its ports
    // (one alone feeds both sides); with neither, the processor has no key.
    const auto* key0 = withKey ? static_cast<const float*> (connections[Lv2Ports::Index::keyIn]) : nullptr;
    const auto* key1 = withKey ? static_cast<const float*> (connections[Lv2Ports::Index::keyIn + 1]) : nullptr;
    const bool keyed = key0 != nullptr || key1 != nullptr;
    juce::AudioBuffer<float> piece (audio.getArrayOfWritePointers(), keyed ? 4 : 2, (int) frames);

    for (int ch = 0; ch < 2; ++ch)
    {
        // A host may run in place (an output connected to its input's buffer), so the
        // input is copied before anything is written.
        if (const auto* in = static_cast<const float*> (connections[Lv2Ports::Index::audioIn + (size_t) ch]))
            piece.copyFrom (ch, 0, in + offset, (int) frames);
        else
            piece.clear (ch, 0, (int) frames);
    }

    if (keyed)
    {
        piece.copyFrom (2, 0, (key0 != nullptr ? key0 : key1) + offset, (int) frames);
        piece.copyFrom (3, 0, (key1 != nullptr ? key1 : key0) + offset, (int) frames);
    }

    processor->processBlock (piece, midi);

    for (int ch = 0; ch < 2; ++ch)
        if (auto* out = static_cast<float*> (connections[Lv2Ports::Index::audioOut + (size_t) ch]))
            std::memcpy (out + offset, piece.getReadPointer (ch), frames * sizeof (float));
}

juce::String Lv2Plugin::saveState()
{
    // A value the host has written into a port but no run() has read yet belongs in the
    // state: a host may save (Ardour does, on a session save without audio running) before
    // the next block. It is applied here as run() would apply it; run() then finds the
    // parameter already there. (The host may save while audio runs: parameters are safe
    // to set from any thread, and `seen` is only read here.)
    for (size_t i = 0; i < ports.size(); ++i)
        if (const auto value = newPortValue (i))
            setParameterFromPort (i, *value);

    juce::MemoryBlock block;
    processor->getStateInformation (block);
    return block.toBase64Encoding();
}

bool Lv2Plugin::restoreState (const char* text, size_t size)
{
    juce::MemoryBlock block;

    if (!PluginState::decodeBase64 ({ text, size }, block))
        return false;

    processor->setStateInformation (block.getData(), (int) block.getSize());

    // A restore never runs alongside run() (the plug-in does not offer thread-safe
    // restore), so the ports can be read here; `restored` hands `seen` to the next run().
    for (size_t i = 0; i < ports.size(); ++i)
    {
        if (ports[i].parameter == nullptr)
            continue;

        const auto* value = static_cast<const float*> (connections[i]);
        unconnectedAtRestore[i] = value == nullptr ? 1 : 0;

        if (value != nullptr && std::isfinite (*value))
            seen[i].store (*value, std::memory_order_relaxed);
    }

    restored = true;
    return true;
}

// ---------------------------------------------------------------------------------------
// The C interface.

namespace
{
LV2_Handle instantiate (const LV2_Descriptor* descriptor, double sampleRate, const char*,
                        const LV2_Feature* const* features)
{
    if (!(sampleRate > 0.0) || !std::isfinite (sampleRate))
        return nullptr;

    try
    {
        const bool keyed = std::strcmp (descriptor->URI, ZADIDARO_LV2_KEY_URI) == 0;
        auto* plugin = new Lv2Plugin (sampleRate, statedMaxBlockLength (features), keyed);

        // The state is saved under a URID. A host without a map (a command-line
        // processor) gets the plug-in without a state to save or restore; the ports
        // carry every parameter anyway.
        if (const auto* map = static_cast<const LV2_URID_Map*> (lv2FeatureData (features, LV2_URID__map)))
        {
            plugin->stateKeyUrid = map->map (map->handle, stateKey.c_str());
            plugin->stringUrid = map->map (map->handle, LV2_ATOM__String);
        }

        return plugin;
    }
    catch (...)
    {
        return nullptr;
    }
}

Lv2Plugin& self (LV2_Handle handle)
{
    return *static_cast<Lv2Plugin*> (handle);
}

LV2_State_Status save (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t,
                       const LV2_Feature* const*)
{
    auto& plugin = self (handle);

    if (plugin.stateKeyUrid == 0)
        return LV2_STATE_ERR_NO_FEATURE;

    const auto text = plugin.saveState();
    return (LV2_State_Status) store (state, plugin.stateKeyUrid, text.toRawUTF8(), text.getNumBytesAsUTF8() + 1,
                                     plugin.stringUrid, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status restore (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state, uint32_t,
                          const LV2_Feature* const*)
{
    auto& plugin = self (handle);

    if (plugin.stateKeyUrid == 0)
        return LV2_STATE_ERR_NO_FEATURE;

    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const auto* data = retrieve (state, plugin.stateKeyUrid, &size, &type, &flags);

    if (data == nullptr)
        return LV2_STATE_ERR_NO_PROPERTY;

    if (type != plugin.stringUrid)
        return LV2_STATE_ERR_BAD_TYPE;

    return plugin.restoreState (static_cast<const char*> (data), size) ? LV2_STATE_SUCCESS : LV2_STATE_ERR_UNKNOWN;
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state { save, restore };

    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &state;

    return nullptr;
}

constexpr LV2_Descriptor descriptorFor (const char* uri)
{
    return {
        uri,
        instantiate,
        [] (LV2_Handle h, uint32_t port, void* data) { self (h).connect (port, data); },
        [] (LV2_Handle h) { self (h).activate(); },
        [] (LV2_Handle h, uint32_t frames) { self (h).run (frames); },
        [] (LV2_Handle) {},
        [] (LV2_Handle h) { delete static_cast<Lv2Plugin*> (h); },
        extensionData,
    };
}

const LV2_Descriptor descriptors[] { descriptorFor (ZADIDARO_LV2_URI), descriptorFor (ZADIDARO_LV2_KEY_URI) };
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index < std::size (descriptors) ? &descriptors[index] : nullptr;
}
