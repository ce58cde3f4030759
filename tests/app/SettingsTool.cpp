// Writes and reads the application's settings file for the application tests:
//   settings_tool write <file> [id=value ...]   filterState = a state with those values
//   settings_tool write-raw <file> <text>       filterState = <text> as it stands
//   settings_tool read <file> <id>              prints <id> from the saved filterState
//   settings_tool keys <file>                   prints the keys the file holds
//   settings_tool check <file>                  prints "ok", or what is wrong and fails
//   settings_tool state-text [id=value ...]     prints a state with those values as the
//                                               base64 text the LV2 saves it in
// Reading commands check the file first and fail on a damaged one. An id is a parameter's,
// or `name` (the instance's own name) or `compare` (the instance it compares with); an
// unknown id fails with status 2.
#include "plugin/PluginProcessor.h"
#include "state/SettingsFile.h"
#include "tests/support/Parameters.h"

#include <iostream>

namespace
{
juce::PropertiesFile::Options fileOptions()
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = 0;
    return options;
}

// A processor's state with the assignments made, or false for an unknown id.
bool makeState (const juce::StringArray& assignments, juce::MemoryBlock& state)
{
    VelmoraRurezazaProcessor processor;

    for (const auto& a : assignments)
    {
        const auto id = a.upToFirstOccurrenceOf ("=", false, false);
        const auto value = a.fromFirstOccurrenceOf ("=", false, false);

        if (id == "name")
            processor.setInstanceName (value);
        else if (id == "compare")
            processor.setCompareWith (value);
        else if (processor.apvts.getParameter (id) != nullptr)
            testing_support::setParam (processor, id, value.getFloatValue());
        else
            return false;
    }

    processor.getStateInformation (state);
    return true;
}

int write (const juce::File& file, const juce::StringArray& assignments)
{
    juce::MemoryBlock state;

    if (!makeState (assignments, state))
        return 2;

    juce::PropertiesFile settings (file, fileOptions());
    settings.setValue ("filterState", state.toBase64Encoding());
    return settings.saveIfNeeded() ? 0 : 1;
}

int printStateText (const juce::StringArray& assignments)
{
    juce::MemoryBlock state;

    if (!makeState (assignments, state))
        return 2;

    std::cout << state.toBase64Encoding() << std::endl;
    return 0;
}

int writeRaw (const juce::File& file, const juce::String& text)
{
    juce::PropertiesFile settings (file, fileOptions());
    settings.setValue ("filterState", text);
    return settings.saveIfNeeded() ? 0 : 1;
}

int check (const juce::File& file)
{
    const auto c = SettingsFile::checkFile (file);
    std::cout << (c.ok ? std::string ("ok") : c.problem) << std::endl;
    return c.ok ? 0 : 3;
}

int read (const juce::File& file, const juce::String& id)
{
    if (!SettingsFile::checkFile (file).ok)
        return 3;

    juce::PropertiesFile settings (file, fileOptions());
    juce::MemoryBlock state;

    if (!settings.containsKey ("filterState") || !state.fromBase64Encoding (settings.getValue ("filterState")))
        return 2;

    VelmoraRurezazaProcessor processor;
    auto* before = processor.apvts.getParameter (id);

    if (before == nullptr)
        return 2;

    processor.setStateInformation (state.getData(), (int) state.getSize());
    std::cout << processor.apvts.getRawParameterValue (id)->load() << std::endl;
    return 0;
}

int keys (const juce::File& file)
{
    if (!SettingsFile::checkFile (file).ok)
        return 3;

    juce::PropertiesFile settings (file, fileOptions());

    for (const auto& key : settings.getAllProperties().getAllKeys())
        std::cout << key << std::endl;

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    if (argc < 2)
        return 2;

    const juce::String command (argv[1]);

    if (command == "state-text")
        return printStateText (juce::StringArray (argv + 2, argc - 2));

    if (argc < 3)
        return 2;

    juce::StringArray rest;

    for (int i = 3; i < argc; ++i)
        rest.add (argv[i]);

    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));

    if (command == "write")
        return write (file, rest);
    if (command == "write-raw" && rest.size() == 1)
        return writeRaw (file, rest[0]);
    if (command == "read" && rest.size() == 1)
        return read (file, rest[0]);
    if (command == "keys")
        return keys (file);
    if (command == "check")
        return check (file);

    return 2;
}
