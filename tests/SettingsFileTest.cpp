/*
 * Checks the settings-file guard for the standalone application against what JUCE itself writes
 * and reads. Files written by a JUCE PropertiesFile in the wrapper's manner must pass, and the
 * filterState entry it hands back must equal what JUCE's own reader takes from the same text.
 * Damaged or hostile XML, oversized files, pipes, devices and folders must be refused, each with a
 * one-line problem. `SettingsFile::prepare` must leave a good file alone and move a damaged one to
 * a single `.bad` copy. The helpers build settings text around a PROPERTIES root and a real
 * processor state.
 */
#include "state/SettingsFile.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <sys/stat.h>

namespace
{
// XML storage, and a negative delay so that JUCE writes the file only when `save()` is called
// explicitly, never on its own after each change.
juce::PropertiesFile::Options xmlOptions()
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = -1;
    return options;
}

// The default processor's state in JUCE's base64 form, a byte count, a dot, then the encoded
// characters; the tests below split it at that dot.
std::string stateValue()
{
    VelmoraRurezazaProcessor p;
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state.toBase64Encoding().toStdString();
}

// A settings file as JUCE's standalone wrapper writes it.
void writeLikeTheWrapper (const juce::File& file)
{
    juce::PropertiesFile settings (file, xmlOptions());
    juce::XmlElement setup ("DEVICESETUP");
    setup.setAttribute ("deviceType", "ALSA");
    // Quotes, ampersands and angle brackets in names, and non-ASCII bytes in the path below, make
    // JUCE write escaped attribute values that the check must accept.
    setup.setAttribute ("audioOutputDeviceName", "Built-in Audio Analog Stereo \"front\" & more");
    setup.setAttribute ("audioInputDeviceName", "Built-in Audio Analog Stereo");
    setup.setAttribute ("audioDeviceRate", 48000.0);
    setup.setAttribute ("audioDeviceBufferSize", 512);
    setup.setAttribute ("audioDeviceInChans", "11");
    setup.setAttribute ("audioDeviceOutChans", "11");
    auto* midi = setup.createNewChildElement ("MIDIINPUT");
    midi->setAttribute ("name", "Keyboard <1>");
    midi->setAttribute ("identifier", "24-0");
    settings.setValue ("audioSetup", &setup);
    settings.setValue ("shouldMuteInput", true);
    settings.setValue ("filterState", juce::String (stateValue()));
    settings.setValue ("lastStateFile", "/home/me/states & mixes/\"loud\" \xc3\xa9t\xc3\xa9.state");
    settings.setValue ("windowX", 120);
    settings.setValue ("windowY", -4);
    ASSERT_TRUE (settings.save());
}

// Passes the text with its length, so the check relies on no terminating zero.
SettingsFile::Check checkString (const std::string& text)
{
    return SettingsFile::checkText (text.data(), text.size());
}

// Wraps the given VALUE elements, one or several, in a complete PROPERTIES document with an XML
// declaration.
std::string withValue (const std::string& value)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  " + value + "\n</PROPERTIES>\n";
}

// Places the attributes and children inside an audioSetup entry's DEVICESETUP element; with no
// attributes the tag becomes "<DEVICESETUP >", which must still parse.
std::string deviceSetup (const std::string& attributes, const std::string& children = {})
{
    return withValue ("<VALUE name=\"audioSetup\"><DEVICESETUP " + attributes + ">" + children +
                      "</DEVICESETUP></VALUE>");
}
} // namespace

TEST (SettingsFile, AcceptsWhatJuceWrites)
{
    juce::TemporaryFile temp (".settings");
    writeLikeTheWrapper (temp.getFile());
    const auto c = SettingsFile::checkFile (temp.getFile());
    EXPECT_TRUE (c.ok) << c.problem << "\n" << temp.getFile().loadFileAsString();

    // A file that does not exist passes, as do an empty filterState and keys the check does not
    // know.
    EXPECT_TRUE (SettingsFile::checkFile (temp.getFile().getSiblingFile ("no such file.settings")).ok);
    EXPECT_TRUE (checkString (withValue ("<VALUE name=\"filterState\" val=\"\"/>")).ok);
    EXPECT_TRUE (checkString (withValue ("<VALUE name=\"futureKey\" val=\"anything &amp; more\"/>")).ok);
}

TEST (SettingsFile, HandsBackTheStateEntryAsJuceReadsIt)
{
    const auto state = stateValue();
    const auto dot = state.find ('.');
    // Replaces the first encoded character after the dot with a decimal character reference, so
    // that a 'Q' would become "&#81;"; the check must resolve it back to the plain state.
    const auto withReference =
        state.substr (0, dot + 1) + "&#" + std::to_string ((int) state[dot + 1]) + ";" + state.substr (dot + 2);
    const auto entry = [] (const std::string& value) { return "<VALUE name=\"filterState\" val=\"" + value + "\"/>"; };

    struct Case
    {
        const char* name;
        std::string text;
        // std::nullopt means there is no filterState entry at all; an empty string means an entry
        // that has no val attribute.
        std::optional<std::string> filterState;
    };

    const Case cases[] = {
        { "as the wrapper writes it", withValue (entry (state)), state },
        { "value first, single quotes", withValue ("<VALUE val='" + state + "' name='filterState'/>"), state },
        { "white space around '=' and between attributes",
          withValue ("<VALUE\n  val = \"" + state + "\"\tname\n=\"filterState\" />"), state },
        { "a character reference in the value", withValue (entry (withReference)), state },
        { "of two entries, the last", withValue (entry ("4.AAAAAA") + entry (state)), state },
        { "after look-alikes in other entries",
          withValue (
              "<VALUE name=\"audioSetup\"><DEVICESETUP><MIDIINPUT name=\"filterState\" identifier=\"1\"/>"
              "</DEVICESETUP></VALUE><VALUE name=\"lastStateFile\" val='name=\"filterState\" val=\"4.AAAAAA\"'/>" +
              entry (state)),
          state },
        { "an entry without a value", withValue ("<VALUE name=\"filterState\"/>"), "" },
        { "no entry: keys are case-sensitive", withValue ("<VALUE name=\"FilterState\" val=\"" + state + "\"/>"),
          std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case must first be accepted, then give exactly the expected filterState.
        const auto check = checkString (c.text);
        ASSERT_TRUE (check.ok) << check.problem;
        EXPECT_TRUE (check.filterState == c.filterState);

        // What the application's JUCE reader takes from the same file.
        juce::TemporaryFile temp (".settings");
        // The same text goes through JUCE's PropertiesFile, which must agree on whether the key
        // exists and on its value, with an absent key read as empty.
        ASSERT_TRUE (temp.getFile().replaceWithData (c.text.data(), c.text.size()));
        juce::PropertiesFile juceReads (temp.getFile(), xmlOptions());
        ASSERT_TRUE (juceReads.isValidFile());
        EXPECT_EQ (check.filterState.has_value(), juceReads.containsKey ("filterState"));
        EXPECT_EQ (check.filterState.value_or (""), juceReads.getValue ("filterState").toStdString());
    }
}

TEST (SettingsFile, RefusesDamagedFiles)
{
    const auto state = stateValue();
    const auto dot = state.find ('.');

    struct Case
    {
        const char* name;
        std::string text;
    };

    // Every one of these must be refused, whether the damage lies in the XML itself, in the
    // filterState's size prefix or alphabet, in the document's structure or in a device attribute.
    const Case cases[] = {
        { "processing instruction then text", withValue ("<VALUE name=\"x\"><?pi x?>text</VALUE>") },
        { "as filterState: processing instruction then text",
          withValue ("<VALUE name=\"filterState\" val=\"&lt;STATE&gt;&lt;?pi x?&gt;text&lt;/STATE&gt;\"/>") },
        { "recursive entity", "<!DOCTYPE PROPERTIES [<!ENTITY a \"&Xa;\">]><PROPERTIES>&a;</PROPERTIES>" },
        { "external entity", "<!DOCTYPE P [<!ENTITY z SYSTEM \"/dev/zero\">]><PROPERTIES>&z;</PROPERTIES>" },
        { "30000 nested elements",
          []
          {
              // Opened and never closed elements, deep enough to exhaust a recursive parser.
              std::string s = "<PROPERTIES>";
              for (int i = 0; i < 30000; ++i)
                  s += "<VALUE>";
              return s;
          }() },
        { "character reference cut at the end", "<PROPERTIES></PROPERTIES>&#x" },
        { "filterState size -5", withValue ("<VALUE name=\"filterState\" val=\"-5.\"/>") },
        { "filterState size beyond 64 bits",
          withValue ("<VALUE name=\"filterState\" val=\"99999999999999999999.\"/>") },
        { "filterState size two thousand million", withValue ("<VALUE name=\"filterState\" val=\"2000000000.A\"/>") },
        { "filterState without size", withValue ("<VALUE name=\"filterState\" val=\"VC2!\"/>") },
        { "filterState one character short",
          withValue ("<VALUE name=\"filterState\" val=\"" + state.substr (0, state.size() - 1) + "\"/>") },
        { "filterState one character long", withValue ("<VALUE name=\"filterState\" val=\"" + state + "A\"/>") },
        { "filterState outside the alphabet",
          withValue ("<VALUE name=\"filterState\" val=\"" + state.substr (0, dot + 1) + "/" + state.substr (dot + 2) +
                     "\"/>") },
        { "binary properties", "PROP\x01\x00\x00\x00" },
        { "other root", "<STATE/>" },
        { "other element", withValue ("<KEY name=\"a\" val=\"1\"/>") },
        { "value without name", withValue ("<VALUE val=\"1\"/>") },
        { "value holding markup", withValue ("<VALUE name=\"audioSetup\" val=\"&lt;DEVICESETUP/&gt;\"/>") },
        { "element in another value", withValue ("<VALUE name=\"windowX\"><DEVICESETUP/></VALUE>") },
        { "too many keys", withValue (
                               []
                               {
                                   std::string s;
                                   // Runs to maxKeys inclusive, giving maxKeys + 1 keys, one more
                                   // than allowed.
                                   for (int i = 0; i <= SettingsFile::maxKeys; ++i)
                                       s += "<VALUE name=\"k" + std::to_string (i) + "\" val=\"1\"/>";
                                   return s;
                               }()) },
        { "device: unknown attribute", deviceSetup ("deviceType=\"ALSA\" base64:x=\"-1.A\"") },
        { "device: rate not a number", deviceSetup ("audioDeviceRate=\"fast\"") },
        { "device: rate infinite", deviceSetup ("audioDeviceRate=\"1e999\"") },
        { "device: buffer size huge", deviceSetup ("audioDeviceBufferSize=\"2000000000\"") },
        { "device: buffer size negative", deviceSetup ("audioDeviceBufferSize=\"-5\"") },
        { "device: channel mask not binary", deviceSetup ("audioDeviceInChans=\"12\"") },
        { "device: channel mask too long", deviceSetup ("audioDeviceOutChans=\"" + std::string (300, '1') + "\"") },
        { "device: unknown child", deviceSetup ("", "<PLUGIN/>") },
        { "device: text, then an element with long attributes (crashed JUCE's writer)",
          deviceSetup ("", "r<MIDIINPUT name=\"" + std::string (100, 'x') + "\" identifier=\"24-0\"/>") },
        { "text in a value", withValue ("<VALUE name=\"windowX\" val=\"1\">2</VALUE>") },
        { "device: MIDI input nested", deviceSetup ("", "<MIDIINPUT><X/></MIDIINPUT>") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto check = checkString (c.text);
        // A refusal must always carry a problem, and on one line, so it fits a single notice.
        EXPECT_FALSE (check.ok);
        EXPECT_FALSE (check.problem.empty());
        EXPECT_EQ (check.problem.find ('\n'), std::string::npos);
    }
}

TEST (SettingsFile, BoundsWhatItReads)
{
    // createTempFile gives a fresh name that does not exist yet; it is used here as a folder.
    const auto folder = juce::File::createTempFile ("settings-test");
    ASSERT_TRUE (folder.createDirectory());

    // 70 MB with 300k keys: refused by its size, without reading it.
    const auto big = folder.getChildFile ("big.settings");
    {
        juce::FileOutputStream out (big);
        ASSERT_TRUE (out.openedOk());
        const auto filler = juce::String::repeatedString ("x", 200);
        out << "<PROPERTIES>";
        // 300000 entries of about 230 bytes each come to roughly 70 MB, which the size check below
        // relies on.
        for (int i = 0; i < 300000; ++i)
            out << "<VALUE name=\"key" << i << "\" val=\"" << filler << "\"/>";
        out << "</PROPERTIES>";
    }
    EXPECT_GT (big.getSize(), 60 * 1000 * 1000);
    EXPECT_FALSE (SettingsFile::checkFile (big).ok);

    // Devices and pipes are not read at all: one may never end, the other block the start.
    const auto pipe = folder.getChildFile ("pipe.settings");
    // A named pipe with no writer; opening it for reading would block, so it must be refused from
    // its file type alone.
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_FALSE (SettingsFile::checkFile (pipe).ok);

    // Only checked where the device is present.
    if (juce::File ("/dev/zero").exists())
    {
        EXPECT_FALSE (SettingsFile::checkFile (juce::File ("/dev/zero")).ok);
    }

    // A folder is refused as well.
    EXPECT_FALSE (SettingsFile::checkFile (folder).ok);
    folder.deleteRecursively();
}

TEST (SettingsFile, DamagedFileIsMovedAsideKeepingOneBadCopy)
{
    const auto folder = juce::File::createTempFile ("settings-test");
    ASSERT_TRUE (folder.createDirectory());
    // A name with a space, as the notice must name the full bad-copy file.
    const auto file = folder.getChildFile ("velmora Zadidaro.settings");
    const auto badCopy = folder.getChildFile ("velmora Zadidaro.settings.bad");

    writeLikeTheWrapper (file);
    const auto good = file.loadFileAsString();
    // A good file gives no notice and is left byte for byte as it was, with no bad copy made.
    auto p = SettingsFile::prepare (file);
    EXPECT_EQ (p.status, SettingsFile::Preparation::Status::fine);
    EXPECT_TRUE (p.notice.isEmpty());
    EXPECT_EQ (file.loadFileAsString(), good);
    EXPECT_FALSE (badCopy.exists());

    // Two damaged files in turn: the second must replace the first bad copy rather than add
    // another.
    for (const char* damage : { "<PROPERTIES><?pi x?>text</PROPERTIES>", "second damaged file" })
    {
        SCOPED_TRACE (damage);
        ASSERT_TRUE (file.replaceWithText (damage));
        p = SettingsFile::prepare (file);
        EXPECT_EQ (p.status, SettingsFile::Preparation::Status::movedAside);
        EXPECT_TRUE (p.notice.contains ("velmora Zadidaro.settings.bad"));
        // The notice names the bad copy and stays on one line.
        EXPECT_FALSE (p.notice.containsAnyOf ("\r\n"));
        EXPECT_FALSE (file.exists());
        EXPECT_EQ (badCopy.loadFileAsString(), damage);
    }

    // Only the bad copy remains, because the damaged file was moved rather than copied and nothing
    // was written in its place.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1);
    folder.deleteRecursively();
}
