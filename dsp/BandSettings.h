#pragma once

#include "dsp/ParameterTable.h"

// One band's parameters as the engine takes them for a block. The defaults are those of a
// band on its own; EQEngine::Settings gives each band its own starting type and frequency.
struct BandSettings
{
    using T = ParameterTable;

    bool enabled = T::bandFields[T::bandEnabled].defaultValue > 0.5f;
    bool dynamic = T::bandFields[T::bandDynamic].defaultValue > 0.5f;
    int type = (int) T::bandFields[T::bandType].defaultValue;
    float frequency = T::bandFields[T::bandFrequency].defaultValue;
    float gain = T::bandFields[T::bandGain].defaultValue;
    float q = T::bandFields[T::bandQ].defaultValue;
    float threshold = T::bandFields[T::bandThreshold].defaultValue;
    float range = T::bandFields[T::bandRange].defaultValue;
    float attack = T::bandFields[T::bandAttack].defaultValue;
    float release = T::bandFields[T::bandRelease].defaultValue;
    int placement = (int) T::laterBandFields[T::bandPlacement].defaultValue;   // a ParameterTable::Placement
    bool sidechain = T::laterBandFields[T::bandSidechain].defaultValue > 0.5f; // the detector hears the key
};
