#pragma once

// What every fuzz target shares. FuzzTarget.cpp also starts JUCE's message manager once,
// before the first input (LLVMFuzzerInitialize), for the processor and its parameter tree.
namespace fuzz_target
{
// Ends the run with `what` when a promise does not hold; libFuzzer keeps the input.
void check (bool condition, const char* what);
} // namespace fuzz_target
