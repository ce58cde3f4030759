#pragma once

#include "dsp/ParameterTable.h"
#include "state/StrictXml.h"

#include <juce_core/juce_core.h>

#include <array>
#include <optional>
#include <string_view>

// The saved plug-in state: the parameter tree as single-line XML inside a small
// binary block (magic 0x21324356 "VC2!", little-endian length, text, zero byte):
//
//   <STATE><PARAM id="input" value="0.0"/><PARAM id="output" value="0.0"/>...</STATE>
//
// A block may come from a damaged or malicious project, so it is read with
// StrictXml, never with JUCE's XML reader, and only what we understand is taken:
// the "value" of each "PARAM" child whose "id" names one of our parameters.
namespace PluginState
{
constexpr juce::uint32 magic = 0x21324356;
constexpr int headerSize = 8;

// The root element's name (compared without regard to case when read).
constexpr const char* rootName = "STATE";

// What a state's XML text may hold. Our own text is about 8 KB: 158 PARAM elements
// of two attributes under the root. The bounds leave room for hand-edited or
// pretty-printed text and nothing more: 64 KiB of text, the root and its children
// only (depth 2), 1024 elements, 16 attributes per element, names of 64 characters.
const StrictXml::Limits& textLimits();

// Every parameter's value in host order (ParameterTable).
using Values = std::array<float, ParameterTable::numParameters>;

// Reads a block: for each parameter, the block's value limited to the parameter's range
// or, when the block has none that is a finite number, the parameter's default. Of
// repeated PARAM children with one id, and of repeated attributes, the first counts;
// everything else is dropped. Returns nothing when the block is not acceptable. Never
// reads outside [data, data + sizeInBytes).
std::optional<Values> parseValues (const void* data, int sizeInBytes);

// The largest block a restore can accept: the header, the text bound and the zero byte.
constexpr juce::uint64 maxBlockBytes = 64 * 1024 + headerSize + 1;

// What a state holds beside the parameters, as optional attributes of the root element:
//
//   <STATE name="Lead vocal" compare="Guitars"><PARAM .../>...</STATE>
//
// "name" is the name the user gave the instance, "compare" the other instance its editor
// compares with (by name). A state without them (every state saved before they existed)
// holds neither.
struct Names
{
    juce::String instance;
    juce::String compareWith;
};

// The longest name kept, in UTF-8 bytes (a longer one is cut after its last whole
// character that fits).
constexpr int maxNameBytes = 63;

// A name as it is kept: surrounding white space removed, cut to maxNameBytes; empty when it
// holds a character a name may not (Utf8::isPrintable).
juce::String checkedName (const juce::String& name);

// The names of a block parseValues accepts, each through checkedName; empty names when the
// block has none or is not acceptable.
Names parseNames (const void* data, int sizeInBytes);

// Hosts and the application keep a block as JUCE's base64 text: a decimal size, '.', then
// one character of JUCE's alphabet per six bits. JUCE's decoder trusts the size it is
// given (a negative or huge one becomes a huge allocation), so text from outside is
// checked first. Returns what is wrong with `text`, or nullptr when it is a well-formed
// encoding of at most maxBlockBytes. One trailing zero byte is allowed.
const char* base64Problem (std::string_view text);

// Decodes such text into `dest` when base64Problem finds nothing wrong; otherwise leaves
// `dest` empty and returns false.
bool decodeBase64 (std::string_view text, juce::MemoryBlock& dest);
} // namespace PluginState
