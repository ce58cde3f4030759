/*
 * Fills a SpectrumAnalyser's magnitudes by hand and checks two functions against it, with no audio
 * analysed. bandLevelDb reads a frequency range as the mean of its bin magnitudes in dB, floored
 * at -100 dB, and gives no value when the range has no energy. buildMaskingAdvice turns the
 * low-mid, dialogue, presence and sub levels into fixed sentences joined by two spaces, or the
 * all-clear line when none fires. Its thresholds are strict: a level exactly at a threshold does
 * not fire.
 */
#include "analysis/MaskingAssistant.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Expected whenever no rule fires; each case compares the whole advice string, so a stray extra
// line fails it.
const juce::String allClear = "No dominant orchestral masking issue detected.";
const juce::String lowMidLine = "Low-mid buildup: try -2 dB around 280 Hz.";
// The literal is split after each escape because a C++ hex escape swallows every hex digit that
// follows it, and both 5 and 4 are hex digits.
const juce::String harshnessLine =
    juce::String (juce::CharPointer_UTF8 ("Harshness risk: dynamic control near 3\xe2\x80\x93"
                                          "5 kHz."));
const juce::String subLine = "Sub energy below 35 Hz may reduce headroom.";
const juce::String dialogueLine = juce::String (juce::CharPointer_UTF8 ("Dialogue masking risk in the 1\xe2\x80\x93"
                                                                        "4 kHz region."));

// Bins at 44100 Hz: low-mid 16 ... 38, dialogue 92 ... 370, presence 232 ... 602, sub 1 ... 2.
struct Span
{
    int first, last;
};
// These spans match the 44.1 kHz rows of RangesCoverTheListedBins, so filling one span sets
// exactly the bins its range reads.
constexpr Span lowMid44 { 16, 38 }, dialogue44 { 92, 370 }, presence44 { 232, 602 }, sub44 { 1, 2 };

// Both ends are inclusive, and it writes the magnitudes directly without running an analysis.
void fill (SpectrumAnalyser& analyser, Span span, float magnitude)
{
    for (int k = span.first; k <= span.last; ++k)
        analyser.magnitudes[(size_t) k] = magnitude;
}

// Decibels to linear amplitude: -40 dB gives 0.01.
float gainOf (float db)
{
    return std::pow (10.0f, db / 20.0f);
}

// The magnitude nearest 10^(db/20) whose level, worked out in single precision,
// is exactly `db`: the case the strict comparisons are about.
float magnitudeForExactly (float db)
{
    float m = gainOf (db);

    // Steps one float at a time towards the side the computed level falls short on, for at most 64
    // steps; the expectation below fails if it never lands exactly.
    for (int step = 0; step < 64 && 20.0f * std::log10 (m) != db; ++step)
        m = std::nextafter (m, 20.0f * std::log10 (m) < db ? 1.0f : 0.0f);

    EXPECT_EQ (20.0f * std::log10 (m), db);
    return m;
}
} // namespace

TEST (MaskingAssistant, RangesCoverTheListedBins)
{
    struct Case
    {
        double sampleRate, fromHz, toHz;
        int firstBin, lastBin;
    };

    const Case cases[] = {
        { 44100.0, 180.0, 420.0, 16, 38 },
        { 44100.0, 1000.0, 4000.0, 92, 370 },
        { 44100.0, 2500.0, 6500.0, 232, 602 },
        { 44100.0, 15.0, 35.0, 1, 2 },
        { 48000.0, 180.0, 420.0, 15, 34 },
        { 48000.0, 1000.0, 4000.0, 85, 340 },
        { 48000.0, 2500.0, 6500.0, 213, 553 },
        { 48000.0, 15.0, 35.0, 1, 1 },
        { 96000.0, 15.0, 35.0, 1, 1 },
        { 192000.0, 15.0, 35.0, 1, 1 },
        { 44100.0, 30000.0, 40000.0, 2047, 2047 }, // above Nyquist: clamped to the last bin
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sampleRate) + " Hz, " + juce::String (c.fromHz) + " ... " +
                      juce::String (c.toHz));

        // A fresh analyser with a single bin at 0.5, so a neighbour just outside the range leaves
        // the range with no energy and no value.
        auto levelWithOnlyBin = [&] (int bin)
        {
            SpectrumAnalyser analyser;
            analyser.sampleRate = c.sampleRate;

            if (bin >= 1 && bin < SpectrumAnalyser::numBins)
                analyser.magnitudes[(size_t) bin] = 0.5f;

            return bandLevelDb (analyser, c.fromHz, c.toHz);
        };

        // One bin at 0.5 in a range of n bins reads 20 log10 (0.5 / n).
        const int n = c.lastBin - c.firstBin + 1;
        // For example, the low-mid range at 44.1 kHz spans 23 bins, giving 20 log10 (0.5 / 23),
        // about -33.26 dB.
        const float expected = 20.0f * std::log10 (0.5f / (float) n);
        ASSERT_TRUE (levelWithOnlyBin (c.firstBin).has_value());
        EXPECT_NEAR (*levelWithOnlyBin (c.firstBin), expected, 1.0e-4f);
        ASSERT_TRUE (levelWithOnlyBin (c.lastBin).has_value());
        EXPECT_NEAR (*levelWithOnlyBin (c.lastBin), expected, 1.0e-4f);
        EXPECT_FALSE (levelWithOnlyBin (c.firstBin - 1).has_value());
        EXPECT_FALSE (levelWithOnlyBin (c.lastBin + 1).has_value());
    }
}

TEST (MaskingAssistant, LevelIsFlooredAndNeedsEnergy)
{
    SpectrumAnalyser analyser;
    // A default analyser holds only zeros, so there is no energy to measure.
    EXPECT_FALSE (bandLevelDb (analyser, 180.0, 420.0).has_value()) << "nothing analysed yet";

    // The level would be -140 dB, but the floor returns exactly -100.
    fill (analyser, lowMid44, 1.0e-7f); // -140 dB
    EXPECT_EQ (bandLevelDb (analyser, 180.0, 420.0), -100.0f);

    fill (analyser, lowMid44, 0.01f);
    EXPECT_NEAR (*bandLevelDb (analyser, 180.0, 420.0), -40.0f, 1.0e-4f);
}

TEST (MaskingAssistant, NonsenseSampleRatesStayInsideTheBins)
{
    // Every bin holds the same 0.01, so whichever bins a wild rate maps the range to, the mean
    // still reads -40 dB.
    for (double fs : { 0.0, -48000.0, std::nan (""), 1.0, 1.0e12 })
    {
        SpectrumAnalyser analyser;
        analyser.sampleRate = fs;

        for (int k = 1; k < SpectrumAnalyser::numBins; ++k)
            analyser.magnitudes[(size_t) k] = 0.01f;

        const auto level = bandLevelDb (analyser, 1000.0, 4000.0);
        ASSERT_TRUE (level.has_value()) << fs;
        EXPECT_NEAR (*level, -40.0f, 1.0e-4f) << fs;
        EXPECT_FALSE (buildMaskingAdvice (analyser).isEmpty());
    }
}

TEST (MaskingAssistant, AdviceTexts)
{
    struct Case
    {
        const char* name;
        // Ranges left at zero keep zero magnitude, and an empty range gives no value.
        float lowMidDb, dialogueDb, presenceOnlyDb, subDb; // 0 means "leave at zero"
        juce::String expected;
    };

    // Presence-only bins (371 ... 602) lift the presence mean without touching the
    // dialogue mean; the overlap 232 ... 370 carries the dialogue level into both.
    const Case cases[] = {
        { "silence", 0, 0, 0, 0, allClear },
        { "quiet everywhere", -60.0f, -50.0f, -50.0f, -60.0f, allClear },
        { "low-mid only", -40.0f, 0, 0, 0, lowMidLine },
        { "sub only", 0, 0, 0, -45.0f, subLine },
        { "dialogue only", 0, -41.0f, 0, 0, dialogueLine },
        { "all four", -40.0f, -40.0f, -20.0f, -40.0f,
          lowMidLine + "  " + harshnessLine + "  " + subLine + "  " + dialogueLine },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SpectrumAnalyser analyser;

        if (c.lowMidDb != 0)
            fill (analyser, lowMid44, gainOf (c.lowMidDb));
        if (c.dialogueDb != 0)
            fill (analyser, dialogue44, gainOf (c.dialogueDb));
        if (c.presenceOnlyDb != 0)
            fill (analyser, { dialogue44.last + 1, presence44.last }, gainOf (c.presenceOnlyDb));
        if (c.subDb != 0)
            fill (analyser, sub44, gainOf (c.subDb));

        EXPECT_EQ (buildMaskingAdvice (analyser), c.expected);
    }
}

TEST (MaskingAssistant, DialogueAtMinus40AndPresenceAtMinus36Point5)
{
    // Dialogue bins 92 ... 370 at a, presence-only bins 371 ... 602 at c, so that the
    // dialogue mean is -40 dB and the presence mean (232 ... 602) is -36.5 dB.
    SpectrumAnalyser analyser;
    const float a = gainOf (-40.0f);
    // The presence range 232 ... 602 has 371 bins: 139 shared with dialogue at a and 232
    // presence-only at c. Setting (139 a + 232 c) / 371 to the -36.5 dB amplitude and solving for
    // c gives this.
    const float c = (371.0f * gainOf (-36.5f) - 139.0f * a) / 232.0f;
    fill (analyser, dialogue44, a);
    fill (analyser, { 371, 602 }, c);

    ASSERT_NEAR (*bandLevelDb (analyser, 1000.0, 4000.0), -40.0f, 1.0e-3f);
    ASSERT_NEAR (*bandLevelDb (analyser, 2500.0, 6500.0), -36.5f, 1.0e-3f);

    const auto advice = buildMaskingAdvice (analyser);
    // Dialogue at -40 dB clears its -42 dB threshold, and presence sits 3.5 dB above dialogue, so
    // both lines fire, harshness first.
    EXPECT_EQ (advice, harshnessLine + "  " + dialogueLine);
    EXPECT_EQ (advice.toStdString(), "Harshness risk: dynamic control near 3\xe2\x80\x93"
                                     "5 kHz.  Dialogue masking risk in the 1\xe2\x80\x93"
                                     "4 kHz region.");
    // The prefix before the dash is 38 characters, so the dash lands at index 38 only if its three
    // UTF-8 bytes became one character.
    EXPECT_EQ (advice.indexOfChar ((juce::juce_wchar) 0x2013), 38) << "one en dash character in \"3-5\"";
}

TEST (MaskingAssistant, ThresholdsAreStrict)
{
    struct Case
    {
        const char* name;
        Span span;
        float thresholdDb;
        juce::String line;
    };

    const Case cases[] = {
        { "low-mid", lowMid44, -48.0f, lowMidLine },
        { "sub", sub44, -52.0f, subLine },
        { "dialogue", dialogue44, -42.0f, dialogueLine },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // A level exactly at the threshold stays silent, 0.01 dB above fires, and 0.01 dB below
        // stays silent.
        for (auto [offsetDb, fires] : { std::pair { 0.0f, false }, { 0.01f, true }, { -0.01f, false } })
        {
            SpectrumAnalyser analyser;
            fill (analyser, c.span,
                  offsetDb == 0.0f ? magnitudeForExactly (c.thresholdDb) : gainOf (c.thresholdDb + offsetDb));
            EXPECT_EQ (buildMaskingAdvice (analyser) == c.line, fires) << "offset " << offsetDb;
        }
    }
}

TEST (MaskingAssistant, HarshnessNeedsMoreThanThreeDecibels)
{
    // Presence alone (dialogue silent) would count against -100 dB, so both ranges
    // get their own energy: dialogue-only bins 92 ... 231 at -60 dB, presence-only
    // bins 371 ... 602 set for the wanted presence level, the overlap left empty.
    auto presenceAbove = [] (float marginDb, bool exactly)
    {
        SpectrumAnalyser analyser;
        // Only 140 of the 279 dialogue bins are filled, so the dialogue mean is about 6 dB below
        // -60, near -66 dB: still under every threshold.
        fill (analyser, { 92, 231 }, gainOf (-60.0f));
        const float dialogueDb = *bandLevelDb (analyser, 1000.0, 4000.0);
        const float target = dialogueDb + marginDb;
        // Only 232 of the 371 presence bins are filled, so scaling by 371 / 232 brings the
        // presence mean to the target.
        float c = gainOf (target) * 371.0f / 232.0f;
        fill (analyser, { 371, 602 }, c);

        // For the exact case, step the magnitude until the measured level is
        // bit-for-bit the dialogue level plus the margin.
        for (int step = 0; exactly && step < 10000 && *bandLevelDb (analyser, 2500.0, 6500.0) != target; ++step)
        {
            c = std::nextafter (c, *bandLevelDb (analyser, 2500.0, 6500.0) < target ? 1.0f : 0.0f);
            fill (analyser, { 371, 602 }, c);
        }

        const float presenceDb = *bandLevelDb (analyser, 2500.0, 6500.0);
        EXPECT_NEAR (presenceDb - dialogueDb, marginDb, 1.0e-3f);

        if (exactly)
        {
            EXPECT_EQ (presenceDb, target);
        }

        return buildMaskingAdvice (analyser);
    };

    // Exactly 3 dB and 2.99 dB do not fire; 3.01 dB does.
    EXPECT_EQ (presenceAbove (3.0f, true), allClear);
    EXPECT_EQ (presenceAbove (2.99f, false), allClear);
    EXPECT_EQ (presenceAbove (3.01f, false), harshnessLine);
}
