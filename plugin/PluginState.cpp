#include "plugin/PluginState.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

namespace PluginState
{
namespace
{
const juce::Identifier paramType { "PARAM" };
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };

// The whole text must be one decimal number (surrounding white space aside) that is
// finite as a double; "", "6dB", "nan", "inf" and "1e999" are not.
std::optional<double> finiteNumber (const std::string& text)
{
    const auto isSpace = [] (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    const char* begin = text.data();
    const char* end = begin + text.size();

    while (begin < end && isSpace (*begin))
        ++begin;
    while (end > begin && isSpace (end[-1]))
        --end;

    if (begin < end && *begin == '+')
        ++begin;

    double value = 0.0;
    const auto [last, error] = std::from_chars (begin, end, value, std::chars_format::general);

    if (begin == end || error != std::errc() || last != end || !std::isfinite (value))
        return std::nullopt;

    return value;
}

// A restored value passes through the parameter's normalisation twice before the
// tree is saved again (once into the parameter, once back out), and a skewed range
// need not give the same float back. Starting from a value that the round trip keeps
// makes a restored save save to the same bytes in any processor, fresh or not.
float settledValue (const juce::RangedAudioParameter& p, float v)
{
    const auto roundTrip = [&p] (float x) { return p.convertFrom0to1 (p.convertTo0to1 (x)); };

    for (int i = 0; i < 8 && roundTrip (roundTrip (v)) != v; ++i)
        v = roundTrip (v);

    return v;
}

// The text after the header: cut to the data supplied and to its first zero byte.
std::optional<std::pair<const char*, size_t>> textOf (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < headerSize + 1)
        return std::nullopt;

    const auto* bytes = static_cast<const juce::uint8*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != magic)
        return std::nullopt;

    const juce::uint32 length = juce::ByteOrder::littleEndianInt (bytes + 4);

    if (length < 1)
        return std::nullopt;

    const auto available = (size_t) sizeInBytes - (size_t) headerSize;
    const auto* text = reinterpret_cast<const char*> (bytes + headerSize);
    const auto* end = text + std::min ((size_t) length, available);
    return std::make_pair (text, (size_t) (std::find (text, end, '\0') - text));
}
} // namespace

const StrictXml::Limits& textLimits()
{
    static const StrictXml::Limits limits { 64 * 1024, 2, 1024, 16, 64 };
    return limits;
}

void write (juce::AudioProcessorValueTreeState& tree, juce::MemoryBlock& dest)
{
    const auto state = tree.copyState();

    if (auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, dest);
    else
        dest.reset();
}

juce::ValueTree parse (juce::AudioProcessorValueTreeState& tree, const void* data, int sizeInBytes)
{
    const auto text = textOf (data, sizeInBytes);

    if (!text)
        return {};

    const auto document = StrictXml::parse (text->first, text->second, textLimits());
    const auto type = tree.state.getType();

    if (!document.ok || !juce::String (document.root.name).equalsIgnoreCase (type.toString()))
        return {};

    // Each parameter's value, in parameter order: the block's, clamped to the range
    // (a double beyond float range must not reach the tree, which reads values as
    // float), or the default when the block has no finite number for it; then settled.
    struct Entry
    {
        juce::String id;
        double value;
        bool added;
    };

    std::vector<Entry> entries;

    for (auto* p : tree.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);

        if (ranged == nullptr)
            continue;

        const auto id = ranged->paramID.toStdString();
        std::optional<double> value;

        for (const auto& child : document.root.children)
        {
            const auto* childId = child.attribute ("id");

            if (child.name != "PARAM" || childId == nullptr || *childId != id)
                continue;

            if (const auto* v = child.attribute ("value"))
                value = finiteNumber (*v);

            break;
        }

        const auto& range = ranged->getNormalisableRange();
        const float chosen = value ? (float) juce::jlimit ((double) range.start, (double) range.end, *value)
                                   : ranged->convertFrom0to1 (ranged->getDefaultValue());
        entries.push_back ({ ranged->paramID, settledValue (*ranged, chosen), false });
    }

    juce::ValueTree state (type);

    auto add = [&state] (Entry& e)
    {
        juce::ValueTree param (paramType);
        param.setProperty (idProperty, e.id, nullptr);
        param.setProperty (valueProperty, e.value, nullptr);
        state.appendChild (param, nullptr);
        e.added = true;
    };

    // The children keep the order the tree has now, so that a restored save saves
    // to the same bytes; any parameter the tree lacks goes last.
    for (const auto& existing : tree.state)
    {
        const auto id = existing[idProperty].toString();

        for (auto& e : entries)
            if (!e.added && e.id == id)
                add (e);
    }

    for (auto& e : entries)
        if (!e.added)
            add (e);

    return state;
}

void restore (juce::AudioProcessorValueTreeState& tree, const void* data, int sizeInBytes)
{
    auto state = parse (tree, data, sizeInBytes);

    if (state.isValid())
        tree.replaceState (state);
}
} // namespace PluginState
