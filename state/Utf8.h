#pragma once

#include <cstddef>
#include <cstdint>

// UTF-8 as text from outside is checked: saved states, settings, command lines, the names
// other instances publish.
namespace Utf8
{
// The length of the sequence starting at `p` (at most `left` bytes, at least one), or 0 when
// it is not a valid one (overlong forms, surrogates and code points past U+10FFFF included).
// `codePoint` receives its value.
std::size_t sequence (const unsigned char* p, std::size_t left, std::uint32_t& codePoint) noexcept;

// True when [text, text + size) is well-formed UTF-8.
bool isValid (const unsigned char* text, std::size_t size) noexcept;

// Whether a name may hold the character: no control character (C0, DEL, C1), line or
// paragraph separator, or byte-order mark.
bool isPrintable (std::uint32_t codePoint) noexcept;
} // namespace Utf8
