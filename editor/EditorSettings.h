#pragma once

#include <juce_core/juce_core.h>

// The editor's own per-user choices, kept apart from the plug-in state and from the
// application's settings file: a few "key=value" lines in
// ~/.config/velmora Zadidaro/editor.settings. The file is outside input: anything that
// is not a line this version wrote reads as the default.
namespace EditorSettings
{
juce::File defaultFile();

// Whether the response curve is shown; false when the file is missing, unreadable, too
// large or holds anything else.
bool readResponseCurve (const juce::File& file);

// Replaces the file (written beside it, then moved over it); false when that failed.
bool writeResponseCurve (const juce::File& file, bool shown);
} // namespace EditorSettings
