#pragma once

#include "plugin/StrictXml.h"

#include <juce_audio_processors/juce_audio_processors.h>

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
} // namespace PluginState
