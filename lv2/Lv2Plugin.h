#pragma once

#include "lv2/Lv2MessageLoop.h"
#include "lv2/Lv2PortBinding.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// One instance of the LV2 plug-in: the processor behind the ports of Lv2Ports.
//
// Parameters follow their ports. At the start of every run() each control port is read;
// a port whose value differs from the value the last run() saw sets its parameter (a
// non-finite value is ignored, so the parameter keeps its last finite value). Values
// that reach the parameters another way (the editor, a preset, a state restore) stay
// until the host changes the port: the editor reports them to the host, which updates
// its ports (see Lv2Ui).
//
// A state restore replaces every parameter and takes the values the ports hold at that
// moment (from before the restore) as the ones it has seen, so that the next run() does
// not apply them over the restored state. A value the host writes into a port after the
// restore (the saved port values a lilv host writes back, a change made before the next
// block) drives its parameter at the next run(). A port not connected at the restore is
// taken as seen, without being applied, at the next run().
class Lv2Plugin
{
public:
    // maxBlockLength: the longest block the host states, or 0 when it states none.
    // withKey: the keyed plug-in, with the key ports (see Lv2Ports).
    Lv2Plugin (double sampleRate, uint32_t maxBlockLength, bool withKey);
    ~Lv2Plugin();

    void connect (uint32_t port, void* data) noexcept;
    void activate();
    void run (uint32_t frames) noexcept;

    // The state as the host keeps it: base64 text of the processor's state block.
    juce::String saveState();
    bool restoreState (const char* text, size_t size);

    juce::AudioProcessor& getProcessor() noexcept { return *processor; }
    const std::vector<Lv2Ports::BoundPort>& getPorts() const noexcept { return ports; }

    // For the editor: how many times a port has set its parameter, and the plain value it
    // last set it to (NaN before it has). Any thread; read the count first.
    uint32_t changesByPort (uint32_t port) const noexcept;
    float valueSetByPort (uint32_t port) const noexcept;

    // The longest piece processed at once (blocks beyond it are split).
    static constexpr uint32_t largestPiece = 65536;
    // The block length assumed when the host states none.
    static constexpr uint32_t defaultMaxBlockLength = 8192;

    // The state's key and type, mapped by the host at instantiation.
    uint32_t stateKeyUrid = 0, stringUrid = 0;

private:
    void readControlPorts() noexcept;

    // A port's value when it is finite and differs from the one the last run() saw.
    std::optional<float> newPortValue (size_t port) const noexcept;
    void setParameterFromPort (size_t port, float value) noexcept;
    void runPiece (uint32_t offset, uint32_t frames) noexcept;

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    Lv2MessageLoop::BackgroundThread messageThread;
    std::unique_ptr<juce::AudioProcessor> processor;
    std::vector<Lv2Ports::BoundPort> ports;

    std::vector<void*> connections;                   // by port index
    std::unique_ptr<std::atomic<float>[]> seen;       // the port values the last run() (or restore) saw
    std::vector<char> unconnectedAtRestore;           // by port index, for the run() after a restore
    std::unique_ptr<std::atomic<float>[]> set;        // plain values set by ports, by port index
    std::unique_ptr<std::atomic<uint32_t>[]> changes; // how often each port set its parameter
    std::atomic<bool> restored { false };
    bool freshlyPrepared = false; // prepared at instantiation, not yet activated

    double sampleRate;
    bool withKey;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
};
