#pragma once

#include "dsp/ParameterTable.h"

#include <array>
#include <functional>

// The editor's four factory presets: frequency, gain and Q of bands 1 to 4 and six of
// the master chain controls, with bands 1 to 4 on, Global and hearing their own signal
// (side-chain off). A preset sets no band type and no other parameter.
namespace FactoryPresets
{
constexpr int numPresets = 4;
constexpr int numPresetBands = 4;
constexpr int numMasterValues = (int) ParameterTable::masterControls.size();

struct BandValues
{
    float frequencyHz, gainDb, q;
};

struct Preset
{
    const char* name;
    std::array<BandValues, numPresetBands> bands;
    std::array<float, numMasterValues> master; // in the order of masterIds
};

// The master controls a preset sets, in the order they are written.
inline constexpr std::array<const char*, numMasterValues> masterIds = []
{
    std::array<const char*, numMasterValues> ids {};

    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = ParameterTable::global (ParameterTable::masterControls[i]).id;

    return ids;
}();

extern const std::array<Preset, numPresets> presets;

// The values preset `index` (clamped to the table) sets, in the order they are to be
// written: for each of bands 1 to 4 its frequency, gain and Q, its switch on (1), its
// placement Global and its side-chain off (0), then the master controls. Each as its parameter's host index and plain
// value.
void forEachValue (int index, const std::function<void (int parameterIndex, float plainValue)>& set);
} // namespace FactoryPresets
