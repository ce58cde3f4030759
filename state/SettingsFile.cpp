/*
 * Vets the application's settings file before JUCE reads it. checkFile requires a regular file of
 * at most maxBytes, reads at most one byte beyond that bound and passes the text to checkText.
 * checkText parses it with StrictXml under fileLimits, then walks PROPERTIES, VALUE, DEVICESETUP
 * and MIDIINPUT through checkValue and checkDeviceSetup, stopping at the first problem. A passing
 * check also carries the last filterState entry. prepare runs checkFile and, when it fails,
 * renames the file to its ".bad" sibling and builds a one-line notice for the user.
 */
#include "state/SettingsFile.h"

#include "state/PluginState.h"
#include "state/StrictXml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

#if !JUCE_WINDOWS
#include <sys/stat.h>
#endif

namespace SettingsFile
{
namespace
{
constexpr size_t maxKeyLength = 256;
constexpr size_t maxNameLength = 1024;
constexpr size_t maxChannelMaskLength = 256;
constexpr int maxMidiInputs = 256;

const StrictXml::Limits& fileLimits()
{
    // The fields are, in order, bytes, depth, elements, attributes per element and name length. A
    // depth of 4 fits PROPERTIES, VALUE, DEVICESETUP and MIDIINPUT, so anything placed inside a
    // MIDIINPUT is refused by the parser. The element count is 2 + 64 + 256 = 322: PROPERTIES and
    // one DEVICESETUP, every VALUE, and the MIDI inputs. The function-local static builds the
    // limits once, on first use.
    static const StrictXml::Limits limits { (size_t) maxBytes, 4, 2 + maxKeys + maxMidiInputs, 32, 64 };
    return limits;
}

// Control characters, newline included, become spaces because the problem can quote a key or
// element name taken from the file. A failed check never carries a filterState.
Check bad (std::string problem)
{
    // One line, whatever a key name held.
    for (auto& c : problem)
        if ((unsigned char) c < 0x20)
            c = ' ';

    Check c;
    c.ok = false;
    c.problem = std::move (problem);
    return c;
}

bool allOf (const std::string& s, const char* allowed)
{
    return s.find_first_not_of (allowed) == std::string::npos;
}

bool isSampleRate (const std::string& s)
{
    double rate = 0.0;
    // chars_format::fixed takes no exponent, so "4.8e4" stops at 'e' and fails the end test, while
    // "48000" and "44100.5" pass. isfinite turns away any infinity or NaN the parse returns, and a
    // leading minus leaves a negative value that the range test refuses.
    const auto [end, error] = std::from_chars (s.data(), s.data() + s.size(), rate, std::chars_format::fixed);
    return !s.empty() && error == std::errc() && end == s.data() + s.size() && std::isfinite (rate) && rate >= 0.0 &&
           rate <= 10'000'000.0;
}

bool isBufferSize (const std::string& s)
{
    // Up to six decimal digits with no sign, e.g. "512" or "004096", so the value stays under a
    // million.
    return !s.empty() && s.size() <= 6 && allOf (s, "0123456789");
}

Check checkAttributes (const StrictXml::Element& e, const char* const* names, size_t count)
{
    // Every attribute must appear in `names`. The first unknown one, or the first value over
    // maxNameLength bytes, ends the check. Values arrive with their references already decoded, so
    // the length is measured on the decoded text.
    for (const auto& a : e.attributes)
    {
        const auto& key = a.first;
        const auto& value = a.second;
        const auto* known = std::find_if (names, names + count, [&key] (const char* n) { return key == n; });

        if (known == names + count)
            return bad (e.name + " has an unknown attribute '" + key + "'");

        if (value.size() > maxNameLength)
            return bad (e.name + "'s " + key + " is too long");
    }

    return {};
}

Check checkDeviceSetup (const StrictXml::Element& setup)
{
    static const char* const names[] = { "deviceType",           "audioOutputDeviceName",
                                         "audioInputDeviceName", "audioDeviceName",
                                         "audioDeviceRate",      "audioDeviceBufferSize",
                                         "audioDeviceInChans",   "audioDeviceOutChans",
                                         "defaultMidiOutput",    "defaultMidiOutputDevice" };

    if (auto c = checkAttributes (setup, names, std::size (names)); !c.ok)
        return c;

    if (const auto* rate = setup.attribute ("audioDeviceRate"); rate != nullptr && !isSampleRate (*rate))
        return bad ("the audio device rate is not a sample rate");

    if (const auto* size = setup.attribute ("audioDeviceBufferSize"); size != nullptr && !isBufferSize (*size))
        return bad ("the audio buffer size is not a block size");

    // Each channel mask must be at most 256 characters, all of them '0' or '1', e.g. "11".
    for (const char* mask : { "audioDeviceInChans", "audioDeviceOutChans" })
        if (const auto* bits = setup.attribute (mask))
            if (bits->size() > maxChannelMaskLength || !allOf (*bits, "01"))
                return bad (std::string ("the audio channel mask ") + mask + " is not a short binary number");

    static const char* const midiNames[] = { "name", "identifier" };

    // Every child must be a MIDIINPUT carrying only name and identifier. The parser's depth limit
    // already refuses anything nested inside one, and holdsText refuses text in it.
    for (const auto& child : setup.children)
    {
        if (child.name != "MIDIINPUT")
            return bad ("the device setup holds an unknown element '" + child.name + "'");

        if (auto c = checkAttributes (child, midiNames, std::size (midiNames)); !c.ok)
            return c;
    }

    return {};
}

// JUCE never writes text between elements here, and its writer can crash on a text
// node followed by an element with long attributes: no text anywhere, then.
bool holdsText (const StrictXml::Element& e)
{
    // The tree was built under the parser's depth limit of 4, so this recursion goes no deeper
    // than that.
    return e.hasText || std::any_of (e.children.begin(), e.children.end(), holdsText);
}

Check checkValue (const StrictXml::Element& value)
{
    static const char* const names[] = { "name", "val" };

    for (const auto& a : value.attributes)
        if (a.first != names[0] && a.first != names[1])
            return bad ("a VALUE has an unknown attribute '" + a.first + "'");

    const auto* key = value.attribute ("name");

    // A name of 1 to 256 bytes is required. checkText dereferences the name later without a null
    // test and relies on this check.
    if (key == nullptr || key->empty() || key->size() > maxKeyLength)
        return bad ("a VALUE has no usable name");

    // JUCE tries every value as XML when it saves and reads "audioSetup" as XML: text
    // that could be taken for markup is refused here rather than handed to it.
    const auto* val = value.attribute ("val");

    // The parser refuses a raw '<' inside an attribute. This test therefore catches one written as
    // "&lt;" or "&#60;", which has been decoded by the time it gets here.
    if (val != nullptr && val->find ('<') != std::string::npos)
        return bad ("the value of '" + *key + "' holds '<'");

    if (!value.children.empty())
    {
        // Only "audioSetup" may hold an element, and then exactly one DEVICESETUP. Any val it
        // carries has still passed the '<' test above.
        if (*key != "audioSetup" || value.children.size() != 1 || value.children[0].name != "DEVICESETUP")
            return bad ("the value of '" + *key + "' holds an element it should not");

        return checkDeviceSetup (value.children[0]);
    }

    // A filterState with no val attribute passes here; checkText then reports it as an empty
    // string.
    if (*key == "filterState" && val != nullptr)
        return checkFilterState (*val);

    return {};
}
} // namespace

Check checkFilterState (const std::string& value)
{
    // An empty state passes without the base64 test.
    if (value.empty())
        return {};

    // A non-null message from base64Problem becomes the problem; a null one means the text passed.
    if (const auto* problem = PluginState::base64Problem (value))
        return bad (problem);

    return {};
}

Check checkText (const char* text, size_t size)
{
    const auto document = StrictXml::parse (text, size, fileLimits());

    if (!document.ok)
        return bad (document.error);

    const auto& root = document.root;

    // The root must be PROPERTIES with no attributes at all.
    if (root.name != "PROPERTIES" || !root.attributes.empty())
        return bad ("the root element is not a plain PROPERTIES");

    if (holdsText (root))
        return bad ("text between elements");

    // The parser's element limit of 322 still lets far more VALUEs through than maxKeys, so the
    // key count is tested here.
    if (root.children.size() > (size_t) maxKeys)
        return bad ("more than " + std::to_string (maxKeys) + " values");

    // result starts ok with no filterState, and it is returned only if every VALUE passes.
    Check result;

    for (const auto& child : root.children)
    {
        if (child.name != "VALUE")
            return bad ("an element other than VALUE: '" + child.name + "'");

        if (auto c = checkValue (child); !c.ok)
            return c;

        // JUCE keeps one value per key, the one read last.
        if (*child.attribute ("name") == "filterState")
        {
            const auto* val = child.attribute ("val");
            result.filterState = val != nullptr ? *val : std::string();
        }
    }

    return result;
}

Check checkFile (const juce::File& file)
{
    // A missing file passes with no filterState, so prepare reports it as fine.
    if (!file.exists())
        return {};

    if (file.isDirectory())
        return bad ("it is a folder");

#if !JUCE_WINDOWS
    // A pipe would block the start until someone writes to it; a device may never end.
    struct stat info = {};

    // stat follows symbolic links, so a link to a regular file passes and a link to a pipe does
    // not.
    if (stat (file.getFullPathName().toRawUTF8(), &info) != 0 || !S_ISREG (info.st_mode))
        return bad ("it is not a regular file");
#endif

    if (file.getSize() > maxBytes)
        return bad ("it is larger than " + std::to_string (maxBytes) + " bytes");

    // Read no more than the bound, whatever size the file claimed a moment ago.
    juce::FileInputStream in (file);

    if (!in.openedOk())
        return bad ("it cannot be read");

    juce::MemoryBlock data;
    // Asking for maxBytes + 1 bytes catches a file that grew past the bound after getSize, while
    // the amount read stays bounded.
    const auto read = in.readIntoMemoryBlock (data, (ssize_t) maxBytes + 1);

    if (read > (size_t) maxBytes)
        return bad ("it is larger than " + std::to_string (maxBytes) + " bytes");

    return checkText (static_cast<const char*> (data.getData()), read);
}

juce::File badCopyOf (const juce::File& file)
{
    return file.getSiblingFile (file.getFileName() + ".bad");
}

Preparation prepare (const juce::File& file)
{
    const auto check = checkFile (file);

    if (check.ok)
        return {};

    const auto badCopy = badCopyOf (file);
    // Any older bad copy is removed first so that the move has a free target. If it cannot be
    // deleted, the move is not tried. Either failure leaves the file where it was, and the status
    // becomes unusable.
    const bool moved = (!badCopy.exists() || badCopy.deleteRecursively()) && file.moveFileTo (badCopy);

    Preparation p;
    p.status = moved ? Preparation::Status::movedAside : Preparation::Status::unusable;
    // The problem can quote UTF-8 text from the file, so it is converted with fromUTF8 using its
    // explicit length.
    p.notice = "The settings file was damaged (" +
               juce::String::fromUTF8 (check.problem.data(), (int) check.problem.size()) + "); " +
               (moved ? "it was kept as \"" + badCopy.getFileName() + "\" and default settings are in use."
                      : juce::String ("it could not be moved aside, so default settings are in use and will not "
                                      "be saved."));
    return p;
}
} // namespace SettingsFile
