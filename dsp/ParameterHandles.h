#pragma once

#include "dsp/ParameterTable.h"

#include <array>
#include <atomic>
#include <cmath>

// Every parameter's atomic raw value, in host order (ParameterTable), so that the audio
// thread reads parameters with plain atomic loads: no string is built and no map is
// searched inside processBlock. Whoever owns the values (for the product, its parameter
// tree) looks them up once and hands them over here.
//
// A host can store NaN (or, writing the raw value, infinity) in a parameter. Such a value
// never leaves get(): it gives the last finite value it read for that parameter instead,
// or the parameter's start value before there was one. Finite values pass unchanged. The
// remembered values belong to whoever reads through this object (for the processor, the
// audio thread), so one object must not be read from two threads at once.
class ParameterHandles
{
public:
    using Global = ParameterTable::Global;
    using BandField = ParameterTable::BandField;
    using Values = std::array<const std::atomic<float>*, ParameterTable::numParameters>;
    using StartValues = std::array<float, ParameterTable::numParameters>;

    // `values`: every parameter's raw value, each pointer valid for as long as this object
    // is read. `startValues`: what each parameter reads as before it held a finite value,
    // the value its owner starts it at.
    ParameterHandles (const Values& values, const StartValues& startValues) noexcept;

    float get (Global g) const noexcept { return read (ParameterTable::indexOf (g)); }
    float get (int bandIndex, BandField field) const noexcept
    {
        return read (ParameterTable::indexOf (bandIndex, field));
    }
    float get (int bandIndex, ParameterTable::LaterBandField field) const noexcept
    {
        return read (ParameterTable::indexOf (bandIndex, field));
    }

private:
    float read (int index) const noexcept
    {
        const float value = values[(size_t) index]->load();
        float& last = lastFinite[(size_t) index];

        if (std::isfinite (value))
            last = value;

        return last;
    }

    Values values {};

    // The last finite value read per parameter; the start values until then.
    mutable StartValues lastFinite {};
};
