#include "tests/render/RenderRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace renderRig;

namespace
{
// Band-limited noise: equal sines every 5 Hz from fromHz to toHz, with seeded random phases,
// scaled to an RMS of 0.1.
juce::AudioBuffer<float> bandNoise (double fromHz, double toHz, double rate, std::uint32_t seed)
{
    const int numFrames = (int) (rate * 3.0);
    const int numSines = (int) ((toHz - fromHz) / 5.0) + 1;
    const float amplitude = 0.1f * std::sqrt (2.0f / (float) numSines);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> phase (0.0, juce::MathConstants<double>::twoPi);

    juce::AudioBuffer<float> audio (1, numFrames);
    audio.clear();

    for (int s = 0; s < numSines; ++s)
    {
        const double w = juce::MathConstants<double>::twoPi * (fromHz + 5.0 * s) / rate;
        const double p = phase (rng);

        for (int i = 0; i < numFrames; ++i)
            audio.getWritePointer (0)[i] += amplitude * (float) std::sin (w * i + p);
    }

    return audio;
}

const juce::String dash = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x93"));

struct Tracks
{
    Tracks()
    {
        write (folder.file ("guitar.wav"), bandNoise (2000.0, 4000.0, 44100.0, 1), 44100.0);
        write (folder.file ("Lead Vocals.flac"), bandNoise (2500.0, 3500.0, 48000.0, 2), 48000.0);
        write (folder.file ("bass.wav"), bandNoise (60.0, 200.0, 44100.0, 3), 44100.0);
    }

    Folder folder;
};
} // namespace

TEST (RenderCompare, NamesTheCollisionAndTheCutInTextAndJson)
{
    // The guitar (this track) and the vocals share the 2.5 and 3.15 kHz bands, each a
    // strong part of both; the guitar's level there is no lower relative to its own
    // loudest band, so the tie goes against this track.
    Tracks tracks;
    const auto json =
        run (tracks.folder.dir, { "--analyse-only", "--json", "--compare", "Lead Vocals.flac", "guitar.wav" });
    ASSERT_EQ (json.exitCode, 0) << json.err;

    const auto file = (*juce::JSON::parse (json.out)["files"].getArray())[0];
    EXPECT_EQ (file["compare"].toString(), "Lead Vocals.flac");

    const auto* collisions = file["collisions"].getArray();
    ASSERT_NE (collisions, nullptr) << json.out;
    ASSERT_EQ (collisions->size(), 1) << json.out;

    const auto& region = (*collisions)[0];
    EXPECT_NEAR ((double) region["from_hz"], 2238.7, 0.1);
    EXPECT_NEAR ((double) region["to_hz"], 3548.1, 0.1);
    EXPECT_EQ (region["cut"].toString(), "this");
    const int cutDb = region["cut_db"];
    // Opening 6 dB where the vocals are 2 to 3 dB under the guitar (half the 2.5 kHz band).
    EXPECT_GE (cutDb, 7);
    EXPECT_LE (cutDb, 10);

    const auto line = "Lead Vocals and this track collide at 2.24" + dash + "3.55 kHz: cut this track by " +
                      juce::String (cutDb) + " dB there";
    EXPECT_EQ (file["compare_advice"].toString(), line);

    const auto text = run (tracks.folder.dir, { "--analyse-only", "--compare", "Lead Vocals.flac", "guitar.wav" });
    ASSERT_EQ (text.exitCode, 0) << text.err;
    EXPECT_TRUE (text.out.contains ("  compared with Lead Vocals.flac:\n    " + line + "\n")) << text.out;

    // Rendered, this track is the output; a bass line shares nothing with the vocals.
    const auto rendered = run (
        tracks.folder.dir, { "--json", "--compare", "Lead Vocals.flac", "--out-dir", "out", "guitar.wav", "bass.wav" });
    ASSERT_EQ (rendered.exitCode, 0) << rendered.err;

    const auto files = juce::JSON::parse (rendered.out)["files"];
    EXPECT_TRUE (files[0]["compare_advice"].toString().startsWith ("Lead Vocals and this track collide at "))
        << rendered.out;
    EXPECT_EQ (files[1]["compare_advice"].toString(), "No collisions with Lead Vocals.");
    EXPECT_EQ (files[1]["collisions"].getArray()->size(), 0);
}

TEST (RenderCompare, ReportsStayAsTheyWereWithoutIt)
{
    Tracks tracks;

    for (const char* format : { "--json", "--jsonl" })
    {
        const auto result = run (tracks.folder.dir, { "--analyse-only", format, "guitar.wav" });
        ASSERT_EQ (result.exitCode, 0) << result.err;
        EXPECT_FALSE (result.out.contains ("compare")) << result.out;
        EXPECT_FALSE (result.out.contains ("collisions")) << result.out;
    }

    const auto text = run (tracks.folder.dir, { "--analyse-only", "guitar.wav" });
    EXPECT_FALSE (text.out.contains ("compared with")) << text.out;
}

TEST (RenderCompare, RefusesAnOtherTrackThatCannotBeRead)
{
    Tracks tracks;
    tracks.folder.file ("notes.wav").replaceWithText ("not audio at all");

    struct Refusal
    {
        const char* other;
        const char* expectedError;
    };

    for (const auto& r : { Refusal { "missing.wav", "zadidaro-render: --compare missing.wav: no such file\n" },
                           Refusal { "notes.wav", "zadidaro-render: --compare notes.wav: " } })
    {
        SCOPED_TRACE (r.other);
        const auto result = run (tracks.folder.dir, { "--compare", r.other, "-o", "out.wav", "guitar.wav" });
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_TRUE (result.err.startsWith (r.expectedError)) << result.err;
        EXPECT_EQ (result.err.trimEnd().indexOfChar ('\n'), -1) << result.err;
        EXPECT_TRUE (result.out.isEmpty());
        EXPECT_FALSE (tracks.folder.file ("out.wav").exists());
    }

    const auto usage = run (tracks.folder.dir, { "guitar.wav", "--analyse-only", "--compare" });
    EXPECT_EQ (usage.exitCode, 2);
    EXPECT_TRUE (usage.err.startsWith ("zadidaro-render: --compare needs a value\n")) << usage.err;
}
