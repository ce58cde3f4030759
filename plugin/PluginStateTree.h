#pragma once

#include "state/PluginState.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The saved plug-in state (state/PluginState.h) to and from the processor's parameter tree.
namespace PluginState
{
// Replaces `dest` with the block for the tree's current parameter values and the names
// (an empty name is left out).
void write (juce::AudioProcessorValueTreeState& tree, juce::MemoryBlock& dest, const Names& names = {});

// Reads a block (parseValues) into a complete parameter tree of `tree`'s type: one PARAM
// child per parameter, in the tree's order, holding the block's value or the default.
// Returns an invalid tree when the block is not acceptable.
juce::ValueTree parse (juce::AudioProcessorValueTreeState& tree, const void* data, int sizeInBytes);

// Restores parameters from a block, or leaves them untouched and returns false when it is
// not acceptable.
bool restore (juce::AudioProcessorValueTreeState& tree, const void* data, int sizeInBytes);
} // namespace PluginState
