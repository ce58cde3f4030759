#pragma once

// A small LV2 host on lilv (and the system's LV2 headers) that loads the built bundle the way a DAW does, sharing
// nothing with JUCE's wrapper or JUCE's own LV2 host: it reads the plug-in's data,
// supplies the features a DAW supplies (URID map and unmap, options with the block
// lengths and sample rate, bounded block length), sets parameters with patch:Set
// messages on the control port typed as the data declares, runs blocks of any length
// up to the maximum, and saves and restores state through lilv.

#include <lilv/lilv.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace lv2host
{
// Interns URIs as integers for the plug-in and for lilv.
class UridMap
{
public:
    UridMap();

    LV2_URID map (const char* uri);
    const char* unmap (LV2_URID id) const;

    LV2_URID_Map mapFeature {};
    LV2_URID_Unmap unmapFeature {};

private:
    std::vector<std::string> uris;
    std::unordered_map<std::string, LV2_URID> ids;
};

// Owns the lilv world with the bundle loaded, and answers questions about its data.
class World
{
public:
    World (const std::string& bundleDirectory, const std::string& pluginUri);
    ~World();

    World (const World&) = delete;
    World& operator= (const World&) = delete;

    LilvNode* uri (const std::string& s); // owned by the world, freed with it
    std::string parameterUri (const std::string& id) const { return pluginUri + ":" + id; }

    // The first object of (subject, predicate), or nullptr. Not owned by the caller.
    const LilvNode* get (const std::string& subject, const std::string& predicate);
    const LilvNode* get (const LilvNode* subject, const std::string& predicate);

    // The scale point labels of a parameter with their values.
    std::map<std::string, double> scalePoints (const std::string& parameterId);

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    UridMap urids;
    std::string pluginUri;

private:
    std::vector<LilvNode*> nodes;
    std::vector<LilvNode*> answers;
};

// One running instance of the plug-in with its ports connected.
class Instance
{
public:
    static constexpr uint32_t maxBlockLength = 512;

    Instance (World& world, double sampleRate);
    ~Instance();

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    // Queues a patch:Set for the next block, with the value typed as the parameter's
    // rdfs:range declares (atom:Int, atom:Bool or atom:Float).
    void set (const std::string& parameterId, double value);

    // Queues the value of the scale point with this label; fails the test if none has it.
    void choose (const std::string& parameterId, const std::string& label);

    // Runs the plug-in over stereo audio in place, in blocks of the given sizes (cycled).
    void process (std::vector<float>& left, std::vector<float>& right, const std::vector<uint32_t>& blockSizes);

    // Sets the control port with the lv2:enabled designation, as a host's own bypass does.
    void setEnabled (bool enabled);

    // The last value the plug-in reported for a parameter on its output control port.
    bool reported (const std::string& parameterId, double& value) const;

    // The instance's state as a DAW keeps it in a project: saved, written as text, read back.
    std::string saveState();
    void restoreState (const std::string& text);

private:
    struct Ports; // buffers, features and the events waiting for the next block

    void writeEvents();
    void readEvents();
    void runBlock (float* left, float* right, uint32_t frames);

    static const void* portValue (const char* symbol, void* self, uint32_t* size, uint32_t* type);
    static void setPortValue (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type);

    World& world;
    std::unique_ptr<Ports> io;
    LilvInstance* instance = nullptr;
};
} // namespace lv2host
