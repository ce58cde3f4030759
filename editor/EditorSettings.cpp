#include "editor/EditorSettings.h"

#include <string>

namespace EditorSettings
{
namespace
{
constexpr juce::int64 maxFileSize = 4096;
constexpr const char* responseCurveKey = "responseCurve";

std::string trimmed (const std::string& s)
{
    const auto first = s.find_first_not_of (" \t\r");

    if (first == std::string::npos)
        return {};

    return s.substr (first, s.find_last_not_of (" \t\r") - first + 1);
}
} // namespace

juce::File defaultFile()
{
    return juce::File ("~/.config").getChildFile (ZADIDARO_PRODUCT_NAME).getChildFile ("editor.settings");
}

bool readResponseCurve (const juce::File& file)
{
    if (!file.existsAsFile() || file.getSize() > maxFileSize)
        return false;

    juce::FileInputStream stream (file);

    if (!stream.openedOk())
        return false;

    // Plain bytes: nothing from the file reaches a juce::String.
    juce::MemoryBlock bytes;
    stream.readIntoMemoryBlock (bytes, maxFileSize);
    const std::string text (static_cast<const char*> (bytes.getData()), bytes.getSize());

    bool shown = false;
    size_t start = 0;

    while (start < text.size())
    {
        auto end = text.find ('\n', start);

        if (end == std::string::npos)
            end = text.size();

        const auto line = trimmed (text.substr (start, end - start));
        start = end + 1;
        const auto equals = line.find ('=');

        if (line.empty() || line[0] == '#' || equals == std::string::npos)
            continue;

        if (trimmed (line.substr (0, equals)) != responseCurveKey)
            continue;

        const auto value = trimmed (line.substr (equals + 1));
        shown = value == "1" || value == "true";
    }

    return shown;
}

bool writeResponseCurve (const juce::File& file, bool shown)
{
    if (!file.getParentDirectory().createDirectory())
        return false;

    juce::TemporaryFile temporary (file);

    if (!temporary.getFile().replaceWithText (juce::String ("# " ZADIDARO_PRODUCT_NAME " editor settings\n") +
                                                  responseCurveKey + "=" + (shown ? "1" : "0") + "\n",
                                              false, false, "\n"))
        return false;

    return temporary.overwriteTargetFileWithTemporary();
}
} // namespace EditorSettings
