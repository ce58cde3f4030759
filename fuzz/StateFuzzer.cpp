// Feeds arbitrary bytes to the processor as a saved state. Whatever the bytes, the
// restore must finish quickly without a fault. A block that is not acceptable must
// change nothing. After an acceptable one, saving must be stable (restore the save
// into a fresh processor and save again: the two saves are equal) and the audio that
// follows must be finite.
//
// One long-lived processor takes every input, so that the many unacceptable inputs
// cost only the read; an acceptable block sets every parameter, so what it leaves
// does not depend on the inputs before it.
#include "fuzz/FuzzTarget.h"
#include "plugin/PluginProcessor.h"
#include "plugin/PluginStateTree.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{
using fuzz_target::check;

juce::MemoryBlock save (VelmoraRurezazaProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

juce::String textOf (const juce::MemoryBlock& block)
{
    if (block.getSize() < 9)
        return {};

    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    static auto* first = new VelmoraRurezazaProcessor();
    const auto before = save (*first);
    const bool acceptable = PluginState::parse (first->apvts, data, (int) size).isValid();
    first->setStateInformation (data, (int) size);
    const auto saved = save (*first);

    if (!acceptable)
    {
        check (saved == before, "an unacceptable block changed the state");
        return 0;
    }

    auto second = std::make_unique<VelmoraRurezazaProcessor>();
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    const auto savedAgain = save (*second);
    if (saved != savedAgain)
        std::fprintf (stderr, "first save:\n%s\nsecond save:\n%s\n", textOf (saved).toRawUTF8(),
                      textOf (savedAgain).toRawUTF8());

    check (saved == savedAgain, "saving a restored save changed it");

    constexpr int frames = 256;
    second->setRateAndBufferSizeDetails (48000.0, frames);
    second->prepareToPlay (48000.0, frames);
    juce::AudioBuffer<float> buffer (2, frames);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (ch, i, 0.5f * std::sin (0.05f * (float) (i + 7 * ch)));

    juce::MidiBuffer midi;
    second->processBlock (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            check (std::isfinite (buffer.getSample (ch, i)), "a processed sample is not finite");

    return 0;
}
