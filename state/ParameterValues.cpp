#include "state/ParameterValues.h"

#include <cmath>

namespace
{
juce::NormalisableRange<float> rangeFor (const ParameterDeclaration& d)
{
    switch (d.kind)
    {
        case ParameterDeclaration::Kind::toggle:
            return { 0.0f, 1.0f, 1.0f };

        case ParameterDeclaration::Kind::choice:
        {
            // An index: linear over 0..N-1, snapped to the nearest whole number.
            juce::NormalisableRange<float> range {
                0.0f, (float) d.choices.size - 1.0f,
                [] (float, float end, float v) { return juce::jlimit (0.0f, end, v * end); },
                [] (float, float end, float v) { return juce::jlimit (0.0f, 1.0f, v / end); },
                [] (float start, float end, float v) { return (float) juce::roundToInt (juce::jlimit (start, end, v)); }
            };
            range.interval = 1.0f;
            return range;
        }

        case ParameterDeclaration::Kind::number:
        default:
            return { d.start, d.end, d.interval, d.skew, false };
    }
}
} // namespace

ParameterRange::ParameterRange (const ParameterDeclaration& declaration)
    : range (rangeFor (declaration))
    , kind (declaration.kind)
    , defaultValue (declaration.kind == ParameterDeclaration::Kind::toggle
                        ? (declaration.defaultValue > 0.5f ? 1.0f : 0.0f)
                        : normalise (declaration.defaultValue))
{
}

float ParameterRange::normalise (float plain) const noexcept
{
    return range.convertTo0to1 (range.snapToLegalValue (plain));
}

float ParameterRange::denormalise (float normalised) const noexcept
{
    return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised)));
}

float ParameterRange::valueAfterSending (float normalised) const noexcept
{
    // A switch keeps what it is sent and reports it back as it is; a number or a choice
    // keeps the legal plain value and reports that value normalised again.
    const float reported =
        kind == ParameterDeclaration::Kind::toggle ? normalised : normalise (denormalise (normalised));
    return denormalise (reported);
}

const ParameterRange& ParameterValues::rangeOf (int index)
{
    static const auto ranges = []
    {
        std::vector<ParameterRange> all;
        all.reserve ((size_t) numParameters);

        for (int i = 0; i < numParameters; ++i)
            all.emplace_back (ParameterTable::at (i));

        return all;
    }();

    return ranges[(size_t) index];
}

std::string ParameterValues::idOf (int index)
{
    const int band = ParameterTable::bandOf (index);
    return band < 0 ? std::string (ParameterTable::globals[(size_t) index].id)
                    : "band" + std::to_string (band + 1) + ParameterTable::at (index).id;
}

std::string ParameterValues::nameOf (int index)
{
    const int band = ParameterTable::bandOf (index);
    const auto d = ParameterTable::at (index);
    return band < 0 ? std::string (d.name) : "Band " + std::to_string (band + 1) + " " + d.name;
}

int ParameterValues::indexOf (const std::string& id)
{
    for (int i = 0; i < numParameters; ++i)
        if (idOf (i) == id)
            return i;

    return -1;
}

ParameterValues::ParameterValues()
{
    // As a new parameter tree sets its parameters: each starts at its start value, then is
    // sent its default as a legal value, which moves those whose start value is not one.
    for (int i = 0; i < numParameters; ++i)
    {
        const auto& range = rangeOf (i);
        const float start = range.startValue();
        const float legalDefault = range.denormalise (range.defaultNormalised());
        raw[(size_t) i].store (legalDefault == start ? start : range.valueAfterSending (range.normalise (legalDefault)),
                               std::memory_order_relaxed);
    }
}

void ParameterValues::setNormalised (int index, float n) noexcept
{
    raw[(size_t) index].store (rangeOf (index).valueAfterSending (n), std::memory_order_relaxed);
}

void ParameterValues::restore (const std::array<float, ParameterTable::numParameters>& values) noexcept
{
    for (int i = 0; i < numParameters; ++i)
    {
        const float target = values[(size_t) i];
        const auto& range = rangeOf (i);

        // The value goes through the parameter's normalised range, which on a skewed range
        // can land a float step or two beside it; the normalised values next to it are
        // tried until one lands on it exactly.
        if (get (i) != target)
            setNormalised (i, range.normalise (target));

        float n = range.normalise (target);

        for (int step = 0; step < 16 && get (i) != target; ++step)
        {
            setNormalised (i, n);
            const float reached = get (i);

            if (reached != target)
                n = std::nextafter (n, reached < target ? 1.0f : 0.0f);
        }
    }
}

ParameterHandles ParameterValues::handles() const
{
    ParameterHandles::Values values {};
    ParameterHandles::StartValues starts {};

    for (int i = 0; i < numParameters; ++i)
    {
        values[(size_t) i] = &raw[(size_t) i];
        starts[(size_t) i] = rangeOf (i).startValue();
    }

    return ParameterHandles { values, starts };
}
