#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

// The application's settings file is JUCE's properties file in XML, which JUCE reads
// with a reader that is not built for damaged input. Before JUCE opens it, the file
// is checked here with StrictXml against what JUCE's standalone wrapper writes:
//
//   <PROPERTIES>
//     <VALUE name="audioSetup"><DEVICESETUP deviceType="ALSA" ...><MIDIINPUT .../></DEVICESETUP></VALUE>
//     <VALUE name="filterState" val="6123.VC2!..."/>   (size prefix, '.', JUCE's base64)
//     <VALUE name="shouldMuteInput" val="1"/>  ...
//   </PROPERTIES>
//
// Bounds: 1 MiB of file (ours is about 10 KB), 64 keys (the wrapper writes six),
// 322 elements in all (room for 256 MIDI inputs in the device setup), elements
// nested 4 deep (PROPERTIES, VALUE, DEVICESETUP, MIDIINPUT), a state block no larger
// than the state's own bound allows, 1024 bytes for a device name or other device
// attribute, 256 digits for a channel mask and 6 for a buffer size, 256 bytes for a key.
namespace SettingsFile
{
constexpr juce::int64 maxBytes = 1024 * 1024;
constexpr int maxKeys = 64;

struct Check
{
    bool ok = true;
    std::string problem; // one line, when not ok

    // The "filterState" value of a file that passed, as JUCE will read it: references
    // resolved, whatever the order or quotes of the attributes, and of several such
    // entries the last. Empty when the entry has no value; nothing when there is no entry.
    std::optional<std::string> filterState;
};

// Checks the text of a settings file and hands back the plug-in state entry it holds.
Check checkText (const char* text, size_t size);

// Checks a "filterState" value: empty, or a decimal size, '.', and exactly the
// number of base64 characters (JUCE's alphabet) that size needs.
Check checkFilterState (const std::string& value);

// Checks the file; a missing file is fine. Reads at most maxBytes + 1 bytes.
Check checkFile (const juce::File& file);

// Where a damaged settings file is kept: the same name with ".bad" appended.
juce::File badCopyOf (const juce::File& file);

struct Preparation
{
    enum class Status
    {
        fine,       // missing or acceptable: JUCE may read it
        movedAside, // damaged, now kept as the ".bad" copy; start with defaults
        unusable    // damaged and could not be moved: JUCE must not read it
    };

    Status status = Status::fine;
    juce::String notice; // one line for the user, empty when fine
};

// Checks the file and moves a damaged one aside, replacing any older bad copy, so
// that at most one bad copy is ever kept.
Preparation prepare (const juce::File& file);
} // namespace SettingsFile
