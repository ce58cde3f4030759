#include "plugin/PluginProcessor.h"
#include "render/RenderSettings.h"
#include "tests/render/RenderRig.h"
#include "tests/support/Parameters.h"

#include <gtest/gtest.h>

#include <map>

using namespace renderRig;

namespace
{
// A folder with one file of every kind the cases below need.
struct Workspace
{
    Workspace()
    {
        const auto audio = music (2, 22050, 44100.0);
        write (folder.file ("in.wav"), audio, 44100.0);
        write (folder.file ("second.flac"), audio, 44100.0);
        write (folder.file ("take.ogg"), audio, 44100.0);

        juce::AudioBuffer<float> mono (1, 22050);
        mono.copyFrom (0, 0, audio, 0, 0, 22050);
        write (folder.file ("mono.aiff"), mono, 48000.0, 16);

        juce::AudioBuffer<float> six (6, 4410);
        six.clear();
        write (folder.file ("six.wav"), six, 44100.0, 16);

        folder.file ("notaudio.wav").replaceWithText ("this is not audio");
        folder.file ("existing.wav").replaceWithText ("keep me");

        VelmoraRurezazaProcessor processor;
        testing_support::setParam (processor, "band3Gain", 6.0f);
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        folder.file ("band3.state").replaceWithData (state.getData(), state.getSize());

        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        juce::PropertiesFile settings (folder.file ("app.settings"), options);
        settings.setValue ("filterState", state.toBase64Encoding());
        settings.saveIfNeeded();

        // The same entry as a valid file may also spell it: value first, single quotes.
        folder.file ("reordered.settings")
            .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE val='" +
                              state.toBase64Encoding() + "' name='filterState'/>\n</PROPERTIES>\n");

        folder.file ("broken.state").replaceWithText ("VC2! but nothing that parses");
        original = folder.list();
    }

    Folder folder;
    juce::StringArray original;
};

struct Case
{
    const char* name;
    juce::StringArray args;
    int exitCode;
    const char* message;      // expected in stderr (empty: anything)
    juce::StringArray writes; // files the run must leave behind, relative to the folder
};
} // namespace

TEST (RenderCommandLine, AcceptsGoodAndRefusesBadInvocationsLeavingNoStrayFiles)
{
    Workspace ws;
    const auto existingBefore = ws.folder.file ("existing.wav").loadFileAsString();

    const Case cases[] = {
        { "single file", { "in.wav", "-o", "out.wav" }, 0, "", { "out.wav" } },
        { "batch into a new folder, FLAC",
          { "in.wav", "second.flac", "mono.aiff", "--out-dir", "rendered", "--format", "flac" },
          0,
          "",
          { "rendered", "rendered/in.flac", "rendered/mono.flac", "rendered/second.flac" } },
        { "state, preset and settings together",
          { "--state", "band3.state", "--preset", "Brass Control", "--set", "processing=Side", "--set",
            "band5Enabled=on", "--set", "ceiling=-0.5 dB", "in.wav", "-o", "out.wav" },
          0,
          "",
          { "out.wav" } },
        { "values at the ends of their ranges",
          { "--set", "ceiling=-0.1", "--set", "band1Frequency=30000", "--set", "input=-24", "in.wav", "-o", "out.wav" },
          0,
          "",
          { "out.wav" } },
        { "the application's settings file as state",
          { "--state", "app.settings", "in.wav", "-o", "out.wav" },
          0,
          "",
          { "out.wav" } },
        { "analyse only writes nothing",
          { "--analyse-only", "in.wav", "second.flac", "take.ogg", "mono.aiff" },
          0,
          "",
          {} },
        { "help", { "--help" }, 0, "", {} },
        { "FLAC by the output name", { "in.wav", "-o", "out.flac" }, 0, "", { "out.flac" } },
        { "output name against --format",
          { "in.wav", "-o", "out.flac", "--format", "wav16" },
          2,
          "does not match --format",
          {} },

        { "a band heard alone", { "in.wav", "-o", "out.wav", "--listen", "12" }, 0, "", { "out.wav" } },
        { "listen to band 0", { "in.wav", "-o", "out.wav", "--listen", "0" }, 2, "band number from 1 to 12", {} },
        { "listen to band 13", { "in.wav", "-o", "out.wav", "--listen", "13" }, 2, "band number from 1 to 12", {} },
        { "listen to no number", { "in.wav", "-o", "out.wav", "--listen", "six" }, 2, "not \"six\"", {} },
        { "listen when analysing only", { "in.wav", "--analyse-only", "--listen", "3" }, 2, "drop --listen", {} },
        { "no input", { "-o", "out.wav" }, 2, "no input", {} },
        { "no output", { "in.wav" }, 2, "-o OUTPUT", {} },
        { "two inputs with -o", { "in.wav", "second.flac", "-o", "out.wav" }, 2, "--out-dir", {} },
        { "unknown option", { "--loud", "in.wav", "-o", "out.wav" }, 2, "unknown option --loud", {} },
        { "unknown parameter ID",
          { "--set", "band13Gain=1", "in.wav", "-o", "out.wav" },
          2,
          "unknown parameter ID \"band13Gain\"",
          {} },
        { "unparsable number",
          { "--set", "band3Gain=loud", "in.wav", "-o", "out.wav" },
          2,
          "band3Gain needs a number in dB",
          {} },
        { "value out of range",
          { "--set", "band1Frequency=5", "in.wav", "-o", "out.wav" },
          2,
          "out of range: 10 to 30000 Hz",
          {} },
        { "unknown choice", { "--set", "band2Type=Shelf", "in.wav", "-o", "out.wav" }, 2, "Low Shelf", {} },
        { "choice index out of range",
          { "--set", "processing=3", "in.wav", "-o", "out.wav" },
          2,
          "out of range: 0 to 2",
          {} },
        { "switch value", { "--set", "bypass=maybe", "in.wav", "-o", "out.wav" }, 2, "on, off", {} },
        { "unknown preset", { "--preset", "Loud", "in.wav", "-o", "out.wav" }, 2, "unknown preset \"Loud\"", {} },
        { "unreadable state",
          { "--state", "broken.state", "in.wav", "-o", "out.wav" },
          2,
          "cannot read state broken.state",
          {} },
        { "missing state", { "--state", "nothing.state", "in.wav", "-o", "out.wav" }, 2, "no such file", {} },
        { "bad format", { "--format", "mp3", "in.wav", "-o", "out.wav" }, 2, "unknown output format", {} },
        { "bad block size", { "--block", "0", "in.wav", "-o", "out.wav" }, 2, "--block", {} },
        { "two inputs onto one output name",
          { "in.wav", "in.flac", "--out-dir", "x" },
          2,
          "would both be written",
          {} },
        { "--json with --jsonl", { "--json", "--jsonl", "in.wav", "-o", "out.wav" }, 2, "not both", {} },
        { "--jsonl with audio on stdout", { "--jsonl", "in.wav", "-o", "-" }, 2, "no room for --jsonl", {} },
        { "two inputs to stdout", { "in.wav", "second.flac", "-o", "-" }, 2, "--out-dir", {} },
        { "output is a folder", { "in.wav", "-o", "." }, 2, "is a folder", {} },

        { "missing input", { "gone.wav", "-o", "out.wav" }, 1, "gone.wav: no such file", {} },
        { "six channels", { "six.wav", "-o", "out.wav" }, 1, "6 channels", {} },
        { "not audio", { "notaudio.wav", "-o", "out.wav" }, 1, "not a WAV, AIFF, FLAC or Ogg Vorbis file", {} },
        { "existing output without --force", { "in.wav", "-o", "existing.wav" }, 1, "use --force", {} },
        { "output is the input", { "in.wav", "-o", "./in.wav", "--force" }, 1, "inputs are never written over", {} },
        { "a bad file in a batch",
          { "in.wav", "six.wav", "second.flac", "--out-dir", "batch" },
          1,
          "six.wav: it has 6 channels",
          { "batch", "batch/in.wav", "batch/second.wav" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = run (ws.folder.dir, c.args);
        EXPECT_EQ (result.exitCode, c.exitCode) << result.err;
        EXPECT_TRUE (result.err.contains (c.message)) << result.err;

        auto expected = ws.original;

        for (const auto& w : c.writes)
            expected.addIfNotAlreadyThere (w);

        expected.sort (false);
        EXPECT_EQ (ws.folder.list().joinIntoString (" "), expected.joinIntoString (" "));

        for (const auto& w : c.writes)
            if (!ws.original.contains (w))
                ws.folder.file (w).deleteRecursively();
    }

    EXPECT_EQ (ws.folder.file ("existing.wav").loadFileAsString(), existingBefore);
}

TEST (RenderCommandLine, AppliesStateThenPresetThenSingleValues)
{
    Workspace ws;
    const std::pair<const char*, juce::StringArray> renders[] = {
        { "set", { "--set", "band3Gain=6" } },
        { "state", { "--state", "band3.state" } },
        { "settings", { "--state", "app.settings" } },
        { "settings-reordered", { "--state", "reordered.settings" } },
        { "preset", { "--preset", "Dialogue Space" } },
        { "state-preset", { "--state", "band3.state", "--preset", "dialogue space" } },
        { "preset-set", { "--preset", "Dialogue Space", "--set", "band3Gain=6" } },
        { "all", { "--set", "band3Gain=6", "--state", "band3.state", "--preset", "Dialogue Space" } },
    };

    std::map<juce::String, juce::MemoryBlock> outputs;

    for (const auto& [name, args] : renders)
    {
        SCOPED_TRACE (name);
        auto full = args;
        full.addArray ({ "in.wav", "-o", juce::String (name) + ".wav" });
        const auto result = run (ws.folder.dir, full);
        ASSERT_EQ (result.exitCode, 0) << result.err;
        ws.folder.file (juce::String (name) + ".wav").loadFileAsData (outputs[name]);
    }

    EXPECT_TRUE (outputs["state"] == outputs["set"]);
    EXPECT_TRUE (outputs["settings"] == outputs["set"]);
    EXPECT_TRUE (outputs["settings-reordered"] == outputs["set"]);
    EXPECT_TRUE (outputs["state-preset"] == outputs["preset"]); // the preset sets band 3 again
    EXPECT_FALSE (outputs["preset-set"] == outputs["preset"]);
    EXPECT_TRUE (outputs["all"] == outputs["preset-set"]); // --set comes last wherever it is written
}

TEST (RenderCommandLine, SettingsFileReaderTakesOnlyAWellFormedState)
{
    juce::MemoryBlock state;
    {
        VelmoraRurezazaProcessor processor;
        processor.getStateInformation (state);
    }
    const auto encoded = state.toBase64Encoding();

    auto entry = [] (const juce::String& value)
    {
        const auto text = "<?xml version=\"1.0\"?>\n<PROPERTIES>\n  <VALUE name=\"filterState\" val=\"" + value +
                          "\"/>\n</PROPERTIES>\n";
        return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
    };

    auto file = [] (const juce::String& values)
    {
        const auto text = "<?xml version=\"1.0\"?>\n<PROPERTIES>\n  " + values + "\n</PROPERTIES>\n";
        return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
    };

    // The entry the application would load, however a valid file spells it.
    const std::pair<const char*, juce::MemoryBlock> accepted[] = {
        { "as the application writes it", entry (encoded) },
        { "value first, single quotes", file ("<VALUE val='" + encoded + "' name='filterState'/>") },
        { "a character reference in the value",
          file ("<VALUE name=\"filterState\" val=\"" + encoded.replace (".", "&#46;") + "\"/>") },
        { "of two entries, the last",
          file ("<VALUE name=\"filterState\" val=\"4.AAAAAA\"/><VALUE name=\"filterState\" val=\"" + encoded +
                "\"/>") },
        { "after a look-alike in another entry",
          file ("<VALUE name=\"lastStateFile\" val='name=\"filterState\" val=\"4.AAAAAA\"'/>"
                "<VALUE name=\"filterState\" val=\"" +
                encoded + "\"/>") },
    };

    for (const auto& [name, contents] : accepted)
    {
        SCOPED_TRACE (name);
        const auto read = RenderSettings::readSettingsFileState (contents);
        EXPECT_TRUE (read.has_value() && *read == state);
    }

    const auto size = encoded.upToFirstOccurrenceOf (".", false, false);
    const auto chars = encoded.fromFirstOccurrenceOf (".", false, false);
    const std::pair<const char*, juce::String> refused[] = {
        { "size larger than the text", "999999999." + chars },
        { "size smaller than the text", juce::String (size.getIntValue() - 1) + "." + chars },
        { "negative size", "-" + encoded },
        { "no size", chars },
        { "characters outside the encoding", size + "." + chars.replaceSection (10, 1, "&") },
        { "empty", "" },
    };

    for (const auto& [name, value] : refused)
        EXPECT_FALSE (RenderSettings::readSettingsFileState (entry (value)).has_value()) << name;

    const juce::String noEntry = "<PROPERTIES><VALUE name=\"other\" val=\"" + encoded + "\"/></PROPERTIES>";
    EXPECT_FALSE (
        RenderSettings::readSettingsFileState (juce::MemoryBlock (noEntry.toRawUTF8(), (size_t) noEntry.length()))
            .has_value());
}

// The key is read as an input is, with the same refusals (each one line naming the input
// and the key, exit status 1), must match the input's rate, and is never an input or the
// output; the report names it and says where a short one ended.
TEST (RenderCommandLine, KeyFileIsCheckedAsAnInputAndReported)
{
    Folder folder;
    const double rate = 44100.0;
    const auto audio = music (2, 22050, rate); // 0.5 s
    write (folder.file ("in.wav"), audio, rate);
    write (folder.file ("key.wav"), audio, rate);
    write (folder.file ("long.flac"), music (2, 44100, rate), rate);
    write (folder.file ("key48.wav"), audio, 48000.0);

    juce::AudioBuffer<float> part (1, 13230); // 0.3 s
    part.copyFrom (0, 0, audio, 0, 0, part.getNumSamples());
    write (folder.file ("mono.flac"), part, rate);
    write (folder.file ("short.wav"), part, rate);

    juce::AudioBuffer<float> three (3, 22050);
    three.clear();
    write (folder.file ("three.wav"), three, rate, 16);

    write (folder.file ("damaged.flac"), audio, rate);
    juce::MemoryBlock flac, wav;
    folder.file ("damaged.flac").loadFileAsData (flac);

    for (size_t i = flac.getSize() / 2; i < flac.getSize() / 2 + 64; ++i)
        flac[i] = (char) 0x55;

    folder.file ("damaged.flac").replaceWithData (flac.getData(), flac.getSize());
    folder.file ("key.wav").loadFileAsData (wav);
    folder.file ("cut.wav").replaceWithData (wav.getData(), wav.getSize() / 2);

    folder.file ("notaudio.wav").replaceWithText ("this is not audio");
    const auto original = folder.list();
    const auto keyBefore = folder.file ("key.wav").loadFileAsString();

    struct KeyCase
    {
        const char* name;
        juce::StringArray args;
        int exitCode;
        const char* message; // in stderr
        const char* report;  // in the report (stdout; stderr with -o -)
        juce::StringArray writes;
    };

    const KeyCase cases[] = {
        { "as long as the input",
          { "in.wav", "-o", "out.wav", "--key", "key.wav" },
          0,
          "",
          "in.wav -> out.wav\n  key: key.wav\n",
          { "out.wav" } },
        { "longer, cut",
          { "in.wav", "-o", "out.wav", "--key", "long.flac" },
          0,
          "",
          "\n  key: long.flac\n",
          { "out.wav" } },
        { "mono, shorter",
          { "in.wav", "-o", "out.wav", "--key", "mono.flac" },
          0,
          "",
          "\n  key: mono.flac, ended at 0.3 s of 0.5 s; silence after\n",
          { "out.wav" } },
        { "shorter, in JSON",
          { "in.wav", "-o", "out.wav", "--key", "short.wav", "--json" },
          0,
          "",
          "\"output\": \"out.wav\", \"key\": \"short.wav\", \"key_note\": \"ended at 0.3 s of 0.5 s; silence after\", "
          "\"input_lufs\"",
          { "out.wav" } },
        { "whole, in JSON lines",
          { "in.wav", "-o", "out.wav", "--key", "key.wav", "--jsonl" },
          0,
          "",
          "\"key\": \"key.wav\", \"key_note\": null, ",
          { "out.wav" } },
        { "audio to standard output", { "in.wav", "-o", "-", "--key", "key.wav" }, 0, "  key: key.wav\n", "", {} },

        { "another rate",
          { "in.wav", "-o", "out.wav", "--key", "key48.wav" },
          1,
          "in.wav: the key key48.wav is at 48000 Hz, the input at 44100 Hz",
          "",
          {} },
        { "three channels",
          { "in.wav", "-o", "out.wav", "--key", "three.wav" },
          1,
          "in.wav: the key three.wav: it has 3 channels",
          "",
          {} },
        { "missing",
          { "in.wav", "-o", "out.wav", "--key", "gone.wav" },
          1,
          "in.wav: the key gone.wav: no such file",
          "",
          {} },
        { "damaged",
          { "in.wav", "-o", "out.wav", "--key", "damaged.flac" },
          1,
          "in.wav: the key damaged.flac: ",
          "",
          {} },
        { "truncated",
          { "in.wav", "-o", "out.wav", "--key", "cut.wav" },
          1,
          "in.wav: the key cut.wav: the file ends early",
          "",
          {} },
        { "not audio",
          { "in.wav", "-o", "out.wav", "--key", "notaudio.wav" },
          1,
          "in.wav: the key notaudio.wav: it is not a WAV",
          "",
          {} },
        { "the output",
          { "in.wav", "-o", "./key.wav", "--force", "--key", "key.wav" },
          1,
          "is the key key.wav; the key is never written over",
          "",
          {} },
        { "an input", { "in.wav", "-o", "out.wav", "--key", "./in.wav" }, 1, "in.wav: it is also the key", "", {} },

        { "with --analyse-only", { "in.wav", "--analyse-only", "--key", "key.wav" }, 2, "drop --key", "", {} },
        { "no value", { "in.wav", "-o", "out.wav", "--key" }, 2, "--key needs a value", "", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = run (folder.dir, c.args);
        EXPECT_EQ (result.exitCode, c.exitCode) << result.err;
        EXPECT_TRUE (result.err.contains (c.message)) << result.err;
        EXPECT_TRUE (result.out.contains (c.report)) << result.out;

        if (c.exitCode == 1)
        {
            EXPECT_EQ (result.err.trim().indexOfChar ('\n'), -1) << "one line: " << result.err;
        }

        auto expected = original;
        expected.addArray (c.writes);
        expected.sort (false);
        EXPECT_EQ (folder.list().joinIntoString (" "), expected.joinIntoString (" "));

        for (const auto& w : c.writes)
            folder.file (w).deleteFile();
    }

    EXPECT_EQ (folder.file ("key.wav").loadFileAsString(), keyBefore);
}
