#include "state/PluginState.h"

#include "state/ParameterValues.h"
#include "state/Utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace PluginState
{
namespace
{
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

namespace
{
// The block's XML, when it is acceptable.
std::optional<StrictXml::Element> rootOf (const void* data, int sizeInBytes)
{
    const auto text = textOf (data, sizeInBytes);

    if (!text)
        return std::nullopt;

    auto document = StrictXml::parse (text->first, text->second, textLimits());

    if (!document.ok || !juce::String (document.root.name).equalsIgnoreCase (rootName))
        return std::nullopt;

    return std::move (document.root);
}
} // namespace

std::optional<Values> parseValues (const void* data, int sizeInBytes)
{
    const auto root = rootOf (data, sizeInBytes);

    if (!root)
        return std::nullopt;

    const auto& document = *root;

    // Each parameter's value, in parameter order: the block's, limited to the range (a
    // double beyond float range must not reach a parameter, which holds float), or the
    // default when the block has no finite number for it.
    Values values {};

    for (int i = 0; i < ParameterTable::numParameters; ++i)
    {
        const auto id = ParameterValues::idOf (i);
        std::optional<double> value;

        for (const auto& child : document.children)
        {
            const auto* childId = child.attribute ("id");

            if (child.name != "PARAM" || childId == nullptr || *childId != id)
                continue;

            if (const auto* v = child.attribute ("value"))
                value = finiteNumber (*v);

            break;
        }

        const auto& range = ParameterValues::rangeOf (i);
        values[(size_t) i] =
            value ? (float) juce::jlimit ((double) range.getRange().start, (double) range.getRange().end, *value)
                  : range.denormalise (range.defaultNormalised());
    }

    return values;
}

juce::String checkedName (const juce::String& name)
{
    auto trimmed = name.trim();

    for (auto c : trimmed)
        if (!Utf8::isPrintable ((std::uint32_t) c))
            return {};

    // Cut in one step (a state may hold a name of many kilobytes), before the character
    // that the limit falls in.
    const std::string utf8 = trimmed.toStdString();

    if (utf8.size() <= (size_t) maxNameBytes)
        return trimmed;

    size_t cut = (size_t) maxNameBytes;

    while (cut > 0 && ((unsigned char) utf8[cut] & 0xc0) == 0x80)
        --cut;

    return juce::String::fromUTF8 (utf8.data(), (int) cut).trimEnd();
}

Names parseNames (const void* data, int sizeInBytes)
{
    const auto root = rootOf (data, sizeInBytes);
    Names names;

    if (!root)
        return names;

    // The text is valid UTF-8 (StrictXml checks it).
    const auto text = [] (const std::string* value)
    { return value != nullptr ? juce::String::fromUTF8 (value->data(), (int) value->size()) : juce::String(); };

    names.instance = checkedName (text (root->attribute ("name")));
    names.compareWith = checkedName (text (root->attribute ("compare")));
    return names;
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
