/*
 * Measures frequency ranges of a magnitude spectrum as mean levels in dB and turns four of them
 * into mixing advice. bandLevelDb maps a range to bins at the given sample rate and converts the
 * mean linear magnitude to dB. buildMaskingAdvice compares the levels with fixed thresholds and
 * joins the lines that apply in a fixed order.
 */
#include "analysis/MaskingAssistant.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int firstBin = 1;
// The low bin stops here so that lowBin + 1, the smallest upper end, never exceeds numBins, which
// is the size of the magnitude array.
constexpr int lastBin = SpectrumAnalyser::numBins - 1; // 2047

// Truncates a bin position toward zero. Anything at or below zero (or NaN, from a
// nonsensical sample rate) becomes 0 and anything huge saturates, which gives the
// same ranges as plain truncation for every ordinary value without overflowing.
int truncatedBin (double position)
{
    if (!(position > 0.0))
        return 0;

    return (int) std::min (position, (double) SpectrumAnalyser::fftSize);
}

struct Range
{
    double fromHz, toHz;
};

constexpr Range lowMidRange { 180.0, 420.0 };
constexpr Range dialogueRange { 1000.0, 4000.0 };
constexpr Range presenceRange { 2500.0, 6500.0 };
constexpr Range subRange { 15.0, 35.0 };

constexpr float lowMidThresholdDb = -48.0f;
constexpr float subThresholdDb = -52.0f;
constexpr float dialogueThresholdDb = -42.0f;
constexpr float harshnessMarginDb = 3.0f;
constexpr float floorDb = -100.0f;

std::optional<float> levelOf (const SpectrumAnalyser& analyser, Range range)
{
    return bandLevelDb (analyser, range.fromHz, range.toHz);
}

juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}
} // namespace

std::optional<float> bandLevelDb (const SpectrumAnalyser& analyser, double fromHz, double toHz)
{
    return bandLevelDb (analyser.magnitudes, analyser.sampleRate.load(), fromHz, toHz);
}

std::optional<float> bandLevelDb (const SpectrumMagnitudes& magnitudes, double fs, double fromHz, double toHz)
{
    // At 48 kHz, 1000 to 4000 Hz gives positions 85.3 and 341.3, so bins 85 ... 340 are averaged,
    // 256 of them.
    const double binsPerHz = (double) SpectrumAnalyser::fftSize / fs;

    const int lowBin = std::clamp (truncatedBin (fromHz * binsPerHz), firstBin, lastBin);
    const int highRaw = truncatedBin (toHz * binsPerHz);
    // An upper end at or below the low bin still yields one bin. At 48 kHz, 15 to 20 Hz truncates
    // to 1 and 1, so bin 1 alone is read.
    const int highBin = highRaw <= lowBin ? lowBin + 1 : std::min (highRaw, SpectrumAnalyser::numBins);

    double sum = 0.0;

    for (int k = lowBin; k < highBin; ++k)
        sum += magnitudes[(size_t) k];

    const auto mean = (float) (sum / (double) (highBin - lowBin));

    // A mean of zero or NaN has no level in dB and gives nothing.
    if (!(mean > 0.0f))
        return std::nullopt;

    return std::max (20.0f * std::log10 (mean), floorDb);
}

juce::String buildMaskingAdvice (const SpectrumAnalyser& analyser)
{
    const auto lowMid = levelOf (analyser, lowMidRange);
    // A missing level counts as the floor, so it can never trip the dialogue threshold nor read as
    // harsher than dialogue.
    const float dialogueDb = levelOf (analyser, dialogueRange).value_or (floorDb);
    const float presenceDb = levelOf (analyser, presenceRange).value_or (floorDb);
    const auto sub = levelOf (analyser, subRange);

    juce::StringArray lines;

    if (lowMid.has_value() && *lowMid > lowMidThresholdDb)
        lines.add ("Low-mid buildup: try -2 dB around 280 Hz.");

    if (presenceDb > dialogueDb + harshnessMarginDb)
        lines.add (utf8 ("Harshness risk: dynamic control near 3\xe2\x80\x93"
                         "5 kHz."));

    if (sub.has_value() && *sub > subThresholdDb)
        lines.add ("Sub energy below 35 Hz may reduce headroom.");

    if (dialogueDb > dialogueThresholdDb)
        lines.add (utf8 ("Dialogue masking risk in the 1\xe2\x80\x93"
                         "4 kHz region."));

    if (lines.isEmpty())
        return "No dominant orchestral masking issue detected.";

    return lines.joinIntoString ("  ");
}
