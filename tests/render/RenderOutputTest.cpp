#include "editor/FactoryPresets.h"
#include "plugin/PluginProcessor.h"
#include "tests/render/RenderRig.h"
#include "tests/support/Parameters.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <thread>

using namespace renderRig;

namespace
{
using testing_support::setParam;

// What a host rendering offline does: the layout, offline mode, the rate and block size,
// then blocks of that size.
juce::AudioBuffer<float> processDirectly (juce::AudioBuffer<float> audio, double rate, int blockSize)
{
    VelmoraRurezazaProcessor p;
    FactoryPresets::apply (p.apvts, 2); // "Trailer Impact"
    setParam (p, "band5Enabled", 1.0f);
    setParam (p, "band5Dynamic", 1.0f);
    setParam (p, "band5Threshold", -30.0f);
    setParam (p, "loudnessMatch", 1.0f);

    const auto channels = audio.getNumChannels() == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channels);
    layout.outputBuses.add (channels);
    EXPECT_TRUE (p.setBusesLayout (layout));
    p.setNonRealtime (true);
    p.setRateAndBufferSizeDetails (rate, blockSize);
    p.prepareToPlay (rate, blockSize);

    juce::MidiBuffer midi;

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start,
                                        std::min (blockSize, audio.getNumSamples() - start));
        p.processBlock (block, midi);
    }

    return audio;
}

juce::MemoryBlock contentsOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}
} // namespace

TEST (RenderOutput, IsBitForBitWhatTheProcessorGivesAHost)
{
    struct Setup
    {
        double rate;
        int block, channels;
    };
    const Setup setups[] = {
        { 44100.0, 64, 2 }, { 44100.0, 512, 2 }, { 96000.0, 64, 2 }, { 96000.0, 512, 2 }, { 48000.0, 512, 1 }
    };

    for (const auto& s : setups)
    {
        SCOPED_TRACE (juce::String (s.rate) + " Hz, blocks of " + juce::String (s.block) + ", " +
                      juce::String (s.channels) + " channels");
        Folder folder;
        // Not a whole number of blocks, so the last block is a short one.
        const auto input = music (s.channels, (int) (1.5 * s.rate) + 17, s.rate);
        write (folder.file ("in.wav"), input, s.rate, 32);

        const auto result =
            run (folder.dir, { "in.wav", "-o", "out.wav", "--format", "wav32f", "--block", juce::String (s.block),
                               "--preset", "Trailer Impact", "--set", "band5Enabled=on", "--set", "band5Dynamic=1",
                               "--set", "band5Threshold=-30", "--set", "loudnessMatch=true" });
        ASSERT_EQ (result.exitCode, 0) << result.err;

        double rate = 0.0;
        const auto rendered = read (folder.file ("out.wav"), &rate);
        const auto expected = processDirectly (read (folder.file ("in.wav")), s.rate, s.block);

        EXPECT_EQ (rate, s.rate);
        ASSERT_EQ (rendered.getNumChannels(), s.channels);
        ASSERT_EQ (rendered.getNumSamples(), input.getNumSamples());

        int differing = 0;

        for (int ch = 0; ch < s.channels; ++ch)
            differing += std::memcmp (rendered.getReadPointer (ch), expected.getReadPointer (ch),
                                      sizeof (float) * (size_t) input.getNumSamples()) != 0;

        EXPECT_EQ (differing, 0);
        EXPECT_GT (rendered.getMagnitude (0, rendered.getNumSamples()), 0.1f);
    }
}

// Each input, rendered alone, fails (exit status 1) with a message that holds the given
// text, and the folder is left as it was.
template <size_t N>
void expectRefusedWritingNothing (const Folder& folder, const std::pair<const char*, const char*> (&cases)[N])
{
    const auto before = folder.list();

    for (const auto& [name, message] : cases)
    {
        SCOPED_TRACE (name);
        const auto result = run (folder.dir, { name, "-o", "out.wav" });
        EXPECT_EQ (result.exitCode, 1) << result.err;
        EXPECT_TRUE (result.err.contains (message)) << result.err;
        EXPECT_EQ (folder.list(), before);
    }
}

TEST (RenderOutput, TruncatedOrDamagedInputIsAnErrorAndWritesNothing)
{
    Folder folder;
    const auto audio = music (2, 88200, 44100.0);

    auto cut = [&] (const char* name, double keep)
    {
        write (folder.file (name), audio, 44100.0, 24);
        const auto whole = contentsOf (folder.file (name));
        folder.file (name).replaceWithData (whole.getData(), (size_t) ((double) whole.getSize() * keep));
    };

    auto damage = [&] (const char* name)
    {
        write (folder.file (name), audio, 44100.0, 24);
        auto bytes = contentsOf (folder.file (name));

        for (size_t i = bytes.getSize() / 2; i < bytes.getSize() / 2 + 64; ++i)
            bytes[i] = (char) 0x55;

        folder.file (name).replaceWithData (bytes.getData(), bytes.getSize());
    };

    cut ("cut.wav", 0.6);
    cut ("cut.aiff", 0.6);
    cut ("cut.flac", 0.6);
    cut ("cut.ogg", 0.6);
    cut ("header.wav", 0.0); // replaced below by its first 44 bytes
    write (folder.file ("header.wav"), audio, 44100.0);
    folder.file ("header.wav").replaceWithData (contentsOf (folder.file ("header.wav")).getData(), 44);
    damage ("damaged.flac");
    damage ("damaged.ogg");
    folder.file ("empty.wav").create();

    const std::pair<const char*, const char*> cases[] = {
        { "cut.wav", "ends early" },        { "cut.aiff", "ends early" },     { "cut.flac", "cut.flac: " },
        { "cut.ogg", "ends early" },        { "header.wav", "header.wav: " }, { "damaged.flac", "damaged" },
        { "damaged.ogg", "damaged.ogg: " }, { "empty.wav", "empty" },
    };

    expectRefusedWritingNothing (folder, cases);
}

// What a name leads to is looked at before anything opens it: a pipe or a device is
// refused at once (opening it could wait for ever), a loop of symbolic links is named as
// such, and a header's channel count is told as it stands.
TEST (RenderOutput, InputsThatAreNoAudioFileAreRefusedAtOnceAndNamedRightly)
{
    Folder folder;
    const auto fifo = folder.file ("pipe.wav").getFullPathName();
    ASSERT_EQ (::mkfifo (fifo.toRawUTF8(), 0600), 0);
    ASSERT_EQ (::symlink ("loop-b.wav", folder.file ("loop-a.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("loop-a.wav", folder.file ("loop-b.wav").getFullPathName().toRawUTF8()), 0);

    write (folder.file ("wide.wav"), music (2, 4410, 44100.0), 44100.0, 16);
    auto bytes = contentsOf (folder.file ("wide.wav"));
    const auto* data = static_cast<const char*> (bytes.getData());
    const auto end = data + std::min<size_t> (bytes.getSize(), 4096);
    const auto fmt = std::search (data, end, "fmt ", "fmt " + 4) - data;
    ASSERT_LT (fmt, end - data - 12);
    bytes[(size_t) fmt + 10] = (char) 0xff; // the fmt chunk's channel count: 65535
    bytes[(size_t) fmt + 11] = (char) 0xff;
    folder.file ("wide.wav").replaceWithData (bytes.getData(), bytes.getSize());

    const std::pair<const char*, const char*> cases[] = {
        { "pipe.wav", "pipe.wav: it is not a regular file" },
        { "loop-a.wav", "loop-a.wav: its symbolic links lead round in a loop" },
        { "wide.wav", "65535 channels" },
        { "missing.wav", "missing.wav: no such file" },
    };

    expectRefusedWritingNothing (folder, cases);
}

TEST (RenderOutput, InterruptedRenderLeavesInputAndExistingOutputUntouched)
{
    Folder folder;
    const double rate = 48000.0;
    const int seconds = 240;
    {
        // Long enough to be caught mid-render: the same minute of music four times over.
        const auto minute = music (2, (int) rate * 60, rate);
        juce::AudioBuffer<float> audio (2, (int) rate * seconds);

        for (int k = 0; k < seconds / 60; ++k)
            for (int ch = 0; ch < 2; ++ch)
                audio.copyFrom (ch, k * minute.getNumSamples(), minute, ch, 0, minute.getNumSamples());

        write (folder.file ("long.wav"), audio, rate, 16);
    }
    folder.file ("long-out.wav").replaceWithText ("an earlier render, to be kept");
    const auto inputBefore = contentsOf (folder.file ("long.wav"));
    const auto before = folder.list();

    const auto pid = start (folder.dir, { "long.wav", "-o", "long-out.wav", "--force", "--block", "32" });

    // Wait until the render is writing its temporary file, then stop it.
    bool writing = false;

    for (int i = 0; i < 2000 && !writing; ++i)
    {
        for (const auto& name : folder.list())
            writing = writing || (name.endsWith (".partial") && folder.file (name).getSize() > 1000000);

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    ASSERT_TRUE (writing);
    ::kill (pid, SIGTERM);

    EXPECT_EQ (wait (pid), 128 + SIGTERM);
    EXPECT_EQ (folder.list(), before);
    EXPECT_EQ (folder.file ("long-out.wav").loadFileAsString(), "an earlier render, to be kept");
    EXPECT_TRUE (contentsOf (folder.file ("long.wav")) == inputBefore);
}

TEST (RenderOutput, JsonReportKeepsTheInputsOrderWithNullForUndefinedValues)
{
    Folder folder;
    const double rate = 48000.0;
    juce::AudioBuffer<float> sine (2, (int) rate * 10);
    const float amplitude = juce::Decibels::decibelsToGain (-23.0f);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < sine.getNumSamples(); ++i)
            sine.setSample (ch, i,
                            amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / rate));

    juce::AudioBuffer<float> silence (1, (int) rate * 5);
    silence.clear();

    const juce::String quoted = "take \"one\"\\.wav";
    write (folder.file (quoted), sine, rate, 32);
    write (folder.file ("silence.wav"), silence, rate);

    for (const bool analyseOnly : { true, false })
    {
        SCOPED_TRACE (analyseOnly ? "analyse only" : "render");
        juce::StringArray args { "--json", "--jobs", "2", quoted, "silence.wav" };

        if (analyseOnly)
            args.add ("--analyse-only");
        else
            args.addArray ({ "--out-dir", "out", "--set", "masterEnabled=off", "--set", "band2Enabled=off" });

        const auto result = run (folder.dir, args);
        ASSERT_EQ (result.exitCode, 0) << result.err;

        const auto json = juce::JSON::parse (result.out);
        const auto* files = json["files"].getArray();
        ASSERT_NE (files, nullptr) << result.out;
        ASSERT_EQ (files->size(), 2);

        const auto& sineReport = (*files)[0];
        const auto& silenceReport = (*files)[1];
        EXPECT_EQ (sineReport["input"].toString(), quoted);
        EXPECT_EQ (silenceReport["input"].toString(), "silence.wav");
        EXPECT_NEAR ((double) sineReport["input_lufs"], -23.0, 0.1);
        EXPECT_NEAR ((double) sineReport["input_sample_peak_dbfs"], -23.0, 0.05);
        EXPECT_TRUE (sineReport["advice"].isString());
        EXPECT_TRUE (sineReport["error"].isVoid());

        for (const char* key : { "input_lufs", "input_lra", "input_sample_peak_dbfs", "input_true_peak_dbtp" })
            EXPECT_TRUE (silenceReport[key].isVoid()) << key;

        EXPECT_EQ (sineReport["output"].isVoid(), analyseOnly);
        EXPECT_EQ (sineReport["output_lufs"].isVoid(), analyseOnly);
        EXPECT_TRUE (silenceReport["output_lufs"].isVoid());
    }
}

TEST (RenderOutput, SurvivesAFolderOfMangledFiles)
{
    // Seeded damage to files of every input format: bytes changed in the header or
    // anywhere, files cut anywhere. One batch renders them all; every file must end in a
    // clean result or a clean error, never a crash or a partial output.
    Folder folder;
    const auto audio = music (2, 20000, 44100.0);
    std::mt19937 rng (2024);
    juce::StringArray args { "--out-dir", "out", "--quiet", "--jobs", "2" };

    for (const char* extension : { ".wav", ".aiff", ".flac", ".ogg" })
    {
        const auto source = folder.file (juce::String ("source") + extension);
        write (source, audio, 44100.0, 16);
        const auto original = contentsOf (source);
        source.deleteFile();

        for (int k = 0; k < 30; ++k)
        {
            auto bytes = original;
            const auto size = bytes.getSize();

            if (k % 3 == 2)
            {
                bytes.setSize (std::uniform_int_distribution<size_t> (0, size - 1) (rng));
            }
            else
            {
                const size_t span = k % 3 == 0 ? std::min<size_t> (size, 128) : size;

                for (int n = std::uniform_int_distribution<int> (1, 16) (rng); --n >= 0;)
                    bytes[std::uniform_int_distribution<size_t> (0, span - 1) (rng)] = (char) (rng() & 0xff);
            }

            const auto name = juce::String ("mangled-") + (extension + 1) + juce::String (k) + extension;
            folder.file (name).replaceWithData (bytes.getData(), bytes.getSize());
            args.add (name);
        }
    }

    const auto result = run (folder.dir, args);
    EXPECT_TRUE (result.exitCode == 0 || result.exitCode == 1) << result.exitCode << "\n" << result.err;

    for (const auto& name : folder.list())
        EXPECT_FALSE (name.endsWith (".partial")) << name;
}

TEST (RenderOutput, AFailedWriteLeavesTheExistingOutputAsItWas)
{
    Folder folder;
    write (folder.file ("in.wav"), music (2, 441000, 44100.0), 44100.0, 16); // 10 s, about 1.7 MB
    folder.file ("out.wav").replaceWithText ("an earlier render, to be kept");
    const auto before = folder.list();

    // The 24-bit output needs about 2.6 MB; writes stop at 1 MB.
    const auto result = run (folder.dir, { "in.wav", "-o", "out.wav", "--force" }, 1000000);

    EXPECT_EQ (result.exitCode, 1);
    EXPECT_TRUE (result.err.contains ("cannot write out.wav")) << result.err;
    EXPECT_EQ (folder.list(), before);
    EXPECT_EQ (folder.file ("out.wav").loadFileAsString(), "an earlier render, to be kept");
}
