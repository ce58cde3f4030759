/*
 * Parses a bounded UTF-8 buffer into a tree of Elements by recursive descent over one shared
 * cursor, pos. Reader::document first checks the whole buffer's encoding and control bytes, then
 * reads an optional declaration and the root. element reads a tag's name and attributes and hands
 * off to content, which reads text and end tags and recurses into element for each child.
 * attributeValue and content both call reference for '&' escapes. Every step returns false once
 * fail has recorded a problem, and callers return at once, so the first error stands. parse wraps
 * a Reader and clears the tree on failure.
 */
#include "state/StrictXml.h"

#include "state/Utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace StrictXml
{
namespace
{
// These are the four XML white-space characters. The Reader's up-front scan refuses every other
// byte below 0x20.
bool isSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isNameStart (char c)
{
    // Only ASCII letters and '_' can start a name. A byte above 0x7f fails as a first character,
    // or ends the name early and leaves that byte to fail whatever check comes next.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isNameChar (char c)
{
    return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool isXmlChar (std::uint32_t c)
{
    // This is XML 1.0's Char production: tab, line feed, carriage return and the ranges that leave
    // out the surrogates, U+FFFE and U+FFFF. Through it, references such as "&#0;" and "&#xD800;"
    // are refused.
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd) ||
           (c >= 0x10000 && c <= 0x10ffff);
}

void appendUtf8 (std::string& out, std::uint32_t c)
{
    // Only code points that have passed isXmlChar arrive here, so the value is at most U+10FFFF
    // and needs at most four bytes. For example, U+00E9 takes the two-byte branch: 0xC0 | (0xE9 >>
    // 6) = 0xC3, then 0x80 | (0xE9 & 0x3F) = 0xA9.
    if (c < 0x80)
    {
        out += (char) c;
    }
    else if (c < 0x800)
    {
        out += (char) (0xc0 | (c >> 6));
        out += (char) (0x80 | (c & 0x3f));
    }
    else if (c < 0x10000)
    {
        out += (char) (0xe0 | (c >> 12));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
    else
    {
        out += (char) (0xf0 | (c >> 18));
        out += (char) (0x80 | ((c >> 12) & 0x3f));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
}

// Every check returns false after recording the first problem; nothing throws.
class Reader
{
public:
    // The Reader holds `text` by pointer and `limits` by reference, so both must outlive it; parse
    // creates it and finishes with it within one call.
    Reader (const char* t, size_t n, const Limits& l)
        : text (t)
        , size (n)
        , limits (l)
    {
    }

    // The whole buffer is checked for UTF-8 and control bytes before any markup is read, which
    // lets the byte-wise scanning below use plain ASCII tests.
    bool document (Element& root)
    {
        if (size > limits.maxBytes)
            return fail ("the document is larger than " + std::to_string (limits.maxBytes) + " bytes");

        if (!Utf8::isValid (reinterpret_cast<const unsigned char*> (text), size))
            return fail ("the text is not valid UTF-8");

        // pos is set to the offending byte so that the error names its line.
        for (size_t i = 0; i < size; ++i)
            if ((unsigned char) text[i] < 0x20 && !isSpace (text[i]))
                return (pos = i, fail ("control character in the text"));

        // A declaration is recognised only at the very first byte, and only with white space after
        // "<?xml". Anything else starting with "<?" is refused by markupAllowedHere as a
        // processing instruction.
        if (startsWith ("<?xml") && pos + 5 < size && isSpace (text[pos + 5]))
            if (!declaration())
                return false;

        skipSpace();

        if (!markupAllowedHere())
            return false;

        if (!at ('<'))
            return fail ("expected the root element");

        if (!element (root, 1))
            return false;

        skipSpace();

        // Anything after the root other than white space, a comment included, is refused.
        if (pos != size)
            return fail ("text after the root element");

        return true;
    }

    std::string error;

private:
    const char* text;
    size_t size;
    const Limits& limits;
    size_t pos = 0;
    int elements = 0;

    bool fail (const std::string& what)
    {
        if (error.empty())
        {
            const auto end = text + std::min (pos, size);
            error = "line " + std::to_string (1 + std::count (text, end, '\n')) + ": " + what;
        }

        return false;
    }

    bool at (char c) const { return pos < size && text[pos] == c; }

    bool startsWith (const char* s) const
    {
        const auto n = std::strlen (s);
        // Every advance of pos follows a test that the bytes are there, so pos never passes size
        // and size - pos cannot wrap.
        return size - pos >= n && std::memcmp (text + pos, s, n) == 0;
    }

    bool skipSpace()
    {
        const auto start = pos;

        while (pos < size && isSpace (text[pos]))
            ++pos;

        return pos != start;
    }

    // Refuses the markup the files never contain, with a message that names it.
    bool markupAllowedHere()
    {
        // The specific prefixes are tested before the general "<!", so each kind gets its own
        // message.
        if (startsWith ("<!DOCTYPE"))
            return fail ("document type declarations are not accepted");
        if (startsWith ("<!--"))
            return fail ("comments are not accepted");
        if (startsWith ("<!"))
            return fail ("declarations and CDATA sections are not accepted");
        if (startsWith ("<?"))
            return fail ("processing instructions are not accepted");

        return true;
    }

    // The scan is bounded by size, not by the name limit, so an over-long name is refused only
    // after it has been read. A colon straight after the name is refused rather than read as a
    // prefix separator.
    bool name (std::string& out)
    {
        if (pos >= size || !isNameStart (text[pos]))
            return fail ("expected a name");

        const auto start = pos;

        while (pos < size && isNameChar (text[pos]))
            ++pos;

        if (at (':'))
            return fail ("names with a prefix are not accepted");

        if (pos - start > limits.maxNameLength)
            return fail ("a name is longer than " + std::to_string (limits.maxNameLength) + " characters");

        out.assign (text + start, pos - start);
        return true;
    }

    // After the '&': one of the predefined entities or a numeric character reference.
    bool reference (std::string& out)
    {
        // Each entry includes its ';', so "&amp;" matches whole, while "&ampx" falls through to
        // the numeric test and fails there.
        static const struct
        {
            const char* name;
            char c;
        } predefined[] = { { "lt;", '<' }, { "gt;", '>' }, { "amp;", '&' }, { "quot;", '"' }, { "apos;", '\'' } };

        for (const auto& p : predefined)
        {
            if (startsWith (p.name))
            {
                pos += std::strlen (p.name);
                out += p.c;
                return true;
            }
        }

        if (!at ('#'))
            return fail ("only the predefined entities and character references are accepted");

        ++pos;
        // Only a lower-case 'x' marks a hex reference, so "&#X41;" fails on the 'X'.
        const bool hex = at ('x');
        pos += hex ? 1 : 0;

        std::uint32_t code = 0;
        int digits = 0;

        for (; pos < size && text[pos] != ';'; ++pos, ++digits)
        {
            const char c = text[pos];
            int d = -1;

            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;

            // At most eight digits are allowed. Eight hex digits fit in 32 bits and eight decimal
            // ones stay below 10^8, so `code` cannot overflow. For example, "&#x41;" gives 0x41
            // and "&#65;" gives 65, both 'A'.
            if (d < 0 || digits >= 8)
                return fail ("malformed character reference");

            code = code * (hex ? 16u : 10u) + (std::uint32_t) d;
        }

        // An empty reference such as "&#;", or one that runs to the end of the text without a ';',
        // is refused here.
        if (digits == 0 || !at (';'))
            return fail ("malformed character reference");

        ++pos;

        if (!isXmlChar (code))
            return fail ("character reference to a character XML does not allow");

        appendUtf8 (out, code);
        return true;
    }

    // The decoded value goes into `out`. References are replaced by their characters, and every
    // other byte, white space included, is kept as it stands.
    bool attributeValue (std::string& out)
    {
        if (!at ('"') && !at ('\''))
            return fail ("expected a quoted attribute value");

        const char quote = text[pos++];

        while (pos < size && text[pos] != quote)
        {
            const char c = text[pos];

            if (c == '<')
                return fail ("'<' inside an attribute value");

            if (c == '&')
            {
                ++pos;

                if (!reference (out))
                    return false;

                continue;
            }

            out += c;
            ++pos;
        }

        if (!at (quote))
            return fail ("unterminated attribute value");

        ++pos;
        return true;
    }

    // Called with pos at "<?xml" followed by white space. Each pseudo-attribute must be preceded
    // by white space. version, encoding and standalone may come in any order or repeat, and only
    // encoding's value is checked, case-insensitively: "UTF-8" passes and "utf8" does not.
    bool declaration()
    {
        pos += 5;

        for (;;)
        {
            const bool spaced = skipSpace();

            if (startsWith ("?>"))
            {
                pos += 2;
                return true;
            }

            std::string key, value;

            if (!spaced || !name (key))
                return fail ("malformed XML declaration");

            skipSpace();

            if (!at ('='))
                return fail ("malformed XML declaration");

            ++pos;
            skipSpace();

            if (!attributeValue (value))
                return false;

            if (key == "encoding")
            {
                std::string lower (value);
                std::transform (lower.begin(), lower.end(), lower.begin(),
                                [] (char c) { return (char) ((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c); });

                if (lower != "utf-8")
                    return fail ("only UTF-8 documents are accepted");
            }
            else if (key != "version" && key != "standalone")
            {
                return fail ("malformed XML declaration");
            }
        }
    }

    // The depth test runs before the element is counted. `elements` is shared across the whole
    // recursion, so maxElements bounds the document, not a single branch.
    bool element (Element& e, int depth)
    {
        if (depth > limits.maxDepth)
            return fail ("elements nested deeper than " + std::to_string (limits.maxDepth) + " levels");

        if (++elements > limits.maxElements)
            return fail ("more than " + std::to_string (limits.maxElements) + " elements");

        // The caller has already seen this '<'.
        ++pos; // '<'

        if (!name (e.name))
            return false;

        int attributeCount = 0;

        for (;;)
        {
            // '/>' and '>' are tested before white space is required, so <a/> and <a x="1"> pass
            // while <a x="1"y="2"> fails.
            const bool spaced = skipSpace();

            if (startsWith ("/>"))
            {
                pos += 2;
                return true;
            }

            if (at ('>'))
            {
                ++pos;
                break;
            }

            if (!spaced)
                return fail ("expected white space, '>' or '/>'");

            // Repeated names count toward this limit even though only the first of them is kept.
            if (++attributeCount > limits.maxAttributes)
                return fail ("more than " + std::to_string (limits.maxAttributes) + " attributes on one element");

            std::string key, value;

            if (!name (key))
                return false;

            skipSpace();

            if (!at ('='))
                return fail ("expected '=' after an attribute name");

            ++pos;
            skipSpace();

            if (!attributeValue (value))
                return false;

            // Of repeated names the first value wins: name="a" name="b" keeps "a".
            if (e.attribute (key.c_str()) == nullptr)
                e.attributes.emplace_back (std::move (key), std::move (value));
        }

        return content (e, depth);
    }

    // Reads up to the matching end tag. Character data is scanned but not stored: references are
    // decoded into `ignored` only to validate them. Any reference, even "&#32;", sets hasText, as
    // does any byte that is not white space.
    bool content (Element& e, int depth)
    {
        std::string ignored;

        for (;;)
        {
            if (pos >= size)
                return fail ("element '" + e.name + "' is not closed");

            if (text[pos] == '&')
            {
                ++pos;
                e.hasText = true;
                ignored.clear();

                if (!reference (ignored))
                    return false;

                continue;
            }

            if (text[pos] != '<')
            {
                e.hasText = e.hasText || !isSpace (text[pos]);
                ++pos;
                continue;
            }

            if (startsWith ("</"))
            {
                pos += 2;
                std::string closing;

                if (!name (closing))
                    return false;

                // Tags must nest exactly, so <a><b></a> fails here.
                if (closing != e.name)
                    return fail ("'" + closing + "' closes '" + e.name + "'");

                skipSpace();

                if (!at ('>'))
                    return fail ("expected '>'");

                ++pos;
                return true;
            }

            if (!markupAllowedHere())
                return false;

            // The child is added before it is read, so a failure can leave a partial child behind;
            // parse then discards the whole tree.
            e.children.emplace_back();

            if (!element (e.children.back(), depth + 1))
                return false;
        }
    }
};
} // namespace

const std::string* Element::attribute (const char* key) const
{
    // A linear search. The reader stores each attribute name only once, so the first match is the
    // only one.
    for (const auto& a : attributes)
        if (a.first == key)
            return &a.second;

    return nullptr;
}

Result parse (const char* text, size_t size, const Limits& limits)
{
    Result result;

    if (text == nullptr && size > 0)
    {
        result.error = "no text";
        return result;
    }

    Reader reader (text, size, limits);
    result.ok = reader.document (result.root);

    if (!result.ok)
    {
        result.error = reader.error;
        // A failed read hands back no partial tree.
        result.root = {};
    }

    return result;
}

} // namespace StrictXml
