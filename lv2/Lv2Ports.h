#pragma once

#include "dsp/ParameterTable.h"

#include <cstdint>
#include <string>
#include <vector>

// The LV2 plug-in's ports, in index order, described from the parameter table. The
// plug-in connects and reads them by this table (bound to its parameters by
// Lv2PortBinding), and the bundle's data is written from it, so the two cannot disagree.
//
//   0, 1    audio in, left and right
//   2, 3    audio out, left and right
//   4       lv2:enabled: the host's bypass switch, 1 = processing (the inverse of `bypass`)
//   5       lv2:freeWheeling: 1 while the host renders faster than real time
//   6       latency, an output the host reads
//   7 ...   one input control port per parameter, in host order, without `bypass`
//   then    in the keyed plug-in only: the key input, left and right (a side-chain the
//           host may leave unconnected)
//
// The bundle holds two plug-ins with these ports: the plain one, stereo in and out, which
// every host and command-line processor can run, and the keyed one, with the key ports
// too, for hosts that route side-chains.
namespace Lv2Ports
{
enum class Kind
{
    audioInput,
    audioOutput,
    keyInput,
    enabled,
    freeWheeling,
    latency,
    parameter
};

struct ScalePoint
{
    float value;
    std::string label;
};

struct Port
{
    Kind kind = Kind::parameter;
    std::string symbol; // the parameter's ID for a parameter port
    std::string name;
    int channel = 0; // audio ports: 0 = left, 1 = right

    // Control ports: the plain range and default the host shows and sends.
    float minimum = 0.0f, maximum = 1.0f, defaultValue = 0.0f;
    const char* unit = nullptr; // "db", "hz", "ms", "pc" of the LV2 units vocabulary
    bool integer = false, enumeration = false, toggled = false, logarithmic = false;
    std::vector<ScalePoint> scalePoints;

    // The host index of the parameter a parameter port drives, or of the bypass for the
    // enabled port; -1 for the other ports.
    int parameterIndex = -1;
};

namespace Index
{
constexpr uint32_t audioIn = 0, audioOut = 2, enabled = 4, freeWheeling = 5, latency = 6, firstParameter = 7;
constexpr uint32_t keyIn = firstParameter + ParameterTable::numParameters - 1;
} // namespace Index

// The table for the product's parameters, with the key ports when `withKey` (throws
// std::runtime_error when an ID is not a valid LV2 symbol).
std::vector<Port> describe (bool withKey);
} // namespace Lv2Ports
