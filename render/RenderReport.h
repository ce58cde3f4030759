#pragma once

#include "render/RenderJob.h"

#include <vector>

// The report of a run, in the inputs' order: readable text, or one JSON document.
namespace RenderReport
{
juce::String toText (const std::vector<FileReport>& files);

// {"files": [{"input", "output", "input_lufs", ..., "advice", "error"}]}, with null for
// values that are undefined or were not measured. With a key, "key" (its name) and
// "key_note" (where it ended when it ended before the input, else null) follow "output";
// with --listen, "listen" (the band) comes before them. With --compare, "compare",
// "collisions" and "compare_advice" follow "advice".
juce::String toJson (const std::vector<FileReport>& files);

// One file's entry of that document, on one line and without a line end: what --jsonl
// writes per file.
juce::String toJsonObject (const FileReport& file);

// A JSON string literal: quotes, backslashes and control characters escaped.
juce::String quoteJson (const juce::String& text);
} // namespace RenderReport
