#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The saved plug-in state: the parameter tree as single-line XML inside a small
// binary block (magic 0x21324356 "VC2!", little-endian length, text, zero byte).
namespace PluginState
{
constexpr juce::uint32 magic = 0x21324356;
constexpr int headerSize = 8;

// Replaces `dest` with the block for the tree's current parameter values.
void write (juce::AudioProcessorValueTreeState& tree, juce::MemoryBlock& dest);

// Parses a block; returns an invalid tree when the block is not acceptable.
// Never reads outside [data, data + sizeInBytes).
juce::ValueTree parse (const void* data, int sizeInBytes, const juce::Identifier& expectedType);

// Restores parameters from a block, or leaves them untouched when it is not acceptable.
// Parameters the block does not mention take their defaults; unknown children stay.
void restore (juce::AudioProcessorValueTreeState& tree, const void* data, int sizeInBytes);
} // namespace PluginState
