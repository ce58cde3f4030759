/*
 * Decodes UTF-8 one sequence at a time. sequence takes the length and payload bits from the lead
 * byte, shifts in six bits from each continuation byte, then refuses overlong forms, surrogates
 * and values past U+10FFFF. isValid walks a buffer with it and fails on the first 0.
 */
#include "state/Utf8.h"

namespace Utf8
{
std::size_t sequence (const unsigned char* p, std::size_t left, std::uint32_t& codePoint) noexcept
{
    // p[0] is read unconditionally, so `left` must be at least 1.
    const unsigned char b0 = p[0];

    if (b0 < 0x80)
    {
        codePoint = b0;
        return 1;
    }

    std::size_t length;
    std::uint32_t min;

    if ((b0 & 0xe0) == 0xc0)
    {
        length = 2;
        min = 0x80;
        codePoint = b0 & 0x1fu;
    }
    else if ((b0 & 0xf0) == 0xe0)
    {
        length = 3;
        min = 0x800;
        codePoint = b0 & 0x0fu;
    }
    else if ((b0 & 0xf8) == 0xf0)
    {
        length = 4;
        min = 0x10000;
        codePoint = b0 & 0x07u;
    }
    else
    {
        // Continuation bytes 0x80-0xBF and lead bytes 0xF8-0xFF cannot start a sequence.
        return 0;
    }

    if (length > left)
        return 0;

    for (std::size_t i = 1; i < length; ++i)
    {
        if ((p[i] & 0xc0) != 0x80)
            return 0;

        codePoint = (codePoint << 6) | (p[i] & 0x3fu);
    }

    // `min` refuses overlong forms: C0 80 decodes to 0, which is below 0x80. ED A0 80 decodes to
    // 0xD800, a surrogate.
    if (codePoint < min || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return 0;

    return length;
}

bool isPrintable (std::uint32_t codePoint) noexcept
{
    return codePoint >= 0x20 && codePoint != 0x7f && !(codePoint >= 0x80 && codePoint < 0xa0) && codePoint != 0x2028 &&
           codePoint != 0x2029 && codePoint != 0xfeff;
}

bool isValid (const unsigned char* text, std::size_t size) noexcept
{
    std::uint32_t codePoint = 0;

    for (std::size_t i = 0; i < size;)
    {
        const auto n = sequence (text + i, size - i, codePoint);

        if (n == 0)
            return false;

        i += n;
    }

    return true;
}
} // namespace Utf8
