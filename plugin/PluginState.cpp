#include "plugin/PluginState.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>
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
    // float), or the default when the block has no finite number for it.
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
        entries.push_back ({ ranged->paramID, chosen, false });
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

    if (!state.isValid())
        return;

    // The values as restored, taken before the tree rewrites its children with what the
    // parameters took.
    std::vector<std::pair<juce::String, float>> restored;

    for (const auto& child : state)
        restored.emplace_back (child[idProperty].toString(), (float) (double) child[valueProperty]);

    tree.replaceState (state);

    // The tree gave each parameter its value through the normalised range, and on a skewed
    // range that can land a unit in the last place or two beside the saved value. Those
    // that missed are put on the exact value from the neighbouring normalised values, so
    // that a restored save saves to the same bytes.
    for (const auto& [id, target] : restored)
    {
        auto* parameter = tree.getParameter (id);
        auto* current = tree.getRawParameterValue (id);

        if (parameter == nullptr || current == nullptr)
            continue;

        float normalised = parameter->convertTo0to1 (target);

        for (int step = 0; step < 16 && current->load() != target; ++step)
        {
            parameter->setValueNotifyingHost (normalised);
            const float reached = current->load();

            if (reached != target)
                normalised = std::nextafter (normalised, reached < target ? 1.0f : 0.0f);
        }
    }
}

const char* base64Problem (std::string_view text)
{
    if (!text.empty() && text.back() == '\0')
        text.remove_suffix (1);

    const auto dot = text.find ('.');
    const auto isDigit = [] (char c) { return c >= '0' && c <= '9'; };

    if (dot == std::string_view::npos || dot == 0 || dot > 9 ||
        !std::all_of (text.begin(), text.begin() + (std::ptrdiff_t) dot, isDigit))
        return "the saved plug-in state has no valid size";

    juce::uint64 size = 0;

    for (size_t i = 0; i < dot; ++i)
        size = size * 10 + (juce::uint64) (text[i] - '0');

    if (size > maxBlockBytes)
        return "the saved plug-in state is larger than a state can be";

    constexpr std::string_view alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    const auto digits = text.substr (dot + 1);

    if (digits.size() != (size * 8 + 5) / 6 || digits.find_first_not_of (alphabet) != std::string_view::npos)
        return "the saved plug-in state is not valid base64";

    return nullptr;
}

bool decodeBase64 (std::string_view text, juce::MemoryBlock& dest)
{
    dest.reset();

    if (base64Problem (text) != nullptr)
        return false;

    if (text.back() == '\0')
        text.remove_suffix (1);

    // Only ASCII is left, so the string conversion cannot misread anything.
    if (!dest.fromBase64Encoding (juce::String (text.data(), text.size())))
    {
        dest.reset();
        return false;
    }

    return true;
}
} // namespace PluginState
