#pragma once

// A small LV2 host on lilv (and the system's LV2 headers) that loads the built bundle the
// way a DAW does, sharing nothing with the plug-in's code or JUCE: it reads the plug-in's
// data, supplies the features a DAW supplies (URID map and unmap, options with the block
// lengths and sample rate, bounded block length), holds a value for every control port
// (starting at the port's default) and writes it before each block, runs blocks of any
// length up to the maximum, and saves and restores state with the port values through
// lilv.

#include <lilv/lilv.h>
#include <lv2/state/state.h>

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

    // The first object of (subject, predicate), or nullptr. Not owned by the caller.
    const LilvNode* get (const LilvNode* subject, const std::string& predicate);

    // The port with this symbol, or nullptr.
    const LilvPort* port (const std::string& symbol);

    // A port's scale points, label by value, in the order of their values.
    std::map<float, std::string> scalePoints (const LilvPort* port) const;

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

    // Writes the input control port with this symbol; the plug-in reads it at the next
    // block. Fails the test if there is no such port.
    void set (const std::string& symbol, float value);

    // Leaves a port unconnected from now on (the host connects it to nothing).
    void disconnect (const std::string& symbol);

    // Writes the value of the port's scale point with this label; fails the test if the
    // port has none with it.
    void choose (const std::string& symbol, const std::string& label);

    // The value the host holds for a control port (NaN, and a failed test, if none).
    float value (const std::string& symbol) const;

    // Sets the control port with the lv2:enabled designation, as a host's own bypass does.
    void setEnabled (bool enabled);

    // Runs the plug-in over stereo audio in place, in blocks of the given sizes (cycled).
    void process (std::vector<float>& left, std::vector<float>& right, const std::vector<uint32_t>& blockSizes);

    // Runs one block of at most maxBlockLength frames in place, with the key input (silence
    // where none is given); allocates nothing itself.
    void processBlock (float* left, float* right, uint32_t frames, const float* keyLeft = nullptr,
                       const float* keyRight = nullptr);

    // The instance's state as a DAW keeps it in a project, with the values of the input
    // control ports: saved, written as text.
    std::string saveState();

    // Reads such text back and restores it. A DAW then writes the saved port values into
    // its ports (PortValues::restore), as lilv does; a host that restores only the
    // plug-in's own state leaves its ports as they were (PortValues::keep).
    enum class PortValues
    {
        restore,
        keep
    };
    void restoreState (const std::string& text, PortValues portValues = PortValues::restore);

    // The plug-in's state extension, for calling it directly (nullptr if it has none).
    const LV2_State_Interface* stateInterface() const;
    LV2_Handle handle() const;

private:
    struct Ports; // buffers, port values and features

    float* controlInput (const std::string& symbol) const;

    static const void* portValue (const char* symbol, void* self, uint32_t* size, uint32_t* type);
    static void setPortValue (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type);

    World& world;
    std::unique_ptr<Ports> io;
    LilvInstance* instance = nullptr;
};
} // namespace lv2host
