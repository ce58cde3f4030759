#include "plugin/PluginProcessor.h"
#include "render/AudioDecoder.h"
#include "render/RenderReport.h"
#include "render/RenderSettings.h"
#include "render/RenderWorker.h"
#include "render/WorkerProcess.h"
#include "state/FactoryPresets.h"
#include "tests/render/RenderRig.h"
#include "tests/support/Parameters.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <random>
#include <thread>
#include <tuple>

using namespace renderRig;

namespace
{
using testing_support::setParam;

// What a host rendering offline does: the layout, offline mode, the rate and block size,
// then blocks of that size. With a key, the key bus is on and carries it (silence where
// it has ended), and `extra` parameters are set after the others.
juce::AudioBuffer<float> processDirectly (juce::AudioBuffer<float> audio, double rate, int blockSize,
                                          const juce::AudioBuffer<float>* key = nullptr,
                                          std::initializer_list<std::pair<const char*, float>> extra = {})
{
    VelmoraRurezazaProcessor p;
    Params::applyFactoryPreset (p.apvts, 2); // "Trailer Impact"
    setParam (p, "band5Enabled", 1.0f);
    setParam (p, "band5Dynamic", 1.0f);
    setParam (p, "band5Threshold", -30.0f);
    setParam (p, "loudnessMatch", 1.0f);

    for (const auto& [id, value] : extra)
        setParam (p, id, value);

    const auto setOf = [] (int channels)
    { return channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo(); };
    const int numChannels = audio.getNumChannels(), keyChannels = key != nullptr ? key->getNumChannels() : 0;
    auto layout = p.getBusesLayout(); // the main buses set, the key off
    layout.getChannelSet (true, 0) = setOf (numChannels);
    layout.getChannelSet (false, 0) = setOf (numChannels);

    if (key != nullptr)
        layout.getChannelSet (true, 1) = setOf (keyChannels);

    EXPECT_TRUE (p.setBusesLayout (layout));
    p.setNonRealtime (true);
    p.setRateAndBufferSizeDetails (rate, blockSize);
    p.prepareToPlay (rate, blockSize);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (numChannels + keyChannels, blockSize);

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, audio.getNumSamples() - start);
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), block.getNumChannels(), n);
        view.clear();

        for (int ch = 0; ch < numChannels; ++ch)
            view.copyFrom (ch, 0, audio, ch, start, n);

        const int keyFrames = key != nullptr ? juce::jlimit (0, n, key->getNumSamples() - start) : 0;

        for (int ch = 0; ch < keyChannels && keyFrames > 0; ++ch)
            view.copyFrom (numChannels + ch, 0, *key, ch, start, keyFrames);

        p.processBlock (view, midi);

        for (int ch = 0; ch < numChannels; ++ch)
            audio.copyFrom (ch, start, view, ch, 0, n);
    }

    return audio;
}

// The whole file as the renderer's own reader gives it.
juce::AudioBuffer<float> decode (const juce::File& file)
{
    juce::String error;
    const auto decoder = AudioDecoder::open (file, error);

    if (decoder == nullptr)
    {
        ADD_FAILURE() << file.getFileName() << ": " << error;
        return {};
    }

    juce::AudioBuffer<float> audio (decoder->getNumChannels(), (int) decoder->getLengthInFrames());
    EXPECT_TRUE (decoder->read (audio, audio.getNumSamples())) << decoder->getError();
    return audio;
}

// Same channels, length and every sample bit for bit.
void expectSameSamples (const juce::AudioBuffer<float>& rendered, const juce::AudioBuffer<float>& expected)
{
    ASSERT_EQ (rendered.getNumChannels(), expected.getNumChannels());
    ASSERT_EQ (rendered.getNumSamples(), expected.getNumSamples());

    int differing = 0;

    for (int ch = 0; ch < rendered.getNumChannels(); ++ch)
        differing += std::memcmp (rendered.getReadPointer (ch), expected.getReadPointer (ch),
                                  sizeof (float) * (size_t) rendered.getNumSamples()) != 0;

    EXPECT_EQ (differing, 0);
}

juce::MemoryBlock contentsOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// While it lives, the renderer starts this script as its worker process (its test hook):
// when an argument matches `trigger` (a shell pattern, the input's name by default) the
// script ends as `ending` says, otherwise it runs the real renderer. "segv-writing" runs
// the real renderer too and crashes it with SIGSEGV once its temporary file holds audio,
// then itself the same way; "segv-once" crashes the first time only.
class CrashingWorker
{
public:
    explicit CrashingWorker (const juce::String& ending, const juce::String& trigger = "*crash.wav")
    {
        const auto script = place.file ("worker.sh");
        script.replaceWithText (juce::String (R"script(#!/bin/sh
ulimit -c 0
for a; do
    case "$a" in TRIGGER) hit=yes ;; esac
done
[ -n "$hit" ] || exec "RENDERER" "$@"
case "ENDING" in
segv-writing)
    "RENDERER" "$@" &
    while kill -0 $! 2>/dev/null && [ -z "$(find . -name '.crash.wav.*.partial' -size +0)" ]; do
        sleep 0.01
    done
    kill -SEGV $!
    wait $!
    kill -SEGV $$ ;;
segv-once)
    [ -e "$0.done" ] || { : > "$0.done"; kill -SEGV $$; }
    exec "RENDERER" "$@" ;;
abort) kill -ABRT $$ ;;
kill) kill -KILL $$ ;;
exit) exit 1 ;;
esac
)script")
                                    .replace ("TRIGGER", trigger)
                                    .replace ("RENDERER", ZADIDARO_RENDER_PATH)
                                    .replace ("ENDING", ending),
                                false, false, "\n");
        EXPECT_TRUE (script.setExecutePermission (true));
        ::setenv (WorkerProcess::programOverride, script.getFullPathName().toRawUTF8(), 1);
    }

    ~CrashingWorker() { ::unsetenv (WorkerProcess::programOverride); }

private:
    Folder place;
};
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
        expectSameSamples (rendered, expected);
        EXPECT_GT (rendered.getMagnitude (0, rendered.getNumSamples()), 0.1f);
    }
}

// The key goes to the bands block by block with the input, as a host's key bus: not
// through the input gain, silence once it has ended, cut where the input ends.
TEST (RenderOutput, WithAKeyIsBitForBitWhatTheProcessorGivesAHost)
{
    struct Setup
    {
        double rate;
        int block, channels, keyChannels;
        double keySeconds; // the input is 1.5 s and 17 frames
        const char* keyName;
    };
    const Setup setups[] = {
        { 44100.0, 64, 2, 2, 1.0, "key.wav" },   // ends early, within a block
        { 48000.0, 512, 1, 1, 2.0, "key.flac" }, // longer than the input
        { 96000.0, 512, 2, 1, 0.7, "key.aiff" }, // mono, feeding both sides, ends early
    };

    for (const auto& s : setups)
    {
        SCOPED_TRACE (s.keyName);
        Folder folder;
        const int length = (int) (1.5 * s.rate) + 17;
        write (folder.file ("in.wav"), music (s.channels, length, s.rate), s.rate, 32);

        // Other music than the input, louder, backwards.
        auto key = music (s.keyChannels, (int) (s.keySeconds * s.rate), s.rate);
        key.reverse (0, key.getNumSamples());
        key.applyGain (1.5f);
        write (folder.file (s.keyName), key, s.rate, 24);

        const auto result = run (folder.dir, { "in.wav",
                                               "-o",
                                               "out.wav",
                                               "--format",
                                               "wav32f",
                                               "--block",
                                               juce::String (s.block),
                                               "--key",
                                               s.keyName,
                                               "--preset",
                                               "Trailer Impact",
                                               "--set",
                                               "band5Enabled=on",
                                               "--set",
                                               "band5Dynamic=1",
                                               "--set",
                                               "band5Threshold=-30",
                                               "--set",
                                               "loudnessMatch=true",
                                               "--set",
                                               "band5Sidechain=on",
                                               "--set",
                                               "input=6" });
        ASSERT_EQ (result.exitCode, 0) << result.err;

        const auto input = read (folder.file ("in.wav"));
        const auto keyAsStored = decode (folder.file (s.keyName));
        const auto expected =
            processDirectly (input, s.rate, s.block, &keyAsStored, { { "band5Sidechain", 1.0f }, { "input", 6.0f } });
        expectSameSamples (read (folder.file ("out.wav")), expected);

        // The key is heard: without it the same settings give other audio.
        const auto unkeyed =
            processDirectly (input, s.rate, s.block, nullptr, { { "band5Sidechain", 1.0f }, { "input", 6.0f } });
        EXPECT_NE (
            std::memcmp (expected.getReadPointer (0), unkeyed.getReadPointer (0), sizeof (float) * (size_t) length), 0);
    }
}

// Band 6 cuts 1 kHz by up to 12 dB while what its detector hears is above -30 dB: with its
// side-chain on, that is the key, loud in the middle third of a steady 1 kHz tone.
TEST (RenderOutput, AKeyedBandDucksOnlyWhileTheKeyIsLoud)
{
    Folder folder;
    const double rate = 48000.0;
    const int length = (int) (1.5 * rate);
    const auto tone = [rate] (int i, float level)
    { return level * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / rate); };

    juce::AudioBuffer<float> input (2, length), key (2, length);

    for (int i = 0; i < length; ++i)
    {
        const bool keyLoud = i >= length / 3 && i < 2 * length / 3;

        for (int ch = 0; ch < 2; ++ch)
        {
            input.setSample (ch, i, tone (i, 0.5f));
            key.setSample (ch, i, keyLoud ? tone (i, 0.5f) : 0.0f);
        }
    }

    write (folder.file ("in.wav"), input, rate, 32);
    write (folder.file ("key.wav"), key, rate, 32);
    juce::AudioBuffer<float> monoKey (1, length);
    monoKey.copyFrom (0, 0, key, 0, 0, length);
    write (folder.file ("mono-key.flac"), monoKey, rate, 24);
    juce::AudioBuffer<float> shortKey (2, (int) (0.9 * rate)); // ends while loud
    shortKey.copyFrom (0, 0, key, 0, 0, shortKey.getNumSamples());
    shortKey.copyFrom (1, 0, key, 1, 0, shortKey.getNumSamples());
    write (folder.file ("short-key.wav"), shortKey, rate, 32);

    struct Run
    {
        const char* name;
        juce::StringArray args;
        std::optional<bool> duckedBefore, duckedWhileKeyLoud, duckedAfter; // nothing: not looked at
    };
    const Run runs[] = {
        { "stereo key", { "--key", "key.wav" }, false, true, false },
        { "mono key", { "--key", "mono-key.flac" }, false, true, false },
        { "a key that ends while loud goes on as silence", { "--key", "short-key.wav" }, false, {}, false },
        { "no key: the band hears silence", {}, false, false, false },
        { "side-chain off: the band hears the tone", { "--set", "band6Sidechain=off" }, true, true, true },
    };

    const double untouched = juce::Decibels::gainToDecibels (0.5 / std::sqrt (2.0));
    const auto levelDb = [rate] (const juce::AudioBuffer<float>& audio, int ch, double from, double to)
    {
        return juce::Decibels::gainToDecibels (
            (double) audio.getRMSLevel (ch, (int) (from * rate), (int) ((to - from) * rate)));
    };

    for (const auto& r : runs)
    {
        SCOPED_TRACE (r.name);
        auto args = r.args;
        args.addArray ({ "in.wav",   "-o",
                         "out.wav",  "--force",
                         "--format", "wav32f",
                         "--set",    "band6Enabled=on",
                         "--set",    "band6Frequency=1000",
                         "--set",    "band6Gain=0",
                         "--set",    "band6Q=1",
                         "--set",    "band6Dynamic=on",
                         "--set",    "band6Threshold=-30",
                         "--set",    "band6Range=-12",
                         "--set",    "band6Attack=5",
                         "--set",    "band6Release=50",
                         "--set",    "masterEnabled=off",
                         "--set",    "autogain=off" });

        if (!r.args.contains ("band6Sidechain=off"))
            args.addArray ({ "--set", "band6Sidechain=on" });

        const auto result = run (folder.dir, args);
        ASSERT_EQ (result.exitCode, 0) << result.err;
        const auto out = read (folder.file ("out.wav"));
        ASSERT_EQ (out.getNumSamples(), length);

        const std::tuple<const char*, double, double, std::optional<bool>> windows[] = {
            { "before the key", 0.3, 0.5, r.duckedBefore },
            { "while the key is loud", 0.8, 1.0, r.duckedWhileKeyLoud },
            { "after the key", 1.3, 1.5, r.duckedAfter },
        };

        for (const auto& [window, from, to, ducked] : windows)
        {
            for (int ch = 0; ch < 2 && ducked.has_value(); ++ch)
            {
                if (*ducked)
                    EXPECT_LT (levelDb (out, ch, from, to), untouched - 9.0) << window << ", channel " << ch;
                else
                    EXPECT_NEAR (levelDb (out, ch, from, to), untouched, 0.2) << window << ", channel " << ch;
            }
        }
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

// --listen N writes what band N's detector hears: its band-pass at unity, both channels,
// without the master chain. Two tones, 1 kHz and 4 kHz; band 6 at 1 kHz, Q 1 lets the
// first through whole and the second 12 dB down; the report says what was written.
TEST (RenderOutput, ListeningWritesTheBandAlone)
{
    Folder folder;
    const double rate = 48000.0;
    const int length = (int) rate;
    juce::AudioBuffer<float> input (2, length);

    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < 2; ++ch)
            input.setSample (ch, i,
                             0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / rate) +
                                 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 4000.0 * i / rate));

    write (folder.file ("in.wav"), input, rate, 32);

    const auto result = run (folder.dir, { "in.wav", "-o", "out.wav", "--format", "wav32f", "--listen", "6", "--set",
                                           "band6Frequency=1000", "--set", "band6Q=1", "--json" });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_TRUE (result.out.contains ("\"listen\": 6")) << result.out;

    const auto output = read (folder.file ("out.wav"));
    ASSERT_EQ (output.getNumSamples(), length);

    // The amplitude of a tone in the output, from its correlation over whole periods
    // after the first tenth of a second.
    const auto amplitude = [&] (int ch, double frequency)
    {
        double re = 0.0, im = 0.0;
        const int from = (int) (0.1 * rate), count = (int) (0.8 * rate);

        for (int i = from; i < from + count; ++i)
        {
            const double phase = juce::MathConstants<double>::twoPi * frequency * i / rate;
            re += output.getSample (ch, i) * std::cos (phase);
            im += output.getSample (ch, i) * std::sin (phase);
        }

        return 2.0 * std::hypot (re, im) / count;
    };

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_NEAR (juce::Decibels::gainToDecibels (amplitude (ch, 1000.0) / 0.25), 0.0, 0.1) << ch;
        EXPECT_NEAR (juce::Decibels::gainToDecibels (amplitude (ch, 4000.0) / 0.25), -11.8, 0.5) << ch;
    }

    const auto text = run (folder.dir, { "in.wav", "-o", "text.wav", "--listen", "6" });
    ASSERT_EQ (text.exitCode, 0) << text.err;
    EXPECT_TRUE (text.out.contains ("listen: band 6 alone")) << text.out;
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

// Every file renders in a worker process of its own: SIGTERM to the batch must reach the
// workers in flight, and each must remove its temporary file; files not yet started stay so.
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
    ASSERT_EQ (::link (folder.file ("long.wav").getFullPathName().toRawUTF8(),
                       folder.file ("again.wav").getFullPathName().toRawUTF8()),
               0); // a second long input
    write (folder.file ("short.wav"), music (2, 4800, rate), rate);
    folder.file ("long-out.wav").replaceWithText ("an earlier render, to be kept");
    const auto inputBefore = contentsOf (folder.file ("long.wav"));

    struct Run
    {
        const char* name;
        juce::StringArray args;
        int inFlight;
        juce::StringArray leaves; // besides what was there before
    };
    const Run runs[] = {
        { "one file", { "long.wav", "-o", "long-out.wav", "--force", "--block", "32" }, 1, {} },
        { "a batch with two files in flight and one waiting",
          { "long.wav", "again.wav", "short.wav", "--out-dir", "out", "--jobs", "2", "--block", "32" },
          2,
          { "out" } },
    };

    for (const auto& r : runs)
    {
        SCOPED_TRACE (r.name);
        auto expected = folder.list();
        expected.addArray (r.leaves);
        expected.sort (false);

        const auto pid = start (folder.dir, r.args);

        // Wait until the renders are writing their temporary files, then stop the batch.
        int writing = 0;

        for (int i = 0; i < 2000 && writing < r.inFlight; ++i)
        {
            writing = 0;

            for (const auto& name : folder.list())
                writing += name.endsWith (".partial") && folder.file (name).getSize() > 1000000;

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        ASSERT_EQ (writing, r.inFlight);
        ::kill (pid, SIGTERM);

        EXPECT_EQ (wait (pid), 128 + SIGTERM);
        EXPECT_EQ (folder.list().joinIntoString (" "), expected.joinIntoString (" "));
        EXPECT_EQ (folder.file ("long-out.wav").loadFileAsString(), "an earlier render, to be kept");
        EXPECT_TRUE (contentsOf (folder.file ("long.wav")) == inputBefore);
    }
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

TEST (RenderOutput, AFileThatBringsItsRendererDownFailsAloneAndLeavesNothing)
{
    Folder folder;
    write (folder.file ("a.wav"), music (2, 44100, 44100.0), 44100.0);
    ASSERT_TRUE (folder.file ("a.wav").copyFileTo (folder.file ("c.wav")));
    write (folder.file ("crash.wav"), music (2, 44100 * 60, 44100.0), 44100.0, 16); // long: caught while written

    ASSERT_EQ (run (folder.dir, { "a.wav", "-o", "alone.wav", "--block", "32" }).exitCode, 0);
    const auto alone = contentsOf (folder.file ("alone.wav"));
    folder.file ("alone.wav").deleteFile();

    auto expected = folder.list();
    expected.addArray ({ "out", "out/a.wav", "out/c.wav" });
    expected.sort (false);

    const std::pair<const char*, const char*> endings[] = {
        { "segv-writing", "the renderer crashed on this file (signal 11, SIGSEGV)" },
        { "abort", "the renderer crashed on this file (signal 6, SIGABRT)" },
        { "kill", "the renderer was killed on this file (signal 9, SIGKILL); the system may have run out of memory" },
        { "exit", "the renderer ended on this file with exit status 1 before giving a result" },
    };

    for (const auto& [ending, reason] : endings)
    {
        SCOPED_TRACE (ending);
        const CrashingWorker worker (ending);
        const auto result =
            run (folder.dir, { "a.wav", "crash.wav", "c.wav", "--out-dir", "out", "--block", "32", "--jobs", "2" });

        EXPECT_EQ (result.exitCode, 1) << result.err;
        EXPECT_TRUE (result.err.contains (juce::String ("crash.wav: ") + reason)) << result.err;

        // The report keeps the inputs' order and names the reason on the file's own entry.
        const auto a = result.out.indexOf ("a.wav -> out/a.wav\n");
        const auto crash = result.out.indexOf (juce::String ("crash.wav\n  error: ") + reason + "\n");
        const auto c = result.out.indexOf ("c.wav -> out/c.wav\n");
        EXPECT_TRUE (0 <= a && a < crash && crash < c) << result.out;

        // Nothing of crash.wav, temporary files included; the others whole.
        EXPECT_EQ (folder.list().joinIntoString (" "), expected.joinIntoString (" "));

        for (const char* name : { "out/a.wav", "out/c.wav" })
            EXPECT_TRUE (contentsOf (folder.file (name)) == alone) << name;

        folder.file ("out").deleteRecursively();
    }
}

// The report crosses from each file's worker process to the batch: it must print exactly
// what the same render gives in one process, figures to the last digit, errors included.
TEST (RenderOutput, ReportIsTheOneTheRenderGivesInProcess)
{
    Folder folder;
    write (folder.file ("stereo.wav"), music (2, 96000, 48000.0), 48000.0);
    write (folder.file ("mono.flac"), music (1, 70000, 44100.0), 44100.0);
    juce::AudioBuffer<float> silence (2, 24000);
    silence.clear();
    write (folder.file ("silence.wav"), silence, 48000.0);
    folder.file ("notaudio.wav").replaceWithText ("this is not audio");
    const juce::StringArray inputs { "stereo.wav", "notaudio.wav", "mono.flac", "silence.wav" };

    juce::String error;
    const auto settings = RenderSettings::create ({}, "Brass Control", { "band3Gain=-2.5" }, error);
    ASSERT_TRUE (settings.has_value()) << error;
    ASSERT_TRUE (folder.file ("direct").createDirectory());

    for (const bool analyseOnly : { false, true })
    {
        RenderJob::Config config;
        config.analyseOnly = analyseOnly;
        config.settings = &*settings;
        std::vector<FileReport> reports;

        for (const auto& name : inputs)
        {
            const auto stem = juce::File::createFileWithoutCheckingPath (name).getFileNameWithoutExtension();
            JobProgress progress;
            auto report =
                RenderJob::run (name, folder.file (name),
                                analyseOnly ? juce::File() : folder.file ("direct/" + stem + ".wav"), config, progress);

            if (report.output.isNotEmpty())
                report.output = "out/" + stem + ".wav"; // where the batch below writes it

            reports.push_back (report);
        }

        for (const bool json : { false, true })
        {
            SCOPED_TRACE (juce::String (analyseOnly ? "analyse only, " : "render, ") + (json ? "JSON" : "text"));
            auto args = inputs;
            args.addArray ({ "--preset", "Brass Control", "--set", "band3Gain=-2.5" });
            args.addArray (analyseOnly ? juce::StringArray { "--analyse-only" }
                                       : juce::StringArray { "--out-dir", "out" });

            if (json)
                args.add ("--json");

            const auto result = run (folder.dir, args);
            EXPECT_EQ (result.exitCode, 1) << result.err; // notaudio.wav
            EXPECT_EQ (result.out, json ? RenderReport::toJson (reports) : RenderReport::toText (reports));
            folder.file ("out").deleteRecursively();
        }
    }
}

// The progress display's lengths are read in worker processes too (opening a file can crash
// its reader): a worker that dies counts the file it was on as nothing, a new one goes on.
TEST (RenderOutput, LengthsForTheProgressDisplaySurviveAWorkerThatDies)
{
    Folder folder;
    write (folder.file ("a.wav"), music (2, 44100, 44100.0), 44100.0);
    write (folder.file ("c.flac"), music (1, 30000, 48000.0), 48000.0);
    folder.file ("notaudio.wav").replaceWithText ("this is not audio");
    const std::vector<juce::File> inputs { folder.file ("a.wav"), folder.file ("notaudio.wav"),
                                           folder.file ("c.flac") };
    const std::atomic<bool> cancel { false };

    struct Run
    {
        const char* name;
        const char* trigger; // of the worker's first crash
        std::vector<juce::int64> expected;
    };
    const Run runs[] = {
        { "no worker dies", "never", { 44100, 0, 30000 } },
        { "the first worker dies on a.wav", "lengths", { 0, 0, 30000 } },
    };

    for (const auto& [name, trigger, expected] : runs)
    {
        SCOPED_TRACE (name);
        const CrashingWorker worker ("segv-once", trigger);
        EXPECT_EQ (RenderWorker::lengthsOf (inputs, cancel), expected);
    }
}
