#include "plugin/PluginState.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace PluginState
{
namespace
{
const juce::Identifier paramType { "PARAM" };
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };

// Gives every parameter a usable child: a missing child or a value that is not a
// finite number falls back to the parameter's default rather than keeping
// whatever the processor held before, or letting NaN reach the audio thread.
void completeWithDefaults (juce::AudioProcessorValueTreeState& tree, juce::ValueTree& state)
{
    for (auto* p : tree.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);

        if (ranged == nullptr)
            continue;

        const float defaultValue = ranged->convertFrom0to1 (ranged->getDefaultValue());
        auto child = state.getChildWithProperty (idProperty, ranged->paramID);

        if (! child.isValid())
        {
            child = juce::ValueTree (paramType);
            child.setProperty (idProperty, ranged->paramID, nullptr);
            state.appendChild (child, nullptr);
        }

        // The value tree applies the last child with a given id; sanitise them all.
        for (auto c : state)
        {
            if (c[idProperty].toString() != ranged->paramID)
                continue;

            const auto& v = c[valueProperty];
            const bool usable = c.hasProperty (valueProperty) && std::isfinite ((double) v);

            if (! usable)
                c.setProperty (valueProperty, defaultValue, nullptr);
        }
    }
}

// The normalised value from which the parameter tree reads back exactly `target`, where
// there is one. A parameter stores convertFrom0to1 of the value it is given and reports
// convertTo0to1 of that, which the tree converts back; on a skewed range those trips can
// land a unit in the last place or two beside a value the tree held when it was saved, so
// the neighbours of the converted value are tried.
float normalisedValueFor (const juce::RangedAudioParameter& parameter, float target)
{
    const auto readBack = [&] (float normalised)
    { return parameter.convertFrom0to1 (parameter.convertTo0to1 (parameter.convertFrom0to1 (normalised))); };

    const float converted = parameter.convertTo0to1 (target);
    float normalised = converted;

    for (int step = 0; step < 16; ++step)
    {
        const float plain = readBack (normalised);

        if (plain == target)
            return normalised;

        normalised = std::nextafter (normalised, plain < target ? 1.0f : 0.0f);
    }

    return converted;
}

// Strict UTF-8 check (no overlong forms, no surrogates, nothing above U+10FFFF).
// JUCE's string constructor trusts its input: malformed sequences make it write
// past the end of the string it allocates, so nothing unchecked may reach it.
bool isValidUtf8 (const juce::uint8* text, size_t size)
{
    size_t i = 0;

    while (i < size)
    {
        const auto c = text[i];

        if (c < 0x80)
        {
            ++i;
            continue;
        }

        int extra = 0;
        juce::uint32 minimum = 0, code = 0;

        if ((c & 0xe0) == 0xc0)      { extra = 1; minimum = 0x80;    code = c & 0x1fu; }
        else if ((c & 0xf0) == 0xe0) { extra = 2; minimum = 0x800;   code = c & 0x0fu; }
        else if ((c & 0xf8) == 0xf0) { extra = 3; minimum = 0x10000; code = c & 0x07u; }
        else return false;

        if (size - i <= (size_t) extra)
            return false;

        for (int k = 1; k <= extra; ++k)
        {
            const auto next = text[i + (size_t) k];

            if ((next & 0xc0) != 0x80)
                return false;

            code = (code << 6) | (next & 0x3fu);
        }

        if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;

        i += (size_t) extra + 1;
    }

    return true;
}
} // namespace

void write (juce::AudioProcessorValueTreeState& tree, juce::MemoryBlock& dest)
{
    auto state = tree.copyState();

    // Save what each parameter holds. After a restore the tree can still show the restored
    // text although the parameter took the nearest value its range reaches (the tree is only
    // rewritten when the parameter changes again), and saving that text would make the
    // block change on its next save, restore and save.
    for (auto child : state)
        if (auto* value = tree.getRawParameterValue (child[idProperty].toString()))
            child.setProperty (valueProperty, value->load(), nullptr);

    if (auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, dest);
    else
        dest.reset();
}

juce::ValueTree parse (const void* data, int sizeInBytes, const juce::Identifier& expectedType)
{
    if (data == nullptr || sizeInBytes < headerSize + 1)
        return {};

    const auto* bytes = static_cast<const juce::uint8*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != magic)
        return {};

    const juce::uint32 length = juce::ByteOrder::littleEndianInt (bytes + 4);

    if (length < 1)
        return {};

    const auto available = (size_t) sizeInBytes - (size_t) headerSize;
    const auto textSize = juce::jmin ((size_t) length, available);

    // The text ends at its first zero byte, as a C string would.
    const auto* text = bytes + headerSize;
    const auto textLength = (size_t) (std::find (text, text + textSize, (juce::uint8) 0) - text);

    if (! isValidUtf8 (text, textLength))
        return {};

    auto xml = juce::parseXML (juce::String::fromUTF8 (reinterpret_cast<const char*> (text), (int) textLength));

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (expectedType.toString()))
        return {};

    // Keep the tree's own type whatever letter case the block used.
    juce::ValueTree state (expectedType);
    state.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (*xml), nullptr);
    return state;
}

void restore (juce::AudioProcessorValueTreeState& tree, const void* data, int sizeInBytes)
{
    auto state = parse (data, sizeInBytes, tree.state.getType());

    if (! state.isValid())
        return;

    completeWithDefaults (tree, state);

    // The values as restored; the tree rewrites its children with what the parameters took.
    std::vector<std::pair<juce::String, float>> restored;

    for (const auto& child : state)
        restored.emplace_back (child[idProperty].toString(), (float) (double) child[valueProperty]);

    tree.replaceState (state);

    // The tree gave each parameter its value through the normalised range; put those that
    // missed on the exact value (the last child with an id is the one that applies).
    for (const auto& [id, target] : restored)
    {
        auto* parameter = tree.getParameter (id);
        auto* current = tree.getRawParameterValue (id);

        if (parameter != nullptr && current != nullptr && current->load() != target)
            parameter->setValueNotifyingHost (normalisedValueFor (*parameter, target));
    }
}
} // namespace PluginState
