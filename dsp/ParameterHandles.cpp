/*
 * Stores the value pointers and seeds each parameter's last finite reading with its start value.
 */
#include "dsp/ParameterHandles.h"

ParameterHandles::ParameterHandles (const Values& rawValues, const StartValues& startValues) noexcept
    : values (rawValues)
    , lastFinite (startValues)
{
}
