#include "state/ValueText.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
enum class Unit
{
    hertz,
    decibels,
    milliseconds,
    percent,
    none
};

Unit unitOf (const ParameterDeclaration& declaration)
{
    const char* label = declaration.label != nullptr ? declaration.label : "";

    if (std::strcmp (label, "Hz") == 0)
        return Unit::hertz;
    if (std::strcmp (label, "dB") == 0)
        return Unit::decibels;
    if (std::strcmp (label, "ms") == 0)
        return Unit::milliseconds;
    if (std::strcmp (label, "%") == 0)
        return Unit::percent;

    return Unit::none;
}

// `value` rounded to `decimals` places, with a rounded-away minus sign dropped ("0.0",
// never "-0.0").
double roundedTo (double value, int decimals)
{
    const double scale = std::pow (10.0, decimals);
    const double rounded = std::round (value * scale) / scale;
    return rounded == 0.0 ? 0.0 : rounded;
}

juce::String withDecimals (double value, int decimals)
{
    return juce::String (roundedTo (value, decimals), decimals);
}

// What a unit written after the number multiplies it by, or 0 when the unit does not
// belong to the parameter. `suffix` is lower case without spaces.
double multiplierFor (Unit unit, const juce::String& suffix)
{
    if (suffix.isEmpty())
        return 1.0;

    switch (unit)
    {
        case Unit::hertz:
            return suffix == "hz" ? 1.0 : (suffix == "k" || suffix == "khz") ? 1000.0 : 0.0;
        case Unit::decibels:
            return suffix == "db" ? 1.0 : 0.0;
        case Unit::milliseconds:
            return suffix == "ms" ? 1.0 : suffix == "s" ? 1000.0 : 0.0;
        case Unit::percent:
            return suffix == "%" ? 1.0 : 0.0;
        case Unit::none:
        default:
            return 0.0;
    }
}
} // namespace

juce::String ValueText::toText (const ParameterDeclaration& declaration, float plainValue)
{
    const double value = plainValue;

    switch (unitOf (declaration))
    {
        case Unit::hertz:
            // Decided on the rounded value, so that 999.96 Hz reads "1.00 kHz", not "1000.0 Hz".
            if (std::abs (roundedTo (value, 1)) < 1000.0)
                return withDecimals (value, 1) + " Hz";

            return withDecimals (value / 1000.0, 2) + " kHz";

        case Unit::decibels:
            return withDecimals (value, 1) + " dB";

        case Unit::milliseconds:
            if (std::abs (roundedTo (value, 1)) < 10.0)
                return withDecimals (value, 1) + " ms";

            return withDecimals (value, 0) + " ms";

        case Unit::percent:
            return withDecimals (value, 0) + " %";

        case Unit::none:
        default:
            return withDecimals (value, 2);
    }
}

std::optional<float> ValueText::fromText (const ParameterDeclaration& declaration, const juce::String& text)
{
    // Spaces (a no-break one too) go, a typographic minus and a decimal comma become the
    // plain characters.
    const auto typed = text.removeCharacters (juce::String (" \t") + juce::String::charToString (0x00a0))
                           .replace (juce::String::charToString (0x2212), "-")
                           .replaceCharacter (',', '.')
                           .toLowerCase();

    // A sign, then digits with at most one decimal point among or before them.
    int end = 0;

    if (typed.startsWithChar ('+') || typed.startsWithChar ('-'))
        ++end;

    bool seenDigit = false, seenPoint = false;

    for (; end < typed.length(); ++end)
    {
        const auto c = typed[end];

        if (juce::CharacterFunctions::isDigit (c))
            seenDigit = true;
        else if (c == '.' && !seenPoint)
            seenPoint = true;
        else
            break;
    }

    if (!seenDigit)
        return std::nullopt;

    const double multiplier = multiplierFor (unitOf (declaration), typed.substring (end));

    if (multiplier == 0.0)
        return std::nullopt;

    const double value = typed.substring (0, end).getDoubleValue() * multiplier;

    if (!std::isfinite (value) || std::abs (value) > std::numeric_limits<float>::max())
        return std::nullopt;

    return (float) value;
}
