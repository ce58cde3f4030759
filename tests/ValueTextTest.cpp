/*
 * These tests check ValueText's two-way conversion between parameter values and the text a person
 * sees or types. The first test pins toText to exact strings, covering unit switching, rounding
 * and the absence of negative zero. The second checks that fromText accepts unit suffixes, comma
 * decimals and a typographic minus, and rejects text in another parameter's unit. The third sweeps
 * every number parameter's range and checks that formatting, reading back and formatting again
 * reproduces the same text, within half a unit of the last shown digit.
 */
#include "state/ValueText.h"

#include <gtest/gtest.h>

namespace
{
using Table = ParameterTable;

// References bind straight to the table's declarations, so the Case structs below can hold
// references without copying.
const auto& frequency = Table::bandFields[Table::bandFrequency];
const auto& gain = Table::bandFields[Table::bandGain];
const auto& q = Table::bandFields[Table::bandQ];
const auto& attack = Table::bandFields[Table::bandAttack];
const auto& release = Table::bandFields[Table::bandRelease];
const auto& tone = Table::global (Table::Global::tone);
const auto& ceiling = Table::global (Table::Global::ceiling);

// Every number parameter's declaration, once per kind of band field.
std::vector<ParameterDeclaration> numberDeclarations()
{
    std::vector<ParameterDeclaration> numbers;

    // Globals and band fields share one index space, and parameters of any kind other than number
    // are dropped.
    for (int i = 0; i < Table::numGlobals + Table::numBandFields; ++i)
        if (const auto d = Table::at (i); d.kind == ParameterDeclaration::Kind::number)
            numbers.push_back (d);

    return numbers;
}
} // namespace

TEST (ValueText, WritesWhatAPersonWould)
{
    struct Case
    {
        // A reference member keeps the Case an aggregate tied to the table's static declarations.
        const ParameterDeclaration& declaration;
        float value;
        const char* text;
    };

    const Case cases[] = {
        { frequency, 10.0f, "10.0 Hz" },
        { frequency, 30.0f, "30.0 Hz" },
        { frequency, 547.72f, "547.7 Hz" },
        { frequency, 999.94f, "999.9 Hz" },
        { frequency, 999.96f, "1.00 kHz" }, // rounds up into the next unit
        { frequency, 1000.0f, "1.00 kHz" },
        { frequency, 1204.0f, "1.20 kHz" },
        { frequency, 12346.0f, "12.35 kHz" },
        { frequency, 30000.0f, "30.00 kHz" },
        { gain, -3.0f, "-3.0 dB" },
        { gain, 24.0f, "24.0 dB" },
        { gain, 0.0f, "0.0 dB" },
        { gain, -0.04f, "0.0 dB" }, // no "-0.0"
        { ceiling, -0.1f, "-0.1 dB" },
        { q, 0.7071f, "0.71" },
        { q, 0.1f, "0.10" },
        { q, 30.0f, "30.00" },
        { attack, 1.0f, "1.0 ms" },
        { attack, 9.94f, "9.9 ms" },
        { attack, 9.96f, "10 ms" },
        { attack, 20.0f, "20 ms" },
        { release, 2000.0f, "2000 ms" },
        { tone, 35.0f, "35 %" },
        { tone, -100.0f, "-100 %" },
        { tone, -0.4f, "0 %" },
    };

    // Streaming the value names the failing input in the test output.
    for (const auto& c : cases)
        EXPECT_EQ (ValueText::toText (c.declaration, c.value), juce::String (c.text)) << c.value;
}

TEST (ValueText, ReadsWhatAPersonTypes)
{
    struct Case
    {
        const ParameterDeclaration& declaration;
        const char* text;
        // An empty optional means the text must be rejected.
        std::optional<float> value;
    };

    const std::optional<float> none;
    const Case cases[] = {
        { frequency, "1.2k", 1200.0f },
        { frequency, "1.2 kHz", 1200.0f },
        { frequency, "1.2KHZ", 1200.0f },
        { frequency, " 1,2 k ", 1200.0f },
        { frequency, "1200 Hz", 1200.0f },
        { frequency, "1200hz", 1200.0f },
        { frequency, "1200", 1200.0f },
        { frequency, "+50", 50.0f },
        { frequency, ".5k", 500.0f },
        { frequency, "40 kHz", 40000.0f }, // the parameter limits it, not the text
        { gain, "-3 dB", -3.0f },
        { gain, "-3dB", -3.0f },
        { gain, "-3", -3.0f },
        { gain, "+3 db", 3.0f },
        { gain,
          "\xe2\x88\x92"
          "3 dB",
          -3.0f }, // a typographic minus
        { q, "0.71", 0.71f },
        { q, "2", 2.0f },
        { attack, "20 ms", 20.0f },
        { attack, "0.05 s", 50.0f },
        { tone, "35 %", 35.0f },
        { tone, "-35%", -35.0f },
        // Not a value in the parameter's unit.
        { frequency, "", none },
        { frequency, "abc", none },
        { frequency, "k", none },
        { frequency, "-", none },
        { frequency, "1.2.3", none },
        { frequency, "1e3", none },
        { frequency, "1200 dB", none },
        { gain, "1.2k", none },
        { gain, "3 %", none },
        { q, "2 Hz", none },
        { tone, "35 ms", none },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto value = ValueText::fromText (c.declaration, juce::String::fromUTF8 (c.text));
        // On a mismatch, ASSERT ends the test, so the dereference of an empty expected value below
        // is never reached.
        ASSERT_EQ (value.has_value(), c.value.has_value());

        if (value)
        {
            EXPECT_FLOAT_EQ (*value, *c.value);
        }
    }
}

// Over each parameter's whole range: the text of a value reads back as a value with the
// same text, no further from the original than the text's last digit says.
TEST (ValueText, EveryTextReadsBackToItself)
{
    for (const auto& d : numberDeclarations())
    {
        SCOPED_TRACE (d.id);
        // Building the range from the declaration's interval and skew makes the sweep land on
        // values the parameter can hold.
        const juce::NormalisableRange<float> range { d.start, d.end, d.interval, d.skew };

        // There are 2001 steps, so steps 0 and 2000 hit the range's two ends exactly.
        for (int step = 0; step <= 2000; ++step)
        {
            const float value = range.convertFrom0to1 ((float) step / 2000.0f);
            const auto text = ValueText::toText (d, value);
            const auto back = ValueText::fromText (d, text);
            ASSERT_TRUE (back.has_value()) << text;
            // Reading back may move the value, but it must format to identical text.
            ASSERT_EQ (ValueText::toText (d, *back), text) << value;

            // Half a unit of the last digit shown: 0.05 Hz, 5 Hz in kHz, 0.5 %, …
            const auto lastDigit = std::pow (10.0f, (float) -text.fromFirstOccurrenceOf (".", false, false)
                                                        .initialSectionContainingOnly ("0123456789")
                                                        .length());
            // Text in kHz counts its digits in thousands: "12.35 kHz" has lastDigit 0.01, which
            // allows 0.5 × 0.01 × 1000 = 5 Hz. Text without a point, such as "20 ms", gives
            // lastDigit 1 and a tolerance of 0.5 ms.
            const float unit = text.endsWith ("kHz") ? 1000.0f : 1.0f;
            // The factor 1.0001 leaves room for float rounding at the exact half-digit boundary.
            ASSERT_LE (std::abs (*back - value), 0.5f * lastDigit * unit * 1.0001f) << text;
        }
    }
}
