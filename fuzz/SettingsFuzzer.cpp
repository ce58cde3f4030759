// Feeds arbitrary bytes to the application's settings-file check. What the check
// accepts then goes the way the application sends it: JUCE's properties file reads
// it, the standalone wrapper decodes "filterState" into a processor and reads
// "audioSetup" as the device manager does, and JUCE saves the file again. None of
// that may fault, hang or allocate without bound, and the file JUCE saves must pass
// the check in turn (a good file never turns into a damaged one).
#include "fuzz/FuzzTarget.h"
#include "plugin/PluginProcessor.h"
#include "state/SettingsFile.h"

#include <cstdint>
#include <cstdio>

namespace
{
using fuzz_target::check;

juce::File& scratchFile()
{
    static juce::TemporaryFile temp (".settings");
    static juce::File file = temp.getFile();
    return file;
}

juce::PropertiesFile::Options options()
{
    juce::PropertiesFile::Options o;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.millisecondsBeforeSaving = -1;
    return o;
}

// What juce::AudioDeviceManager reads from a device setup.
void readDeviceSetup (const juce::XmlElement& xml)
{
    juce::ignoreUnused (xml.getStringAttribute ("audioDeviceName"), xml.getStringAttribute ("deviceType"),
                        xml.getIntAttribute ("audioDeviceBufferSize", 512),
                        xml.getDoubleAttribute ("audioDeviceRate", 44100.0));
    juce::BigInteger in, out;
    in.parseString (xml.getStringAttribute ("audioDeviceInChans", "11"), 2);
    out.parseString (xml.getStringAttribute ("audioDeviceOutChans", "11"), 2);

    for (auto* c : xml.getChildWithTagNameIterator ("MIDIINPUT"))
        juce::ignoreUnused (c->getStringAttribute ("name"), c->getStringAttribute ("identifier"));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (!SettingsFile::checkText (reinterpret_cast<const char*> (data), size).ok)
        return 0;

    auto& file = scratchFile();
    check (file.replaceWithData (data, size), "cannot write the scratch file");

    {
        juce::PropertiesFile settings (file, options());

        if (auto setup = settings.getXmlValue ("audioSetup"))
            readDeviceSetup (*setup);

        juce::MemoryBlock state;

        if (state.fromBase64Encoding (settings.getValue ("filterState")) && state.getSize() > 0)
        {
            VelmoraRurezazaProcessor processor;
            processor.setStateInformation (state.getData(), (int) state.getSize());
        }

        // As the wrapper does on quit: values back in, then the whole file written.
        settings.setValue ("shouldMuteInput", true);
        check (settings.save(), "JUCE could not save the file");
    }

    juce::MemoryBlock saved;
    check (file.loadFileAsData (saved), "cannot read the saved file");
    const auto again = SettingsFile::checkText (static_cast<const char*> (saved.getData()), saved.getSize());

    if (!again.ok)
        std::fprintf (stderr, "settings fuzzer: JUCE saved a file the check refuses: %s\n", again.problem.c_str());

    check (again.ok, "a saved settings file fails the check");
    return 0;
}
