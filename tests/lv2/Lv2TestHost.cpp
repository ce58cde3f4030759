/*
 * Implements a small LV2 host on lilv for tests: UridMap hands out integer ids for URIs, World
 * loads a single bundle and finds the plug-in, and Instance instantiates it and connects every
 * port to memory it owns. Each audio port gets a fixed buffer and each control port a float in its
 * Ports record. processBlock copies the caller's audio in, runs the plug-in and copies the outputs
 * back. State is saved and restored through lilv, whose port callbacks read and write those held
 * floats. An Instance keeps a reference to its World and uses its plug-in and URIDs, so the World
 * must outlive it.
 */
#include "tests/lv2/Lv2TestHost.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace lv2host
{
UridMap::UridMap()
{
    // Id 0 is reserved, so the first mapped URI gets 1 and every id equals its index in uris.
    uris.emplace_back(); // URID 0 means "none"
    mapFeature.handle = this;
    // Captureless lambdas convert to the plain function pointers the C structs need; the handle
    // carries this object back to them.
    mapFeature.map = [] (LV2_URID_Map_Handle self, const char* uri) { return static_cast<UridMap*> (self)->map (uri); };
    unmapFeature.handle = this;
    unmapFeature.unmap = [] (LV2_URID_Unmap_Handle self, LV2_URID id)
    { return static_cast<const UridMap*> (self)->unmap (id); };
}

LV2_URID UridMap::map (const char* uri)
{
    // The candidate id is the next free index; if the URI is already present, emplace inserts
    // nothing and the old id is returned. After construction, the first new URI gets 1, and
    // mapping it again returns 1 without growing uris.
    const auto [it, added] = ids.emplace (uri, (LV2_URID) uris.size());

    if (added)
        uris.emplace_back (uri);

    return it->second;
}

const char* UridMap::unmap (LV2_URID id) const
{
    // Both 0 and unknown ids give nullptr.
    return id > 0 && id < uris.size() ? uris[id].c_str() : nullptr;
}

World::World (const std::string& bundleDirectory, const std::string& uriOfPlugin)
    : pluginUri (uriOfPlugin)
{
    world = lilv_world_new();

    // Only this bundle: a copy installed in ~/.lv2 must not stand in for the build.
    const auto directory = bundleDirectory.back() == '/' ? bundleDirectory : bundleDirectory + "/";
    LilvNode* bundle = lilv_new_file_uri (world, nullptr, directory.c_str());
    lilv_world_load_bundle (world, bundle);
    lilv_node_free (bundle);

    // The node made by uri() stays in nodes and is freed with the world.
    plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri (pluginUri));

    if (plugin == nullptr)
        throw std::runtime_error ("no plug-in " + pluginUri + " in " + bundleDirectory);
}

World::~World()
{
    // Nodes from lilv_world_get belong to the caller and are freed here, before the world they
    // came from.
    for (auto* n : answers)
        lilv_node_free (n);

    for (auto* n : nodes)
        lilv_node_free (n);

    lilv_world_free (world);
}

LilvNode* World::uri (const std::string& s)
{
    // Every call allocates a new node, even for a string seen before, and all of them live until
    // the World is destroyed.
    nodes.push_back (lilv_new_uri (world, s.c_str()));
    return nodes.back();
}

const LilvNode* World::get (const LilvNode* subject, const std::string& predicate)
{
    // Only the first matching object is returned; a missing answer is not stored.
    LilvNode* answer = lilv_world_get (world, subject, uri (predicate), nullptr);

    if (answer != nullptr)
        answers.push_back (answer);

    return answer;
}

const LilvPort* World::port (const std::string& symbol)
{
    // The symbol node is temporary; the returned port belongs to the plug-in, not to the caller.
    LilvNode* node = lilv_new_string (world, symbol.c_str());
    const LilvPort* result = lilv_plugin_get_port_by_symbol (plugin, node);
    lilv_node_free (node);
    return result;
}

std::map<float, std::string> World::scalePoints (const LilvPort* port) const
{
    std::map<float, std::string> result;
    LilvScalePoints* points = lilv_port_get_scale_points (plugin, port);

    LILV_FOREACH (scale_points, i, points)
    {
        const LilvScalePoint* point = lilv_scale_points_get (points, i);
        // Keyed by value, so two points with equal values keep the later label, and iteration runs
        // in ascending value order.
        result[lilv_node_as_float (lilv_scale_point_get_value (point))] =
            lilv_node_as_string (lilv_scale_point_get_label (point));
    }

    lilv_scale_points_free (points);
    return result;
}

// The plug-in holds raw pointers into these vectors once ports are connected, so none of them may
// be resized or reallocated afterwards.
struct Instance::Ports
{
    enum Kind
    {
        audioInput,
        audioOutput,
        controlInput,
        controlOutput
    };

    struct Port
    {
        Kind kind = controlInput;
        std::string symbol;
        float value = 0.0f;
        bool isEnabledSwitch = false;
    };

    std::vector<Port> ports;
    // Indices 0-1 are inputs, 2-3 outputs and 4-5 the side-chain key, in that channel order.
    std::vector<float> audio[6]; // in left, in right, out left, out right, key left, key right
    LV2_URID atomFloat = 0;

    // The option entries point at maxBlock, minBlock and rate, which live here on the heap so
    // their addresses stay fixed.
    int32_t maxBlock = (int32_t) maxBlockLength, minBlock = 1;
    float rate = 0.0f;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> featureStorage;
    std::vector<const LV2_Feature*> features;
};

Instance::Instance (World& w, double sampleRate)
    : world (w)
    , io (std::make_unique<Ports>())
{
    auto& urids = world.urids;
    io->rate = (float) sampleRate;
    io->atomFloat = urids.map (LV2_ATOM__Float);

    const auto atomInt = urids.map (LV2_ATOM__Int);
    // The entry with key 0 and a null value ends the options array.
    io->options = {
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), atomInt, &io->maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), atomInt, &io->minBlock },
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_PARAMETERS__sampleRate), sizeof (float), io->atomFloat, &io->rate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };

    // boundedBlockLength carries no data; its presence alone tells the plug-in that blocks never
    // exceed maxBlock.
    io->featureStorage = {
        { LV2_URID__map, &urids.mapFeature },
        { LV2_URID__unmap, &urids.unmapFeature },
        { LV2_OPTIONS__options, io->options.data() },
        { LV2_BUF_SIZE__boundedBlockLength, nullptr },
    };

    // The pointers aim into featureStorage, so it must not change size after this point; the
    // nullptr pushed next ends the list, as LV2 requires.
    for (auto& f : io->featureStorage)
        io->features.push_back (&f);

    io->features.push_back (nullptr);

    instance = lilv_plugin_instantiate (world.plugin, sampleRate, io->features.data());

    if (instance == nullptr)
        throw std::runtime_error ("the plug-in did not instantiate");

    // Every buffer is sized for the longest block up front, so processBlock never allocates.
    for (auto& channel : io->audio)
        channel.assign (maxBlockLength, 0.0f);

    const auto numPorts = lilv_plugin_get_num_ports (world.plugin);
    io->ports.resize (numPorts);
    int audioInputs = 0, audioOutputs = 0, keyInputs = 0;

    for (uint32_t i = 0; i < numPorts; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (world.plugin, i);
        const bool isInput = lilv_port_is_a (world.plugin, port, world.uri (LV2_CORE__InputPort));
        auto& p = io->ports[i];
        p.symbol = lilv_node_as_string (lilv_port_get_symbol (world.plugin, port));
        void* data = nullptr;

        if (lilv_port_is_a (world.plugin, port, world.uri (LV2_CORE__AudioPort)))
        {
            p.kind = isInput ? Ports::audioInput : Ports::audioOutput;

            // A side-chain input is the key, connected as a host that routes one does.
            if (isInput && lilv_port_has_property (world.plugin, port, world.uri (LV2_CORE_PREFIX "isSideChain")))
            {
                // Side-chain inputs are counted apart from the main inputs: the first goes to
                // buffer 4, the second to 5, and a third throws.
                const int channel = keyInputs++;

                if (channel > 1)
                    throw std::runtime_error ("more than two key ports");

                data = io->audio[4 + channel].data();
            }
            else
            {
                // The first main input connects to buffer 0 and the second to 1; outputs go to 2
                // and 3.
                const int channel = isInput ? audioInputs++ : audioOutputs++;

                if (channel > 1)
                    throw std::runtime_error ("more than two audio ports each way");

                data = io->audio[(isInput ? 0 : 2) + channel].data();
            }
        }
        else if (lilv_port_is_a (world.plugin, port, world.uri (LV2_CORE__ControlPort)))
        {
            p.kind = isInput ? Ports::controlInput : Ports::controlOutput;
            LilvNode* designation = lilv_port_get (world.plugin, port, world.uri (LV2_CORE__designation));
            // Only ports designated lv2:enabled are flagged, and setEnabled writes only those.
            p.isEnabledSwitch = designation != nullptr && lilv_node_equals (designation, world.uri (LV2_CORE__enabled));
            lilv_node_free (designation);
            LilvNode* defaultValue = nullptr;
            lilv_port_get_range (world.plugin, port, &defaultValue, nullptr, nullptr);
            // The port starts at its declared default, or at 0 when none is given.
            p.value = defaultValue != nullptr ? lilv_node_as_float (defaultValue) : 0.0f;
            lilv_node_free (defaultValue);
            // The plug-in reads this float directly on each run, so writes through set take effect
            // at the next block.
            data = &p.value;
        }
        else
        {
            // Atom, CV and other port types are rejected, since the host has no buffers for them.
            throw std::runtime_error ("port " + p.symbol + " is neither audio nor control");
        }

        lilv_instance_connect_port (instance, i, data);
    }

    // Counted only after the loop, so a plug-in with fewer than two main inputs or outputs is
    // rejected here.
    if (audioInputs != 2 || audioOutputs != 2)
        throw std::runtime_error ("expected a stereo plug-in");

    // Activation comes only after every port is connected.
    lilv_instance_activate (instance);
}

Instance::~Instance()
{
    // Deactivation mirrors the activate call in the constructor and must come before free.
    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);
}

float* Instance::controlInput (const std::string& symbol) const
{
    // A linear search that matches control inputs only; an output with the same symbol is never
    // returned.
    for (auto& p : io->ports)
        if (p.kind == Ports::controlInput && p.symbol == symbol)
            return &p.value;

    return nullptr;
}

void Instance::set (const std::string& symbol, float value)
{
    if (auto* port = controlInput (symbol))
        *port = value;
    else
        ADD_FAILURE() << "no input control port " << symbol;
}

void Instance::disconnect (const std::string& symbol)
{
    // The port index comes from lilv's data, so this works for any port kind, not only control
    // inputs.
    if (const LilvPort* port = world.port (symbol))
        lilv_instance_connect_port (instance, lilv_port_get_index (world.plugin, port), nullptr);
    else
        ADD_FAILURE() << "no port " << symbol;
}

void Instance::choose (const std::string& symbol, const std::string& label)
{
    const LilvPort* port = world.port (symbol);

    if (port == nullptr)
    {
        ADD_FAILURE() << "no port " << symbol;
        return;
    }

    // When several points share a label, the one with the lowest value wins.
    for (const auto& [value, pointLabel] : world.scalePoints (port))
    {
        if (pointLabel == label)
        {
            set (symbol, value);
            return;
        }
    }

    ADD_FAILURE() << symbol << " offers no \"" << label << "\"";
}

float Instance::value (const std::string& symbol) const
{
    if (const auto* port = controlInput (symbol))
        return *port;

    ADD_FAILURE() << "no input control port " << symbol;
    return std::numeric_limits<float>::quiet_NaN();
}

void Instance::setEnabled (bool enabled)
{
    // Every port flagged as the enabled switch is written; with none, this does nothing.
    for (auto& p : io->ports)
        if (p.isEnabledSwitch)
            p.value = enabled ? 1.0f : 0.0f;
}

void Instance::processBlock (float* left, float* right, uint32_t frames, const float* keyLeft, const float* keyRight)
{
    // frames must not exceed maxBlockLength, the size of each buffer.
    std::memcpy (io->audio[0].data(), left, frames * sizeof (float));
    std::memcpy (io->audio[1].data(), right, frames * sizeof (float));

    for (int ch = 0; ch < 2; ++ch)
    {
        const float* key = ch == 0 ? keyLeft : keyRight;

        // A missing key is filled with silence on every block, so key samples from an earlier
        // block never carry over.
        if (key != nullptr)
            std::memcpy (io->audio[4 + ch].data(), key, frames * sizeof (float));
        else
            std::fill_n (io->audio[4 + ch].data(), frames, 0.0f);
    }

    lilv_instance_run (instance, frames);

    std::memcpy (left, io->audio[2].data(), frames * sizeof (float));
    std::memcpy (right, io->audio[3].data(), frames * sizeof (float));
}

void Instance::process (std::vector<float>& left, std::vector<float>& right, const std::vector<uint32_t>& blockSizes)
{
    size_t start = 0, k = 0;

    while (start < left.size())
    {
        // Sizes repeat in a cycle and the last block is cut to what remains: sizes {100, 412} over
        // 1000 samples run as 100, 412, 100, 388. right must be at least as long as left.
        const auto frames = (uint32_t) std::min<size_t> (blockSizes[k++ % blockSizes.size()], left.size() - start);
        processBlock (left.data() + start, right.data() + start, frames);
        start += frames;
    }
}

// lilv calls this for each port while saving; only control inputs report a float, and the others
// report size 0 and nullptr so they are left out.
const void* Instance::portValue (const char* symbol, void* self, uint32_t* size, uint32_t* type)
{
    auto& host = *static_cast<Instance*> (self);

    if (const auto* port = host.controlInput (symbol))
    {
        *size = sizeof (float);
        *type = host.io->atomFloat;
        return port;
    }

    *size = 0;
    *type = 0;
    return nullptr;
}

void Instance::setPortValue (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
{
    auto& host = *static_cast<Instance*> (self);

    // A value is written only if it is a single float typed as atom:Float; anything else is
    // ignored.
    if (auto* port = host.controlInput (symbol);
        port != nullptr && type == host.io->atomFloat && size == sizeof (float))
        std::memcpy (port, value, sizeof (float));
}

std::string Instance::saveState()
{
    auto& urids = world.urids;
    // The same feature list as at instantiation is passed, so the plug-in's save sees the same
    // URID map.
    LilvState* state =
        lilv_state_new_from_instance (world.plugin, instance, &urids.mapFeature, nullptr, nullptr, nullptr, nullptr,
                                      portValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, io->features.data());

    if (state == nullptr)
        throw std::runtime_error ("the plug-in's state could not be saved");

    char* text = lilv_state_to_string (world.world, &urids.mapFeature, &urids.unmapFeature, state,
                                       "urn:velmora:zadidaro:test-state", nullptr);
    // A null result becomes an empty string.
    std::string result = text != nullptr ? text : "";
    lilv_free (text);
    lilv_state_free (state);
    return result;
}

void Instance::restoreState (const std::string& text, PortValues portValues)
{
    LilvState* state = lilv_state_new_from_string (world.world, &world.urids.mapFeature, text.c_str());

    if (state == nullptr)
        throw std::runtime_error ("the saved state could not be read back");

    // With PortValues::keep no setter is passed, so lilv restores only the plug-in's own state and
    // leaves the held port values unchanged.
    lilv_state_restore (state, instance, portValues == PortValues::restore ? setPortValue : nullptr, this, 0,
                        io->features.data());
    lilv_state_free (state);
}

const LV2_State_Interface* Instance::stateInterface() const
{
    // nullptr when the plug-in provides no state extension.
    return static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
}

LV2_Handle Instance::handle() const
{
    // This handle is what the state interface's functions take as their instance argument.
    return lilv_instance_get_handle (instance);
}
} // namespace lv2host
