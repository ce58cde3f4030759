/*
 * Turns the command line's state file, preset name and ID=VALUE overrides into checked
 * RenderSettings, applies them to a ParameterValues, and carries them as bytes to a worker
 * process. create reads the state file, taking either a bare plug-in state or a settings file that
 * wraps one, matches the preset by name and parses each override with parseValue, stopping at the
 * first error. applyTo layers state, then preset, then assignments, so each later step wins over
 * the earlier. writeTo and readFrom must keep one field order: a flag with a sized state block,
 * the preset index, a count, then ID and value pairs.
 */
#include "render/RenderSettings.h"

#include "state/FactoryPresets.h"
#include "state/ParameterValues.h"
#include "state/PluginState.h"
#include "state/SettingsFile.h"

#include <cmath>
#include <string>

namespace
{
// Far larger than any state this plug-in writes, small enough to read into memory.
constexpr juce::int64 maxStateFileBytes = 16 * 1024 * 1024;

// Builds the range text used in out-of-range errors, with the unit label only when the declaration
// has one: a range 0 to 10 with label "dB" reads "0 to 10 dB".
juce::String describeRange (const ParameterDeclaration& d)
{
    const juce::String label (d.label);
    auto text = juce::String (d.start) + " to " + juce::String (d.end);
    return label.isEmpty() ? text : text + " " + label;
}

// True when `text` is a decimal number (sign, digits, point, exponent) and nothing else.
bool isNumber (const juce::String& text)
{
    const auto s = text.toStdString();

    if (s.empty())
        return false;

    // strtod alone would accept a leading part, hexadecimal, "inf" and "nan". The end pointer must
    // reach the last character, at least one digit must appear, and x, p and n are refused. So
    // "1e3" passes, while "0x10", "inf", "nan", "." and "3abc" fail.
    char* end = nullptr;
    std::strtod (s.c_str(), &end);
    return end == s.c_str() + s.size() && s.find_first_of ("0123456789") != std::string::npos &&
           s.find_first_of ("xXpPnN") == std::string::npos;
}

bool isAcceptableState (const juce::MemoryBlock& block)
{
    // parseValues takes an int size, so a block too big for int is refused before the cast below
    // could wrap.
    if (block.getSize() > (size_t) std::numeric_limits<int>::max())
        return false;

    return PluginState::parseValues (block.getData(), (int) block.getSize()).has_value();
}
} // namespace

std::optional<juce::MemoryBlock> RenderSettings::readSettingsFileState (const juce::MemoryBlock& fileContents)
{
    // The application's settings file is a flat XML properties file whose "filterState"
    // entry holds the state as SIZE.BASE64. The check the application makes before JUCE
    // reads the file also hands back that entry as JUCE will read it.
    const auto check =
        SettingsFile::checkText (static_cast<const char*> (fileContents.getData()), fileContents.getSize());
    // Left empty if decoding fails. In every failing case the function returns nothing, never a
    // partly decoded block.
    juce::MemoryBlock block;

    // As the application, an empty state is no state.
    if (!check.ok || !check.filterState.has_value() || !PluginState::decodeBase64 (*check.filterState, block) ||
        block.isEmpty())
        return std::nullopt;

    return block;
}

std::optional<float> RenderSettings::parseValue (int parameterIndex, const juce::String& rawText, juce::String& error)
{
    const auto text = rawText.trim();
    const juce::String id (ParameterValues::idOf (parameterIndex));
    const auto declaration = ParameterTable::at (parameterIndex);

    // Switches take only the six spellings below, compared case-insensitively after trimming, so "
    // ON " is accepted.
    if (declaration.kind == ParameterDeclaration::Kind::toggle)
    {
        const auto lower = text.toLowerCase();

        if (lower == "on" || lower == "true" || lower == "1")
            return 1.0f;
        if (lower == "off" || lower == "false" || lower == "0")
            return 0.0f;

        error = id + " is a switch: use on, off, true, false, 1 or 0, not \"" + rawText + "\"";
        return std::nullopt;
    }

    if (declaration.kind == ParameterDeclaration::Kind::choice)
    {
        juce::StringArray choices;

        // Names are matched first and case-insensitively. Only when no name matches does a plain
        // digit string count as an index.
        for (int i = 0; i < declaration.choices.size; ++i)
            choices.add (declaration.choices.names[i]);

        for (int i = 0; i < choices.size(); ++i)
            if (choices[i].equalsIgnoreCase (text))
                return (float) i;

        // Fewer than six digits keeps getIntValue far from int overflow. Digits only means no
        // sign, so the index can never be negative. With three choices "2" gives 2.0f and "3"
        // gives the error "0 to 2".
        if (text.isNotEmpty() && text.containsOnly ("0123456789") && text.length() < 6)
        {
            const int index = text.getIntValue();

            if (index < choices.size())
                return (float) index;

            error = id + " index " + text + " is out of range: 0 to " + juce::String (choices.size() - 1);
            return std::nullopt;
        }

        error = id + " has no choice \"" + rawText + "\" (use " + choices.joinIntoString (", ") + " or their index)";
        return std::nullopt;
    }

    // A number in the parameter's own units, optionally followed by its label ("-3 dB").
    auto number = text;
    const juce::String label (declaration.label);

    // The label is removed only as a suffix and case-insensitively, and the rest is trimmed. "-3
    // dB" and "-3dB" both leave "-3"; a bare "dB" leaves an empty string, which isNumber refuses.
    if (label.isNotEmpty() && number.endsWithIgnoreCase (label))
        number = number.dropLastCharacters (label.length()).trim();

    if (!isNumber (number))
    {
        error =
            id + " needs a number" + (label.isEmpty() ? juce::String() : " in " + label) + ", not \"" + rawText + "\"";
        return std::nullopt;
    }

    // Parses the same text isNumber just checked, so strtod reads all of it.
    const double value = std::strtod (number.toRawUTF8(), nullptr);

    // Compared as the parameter holds it: "-0.1" is the float -0.1f at the end of a range,
    // not the double just above it.
    if (!std::isfinite (value) || (float) value < declaration.start || (float) value > declaration.end)
    {
        error = id + " value " + number + " is out of range: " + describeRange (declaration);
        return std::nullopt;
    }

    return (float) value;
}

std::optional<RenderSettings> RenderSettings::create (const juce::String& stateFile, const juce::String& presetName,
                                                      const juce::StringArray& overrides, juce::String& error)
{
    RenderSettings settings;

    if (stateFile.isNotEmpty())
    {
        // A relative path is taken against the current working directory.
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (stateFile);
        juce::MemoryBlock contents;

        if (!file.existsAsFile())
        {
            error = "cannot read state " + stateFile + ": no such file";
            return std::nullopt;
        }

        // The size is checked before loading, so a huge file is never read into memory.
        if (file.getSize() > maxStateFileBytes)
        {
            error = "cannot read state " + stateFile + ": too large to be a state or settings file";
            return std::nullopt;
        }

        if (!file.loadFileAsData (contents))
        {
            error = "cannot read state " + stateFile + ": the file cannot be opened";
            return std::nullopt;
        }

        // A bare saved state is tried first. Only if that fails is the file read as a settings
        // file, and the state found in it must pass the same check.
        if (isAcceptableState (contents))
            settings.state = contents;
        else if (auto fromSettings = readSettingsFileState (contents);
                 fromSettings && isAcceptableState (*fromSettings))
            settings.state = std::move (*fromSettings);
        else
        {
            error = "cannot read state " + stateFile +
                    ": it is neither a saved plug-in state nor an application settings file holding one";
            return std::nullopt;
        }
    }

    if (presetName.isNotEmpty())
    {
        // The trimmed name is compared case-insensitively with every preset. If two presets
        // matched, the later index would be kept; presetIndex stays -1 when none match.
        for (int i = 0; i < FactoryPresets::numPresets; ++i)
            if (presetName.trim().equalsIgnoreCase (FactoryPresets::presets[(size_t) i].name))
                settings.presetIndex = i;

        if (settings.presetIndex < 0)
        {
            juce::StringArray names;

            for (const auto& preset : FactoryPresets::presets)
                names.add (juce::String ("\"") + preset.name + "\"");

            error = "unknown preset \"" + presetName + "\" (the presets are " + names.joinIntoString (", ") + ")";
            return std::nullopt;
        }
    }

    for (const auto& assignment : overrides)
    {
        if (!assignment.containsChar ('='))
        {
            error = "--set needs ID=VALUE, not \"" + assignment + "\"";
            return std::nullopt;
        }

        // Only the first '=' splits the text, so the value may itself contain '='. The ID is
        // trimmed here, and parseValue trims the value.
        const auto id = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto valueText = assignment.fromFirstOccurrenceOf ("=", false, false);
        const int index = ParameterValues::indexOf (id.toStdString());

        if (index < 0)
        {
            error = "unknown parameter ID \"" + id + "\"";
            return std::nullopt;
        }

        const auto value = parseValue (index, valueText, error);

        if (!value)
            return std::nullopt;

        // Assignments keep the command line's order, so a parameter set twice ends with its last
        // value when applyTo runs.
        settings.assignments.push_back ({ index, *value });
    }

    return settings;
}

bool RenderSettings::applyTo (ParameterValues& values) const
{
    bool stateLoaded = false;

    // A state that will not parse is skipped and stateLoaded stays false. create has already
    // checked the state it keeps, but readFrom takes whatever bytes it is sent.
    if (state)
        if (const auto parsed = PluginState::parseValues (state->getData(), (int) state->getSize()))
        {
            values.restore (*parsed);
            stateLoaded = true;
        }

    // The preset comes after the state and before the assignments, so it overrides the state's
    // values and the assignments override both.
    if (presetIndex >= 0)
        FactoryPresets::forEachValue (presetIndex,
                                      [&values] (int index, float plainValue) { values.setPlain (index, plainValue); });

    for (const auto& a : assignments)
        values.setPlain (a.index, a.plainValue);

    return stateLoaded;
}

void RenderSettings::writeTo (juce::OutputStream& out) const
{
    out.writeBool (state.has_value());

    if (state)
    {
        out.writeInt64 ((juce::int64) state->getSize());
        out.write (state->getData(), state->getSize());
    }

    out.writeInt (presetIndex);
    out.writeInt ((int) assignments.size());

    for (const auto& a : assignments)
    {
        // Assignments travel by parameter ID rather than by index. readFrom maps each ID back to
        // an index and fails on an ID it does not know.
        out.writeString (ParameterValues::idOf (a.index));
        out.writeFloat (a.plainValue);
    }
}

std::optional<RenderSettings> RenderSettings::readFrom (juce::InputStream& in)
{
    RenderSettings settings;

    if (in.readBool())
    {
        const auto size = in.readInt64();

        // The declared size must fit in the bytes left, so a corrupt length cannot make the block
        // allocate far more than the stream holds.
        if (size < 0 || size > in.getNumBytesRemaining())
            return std::nullopt;

        settings.state.emplace ((size_t) size);

        if (in.read (settings.state->getData(), (int) size) != (int) size)
            return std::nullopt;
    }

    settings.presetIndex = in.readInt();
    const int count = in.readInt();

    // A preset index must be -1 (none) or a real preset. The count is bounded by the remaining
    // bytes, so a corrupt count fails here instead of driving a long loop of zero reads.
    if (settings.presetIndex < -1 || settings.presetIndex >= FactoryPresets::numPresets || count < 0 ||
        count > in.getNumBytesRemaining())
        return std::nullopt;

    for (int i = 0; i < count; ++i)
    {
        const int index = ParameterValues::indexOf (in.readString().toStdString());
        const float value = in.readFloat();

        if (index < 0)
            return std::nullopt;

        settings.assignments.push_back ({ index, value });
    }

    return settings;
}
