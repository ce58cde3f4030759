#pragma once

#include "plugin/StrictXml.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <string_view>

// The saved plug-in state: the parameter tree as single-line XML inside a small
// binary block (magic 0x21324356 "VC2!", little-endian length, text, zero byte).
//
// A block may come from a damaged or malicious project, so it is read with
// StrictXml, never with JUCE's XML reader, and only what we understand is taken:
// the "value" of each "PARAM" child whose "id" names one of our parameters.
namespace PluginState
{
constexpr juce::uint32 magic = 0x21324356;
constexpr int headerSize = 8;

// What a state's XML text may hold. Our own text is about 6 KB: 134 PARAM elements
// of two attributes under the root. The bounds leave room for hand-edited or
// pretty-printed text and nothing more: 64 KiB of text, the root and its children
// only (depth 2), 1024 elements, 16 attributes per element, names of 64 characters.
const StrictXml::Limits& textLimits();

// Replaces `dest` with the block for the tree's current parameter values.
void write (juce::AudioProcessorValueTreeState& tree, juce::MemoryBlock& dest);

// Reads a block into a complete parameter tree of `tree`'s type: one PARAM child per
// parameter, in parameter order, holding the block's value or, when the block has none
// that is a finite number, the parameter's default. Of repeated PARAM children with
// one id, and of repeated attributes, the first counts; everything else is dropped.
// Returns an invalid tree when the block is not acceptable. Never reads outside
// [data, data + sizeInBytes).
juce::ValueTree parse (juce::AudioProcessorValueTreeState& tree, const void* data, int sizeInBytes);

// Restores parameters from a block, or leaves them untouched when it is not acceptable.
void restore (juce::AudioProcessorValueTreeState& tree, const void* data, int sizeInBytes);

// The largest block a restore can accept: the header, the text bound and the zero byte.
constexpr juce::uint64 maxBlockBytes = 64 * 1024 + headerSize + 1;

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
