/*
 * Holds the four factory preset rows and walks one of them for a caller. Each row pairs a name
 * with four frequency, gain and Q triples and one value per master control, matched by position to
 * ParameterTable::masterControls. forEachValue turns a row into host parameter indices and plain
 * values and hands each one to the callback.
 */
#include "state/FactoryPresets.h"

#include <algorithm>

namespace FactoryPresets
{
// clang-format off
const std::array<Preset, numPresets> presets { {
    { "Strings Clarity", { { { 30.0f,  0.0f, 0.71f }, { 250.0f, -2.0f, 1.0f }, { 3200.0f,  1.5f, 0.8f }, { 16000.0f,  1.0f, 0.7f } } },
      {   8.0f, 25.0f, 18.0f, 30.0f, 15.0f,  8.0f } },
    { "Brass Control",   { { { 45.0f,  0.0f, 0.71f }, { 300.0f, -3.0f, 1.2f }, { 2800.0f, -1.5f, 2.0f }, { 11000.0f,  2.0f, 0.8f } } },
      {  -8.0f, 45.0f, 35.0f, 12.0f, 28.0f, 12.0f } },
    { "Trailer Impact",  { { { 25.0f,  0.0f, 0.71f }, { 180.0f, -2.5f, 0.9f }, { 4500.0f, -2.0f, 2.5f }, { 14000.0f,  1.5f, 0.7f } } },
      {   5.0f, 75.0f, 42.0f, 28.0f, 35.0f, 24.0f } },
    { "Dialogue Space",  { { { 80.0f,  0.0f, 0.71f }, { 350.0f, -3.5f, 1.1f }, { 2200.0f, -2.0f, 1.5f }, {  9000.0f, -1.0f, 1.0f } } },
      { -12.0f, 30.0f, 12.0f, 22.0f, 48.0f,  5.0f } },
} };
// clang-format on

void forEachValue (int index, const std::function<void (int parameterIndex, float plainValue)>& set)
{
    // An out-of-range index is clamped, so -1 reads preset 0 and 7 reads preset 3 ("Dialogue
    // Space").
    const auto& preset = presets[(size_t) std::clamp (index, 0, numPresets - 1)];

    for (int band = 0; band < numPresetBands; ++band)
    {
        const auto& values = preset.bands[(size_t) band];
        set (ParameterTable::indexOf (band, ParameterTable::bandFrequency), values.frequencyHz);
        set (ParameterTable::indexOf (band, ParameterTable::bandGain), values.gainDb);
        set (ParameterTable::indexOf (band, ParameterTable::bandQ), values.q);
        // These three values are the same for every preset, so every preset leaves each band on,
        // Global and with side-chain off.
        set (ParameterTable::indexOf (band, ParameterTable::bandEnabled), 1.0f);
        set (ParameterTable::indexOf (band, ParameterTable::bandPlacement), (float) ParameterTable::placeGlobal);
        set (ParameterTable::indexOf (band, ParameterTable::bandSidechain), 0.0f);
    }

    // masterIds has numMasterValues entries, the length of preset.master, so i indexes
    // masterControls and master in step.
    for (size_t i = 0; i < masterIds.size(); ++i)
        set (ParameterTable::indexOf (ParameterTable::masterControls[i]), preset.master[i]);
}
} // namespace FactoryPresets
