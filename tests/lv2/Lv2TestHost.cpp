#include "tests/lv2/Lv2TestHost.h"

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace lv2host
{
namespace
{
const char* const rdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
const char* const rdfsRange = "http://www.w3.org/2000/01/rdf-schema#range";
const char* const rdfValue = "http://www.w3.org/1999/02/22-rdf-syntax-ns#value";
} // namespace

UridMap::UridMap()
{
    uris.emplace_back(); // URID 0 means "none"
    mapFeature.handle = this;
    mapFeature.map = [] (LV2_URID_Map_Handle self, const char* uri) { return static_cast<UridMap*> (self)->map (uri); };
    unmapFeature.handle = this;
    unmapFeature.unmap = [] (LV2_URID_Unmap_Handle self, LV2_URID id)
    { return static_cast<const UridMap*> (self)->unmap (id); };
}

LV2_URID UridMap::map (const char* uri)
{
    const auto [it, added] = ids.emplace (uri, (LV2_URID) uris.size());

    if (added)
        uris.emplace_back (uri);

    return it->second;
}

const char* UridMap::unmap (LV2_URID id) const
{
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

    plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri (pluginUri));

    if (plugin == nullptr)
        throw std::runtime_error ("no plug-in " + pluginUri + " in " + bundleDirectory);
}

World::~World()
{
    for (auto* n : answers)
        lilv_node_free (n);

    for (auto* n : nodes)
        lilv_node_free (n);

    lilv_world_free (world);
}

LilvNode* World::uri (const std::string& s)
{
    nodes.push_back (lilv_new_uri (world, s.c_str()));
    return nodes.back();
}

const LilvNode* World::get (const std::string& subject, const std::string& predicate)
{
    return get (uri (subject), predicate);
}

const LilvNode* World::get (const LilvNode* subject, const std::string& predicate)
{
    LilvNode* answer = lilv_world_get (world, subject, uri (predicate), nullptr);

    if (answer != nullptr)
        answers.push_back (answer);

    return answer;
}

std::map<std::string, double> World::scalePoints (const std::string& parameterId)
{
    std::map<std::string, double> result;
    LilvNodes* points =
        lilv_world_find_nodes (world, uri (parameterUri (parameterId)), uri (LV2_CORE__scalePoint), nullptr);

    LILV_FOREACH (nodes, i, points)
    {
        const LilvNode* point = lilv_nodes_get (points, i);
        const LilvNode* label = get (point, rdfsLabel);
        const LilvNode* value = get (point, rdfValue);

        if (label != nullptr && value != nullptr)
            result[lilv_node_as_string (label)] = lilv_node_as_float (value);
    }

    lilv_nodes_free (points);
    return result;
}

struct Instance::Ports
{
    enum Kind
    {
        audioInput,
        audioOutput,
        eventInput,
        eventOutput,
        control
    };

    struct Port
    {
        Kind kind = control;
        std::string symbol;
        float value = 0.0f;
        bool isEnabledSwitch = false;
    };

    struct Pending
    {
        LV2_URID property;
        LV2_URID type;
        double value;
    };

    std::vector<Port> ports;
    std::vector<float> audio[4];               // in left, in right, out left, out right
    std::vector<uint64_t> eventsIn, eventsOut; // 8-byte aligned atom sequences
    LV2_Atom_Forge forge {};
    std::vector<Pending> pending;
    std::map<LV2_URID, double> reports;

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

    const auto atomInt = urids.map (LV2_ATOM__Int);
    io->options = {
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), atomInt, &io->maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), atomInt, &io->minBlock },
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_PARAMETERS__sampleRate), sizeof (float), urids.map (LV2_ATOM__Float),
          &io->rate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };

    io->featureStorage = {
        { LV2_URID__map, &urids.mapFeature },
        { LV2_URID__unmap, &urids.unmapFeature },
        { LV2_OPTIONS__options, io->options.data() },
        { LV2_BUF_SIZE__boundedBlockLength, nullptr },
    };

    for (auto& f : io->featureStorage)
        io->features.push_back (&f);

    io->features.push_back (nullptr);

    instance = lilv_plugin_instantiate (world.plugin, sampleRate, io->features.data());

    if (instance == nullptr)
        throw std::runtime_error ("the plug-in did not instantiate");

    lv2_atom_forge_init (&io->forge, &urids.mapFeature);

    for (auto& channel : io->audio)
        channel.assign (maxBlockLength, 0.0f);

    io->eventsIn.assign (8192, 0);
    io->eventsOut.assign (8192, 0);

    const auto numPorts = lilv_plugin_get_num_ports (world.plugin);
    io->ports.resize (numPorts);
    int audioInputs = 0, audioOutputs = 0;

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
            const int channel = isInput ? audioInputs++ : audioOutputs++;

            if (channel > 1)
                throw std::runtime_error ("more than two audio ports each way");

            data = io->audio[(isInput ? 0 : 2) + channel].data();
        }
        else if (lilv_port_is_a (world.plugin, port, world.uri (LV2_ATOM__AtomPort)))
        {
            p.kind = isInput ? Ports::eventInput : Ports::eventOutput;
            data = isInput ? io->eventsIn.data() : io->eventsOut.data();
        }
        else
        {
            p.kind = Ports::control;
            LilvNode* designation = lilv_port_get (world.plugin, port, world.uri (LV2_CORE__designation));
            p.isEnabledSwitch = designation != nullptr && lilv_node_equals (designation, world.uri (LV2_CORE__enabled));
            lilv_node_free (designation);
            LilvNode* defaultValue = nullptr;
            lilv_port_get_range (world.plugin, port, &defaultValue, nullptr, nullptr);
            p.value = defaultValue != nullptr ? lilv_node_as_float (defaultValue) : 0.0f;
            lilv_node_free (defaultValue);
            data = &p.value;
        }

        lilv_instance_connect_port (instance, i, data);
    }

    if (audioInputs != 2 || audioOutputs != 2)
        throw std::runtime_error ("expected a stereo plug-in");

    lilv_instance_activate (instance);
}

Instance::~Instance()
{
    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);
}

void Instance::set (const std::string& parameterId, double value)
{
    const auto uri = world.parameterUri (parameterId);
    const LilvNode* range = world.get (uri, rdfsRange);

    if (range == nullptr)
    {
        ADD_FAILURE() << parameterId << " declares no value type";
        return;
    }

    io->pending.push_back ({ world.urids.map (uri.c_str()), world.urids.map (lilv_node_as_uri (range)), value });
}

void Instance::choose (const std::string& parameterId, const std::string& label)
{
    const auto points = world.scalePoints (parameterId);
    const auto it = points.find (label);

    if (it == points.end())
    {
        ADD_FAILURE() << parameterId << " offers no \"" << label << "\"";
        return;
    }

    set (parameterId, it->second);
}

void Instance::writeEvents()
{
    auto& urids = world.urids;
    lv2_atom_forge_set_buffer (&io->forge, reinterpret_cast<uint8_t*> (io->eventsIn.data()),
                               io->eventsIn.size() * sizeof (uint64_t));

    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head (&io->forge, &sequence, 0);

    for (const auto& p : io->pending)
    {
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time (&io->forge, 0);
        lv2_atom_forge_object (&io->forge, &object, 0, urids.map (LV2_PATCH__Set));
        lv2_atom_forge_key (&io->forge, urids.map (LV2_PATCH__property));
        lv2_atom_forge_urid (&io->forge, p.property);
        lv2_atom_forge_key (&io->forge, urids.map (LV2_PATCH__value));

        if (p.type == io->forge.Int)
            lv2_atom_forge_int (&io->forge, (int32_t) std::lround (p.value));
        else if (p.type == io->forge.Bool)
            lv2_atom_forge_bool (&io->forge, p.value != 0.0);
        else if (p.type == io->forge.Double)
            lv2_atom_forge_double (&io->forge, p.value);
        else
            lv2_atom_forge_float (&io->forge, (float) p.value);

        lv2_atom_forge_pop (&io->forge, &object);
    }

    lv2_atom_forge_pop (&io->forge, &sequence);
    io->pending.clear();

    // An output sequence starts as an empty chunk of the buffer's capacity.
    auto* out = reinterpret_cast<LV2_Atom*> (io->eventsOut.data());
    out->size = (uint32_t) (io->eventsOut.size() * sizeof (uint64_t) - sizeof (LV2_Atom));
    out->type = io->forge.Chunk;
}

void Instance::readEvents()
{
    auto& urids = world.urids;
    const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (io->eventsOut.data());

    if (sequence->atom.type != io->forge.Sequence)
        return;

    LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
    {
        if (event->body.type != io->forge.Object)
            continue;

        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);

        if (object->body.otype != urids.map (LV2_PATCH__Set))
            continue;

        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get (object, urids.map (LV2_PATCH__property), &property, urids.map (LV2_PATCH__value), &value,
                             0);

        if (property == nullptr || property->type != io->forge.URID || value == nullptr)
            continue;

        const auto key = reinterpret_cast<const LV2_Atom_URID*> (property)->body;

        if (value->type == io->forge.Float)
            io->reports[key] = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
        else if (value->type == io->forge.Int)
            io->reports[key] = reinterpret_cast<const LV2_Atom_Int*> (value)->body;
        else if (value->type == io->forge.Bool)
            io->reports[key] = reinterpret_cast<const LV2_Atom_Bool*> (value)->body;
        else if (value->type == io->forge.Double)
            io->reports[key] = reinterpret_cast<const LV2_Atom_Double*> (value)->body;
    }
}

void Instance::runBlock (float* left, float* right, uint32_t frames)
{
    std::memcpy (io->audio[0].data(), left, frames * sizeof (float));
    std::memcpy (io->audio[1].data(), right, frames * sizeof (float));

    writeEvents();
    lilv_instance_run (instance, frames);
    readEvents();

    std::memcpy (left, io->audio[2].data(), frames * sizeof (float));
    std::memcpy (right, io->audio[3].data(), frames * sizeof (float));
}

void Instance::process (std::vector<float>& left, std::vector<float>& right, const std::vector<uint32_t>& blockSizes)
{
    size_t start = 0, k = 0;

    while (start < left.size())
    {
        const auto frames = (uint32_t) std::min<size_t> (blockSizes[k++ % blockSizes.size()], left.size() - start);
        runBlock (left.data() + start, right.data() + start, frames);
        start += frames;
    }
}

void Instance::setEnabled (bool enabled)
{
    for (auto& p : io->ports)
        if (p.isEnabledSwitch)
            p.value = enabled ? 1.0f : 0.0f;
}

bool Instance::reported (const std::string& parameterId, double& value) const
{
    const auto it = io->reports.find (world.urids.map (world.parameterUri (parameterId).c_str()));

    if (it == io->reports.end())
        return false;

    value = it->second;
    return true;
}

const void* Instance::portValue (const char* symbol, void* self, uint32_t* size, uint32_t* type)
{
    auto& host = *static_cast<Instance*> (self);

    for (auto& p : host.io->ports)
    {
        if (p.kind == Ports::control && p.symbol == symbol)
        {
            *size = sizeof (float);
            *type = host.io->forge.Float;
            return &p.value;
        }
    }

    *size = 0;
    *type = 0;
    return nullptr;
}

void Instance::setPortValue (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
{
    auto& host = *static_cast<Instance*> (self);

    for (auto& p : host.io->ports)
        if (p.kind == Ports::control && p.symbol == symbol && type == host.io->forge.Float && size == sizeof (float))
            std::memcpy (&p.value, value, sizeof (float));
}

std::string Instance::saveState()
{
    auto& urids = world.urids;
    LilvState* state =
        lilv_state_new_from_instance (world.plugin, instance, &urids.mapFeature, nullptr, nullptr, nullptr, nullptr,
                                      portValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, io->features.data());

    if (state == nullptr)
        throw std::runtime_error ("the plug-in's state could not be saved");

    char* text = lilv_state_to_string (world.world, &urids.mapFeature, &urids.unmapFeature, state,
                                       "urn:velmora:zadidaro:test-state", nullptr);
    std::string result = text != nullptr ? text : "";
    lilv_free (text);
    lilv_state_free (state);
    return result;
}

void Instance::restoreState (const std::string& text)
{
    LilvState* state = lilv_state_new_from_string (world.world, &world.urids.mapFeature, text.c_str());

    if (state == nullptr)
        throw std::runtime_error ("the saved state could not be read back");

    lilv_state_restore (state, instance, setPortValue, this, 0, io->features.data());
    lilv_state_free (state);
}
} // namespace lv2host
