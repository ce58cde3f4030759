#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// A small XML reader for text that comes from outside: saved states and the
// application's settings file. It reads exactly what those files hold (elements,
// attributes, character data, the five predefined and numeric character
// references, an optional leading XML declaration) and refuses everything else:
// document-type declarations, entities, processing instructions, comments, CDATA
// sections, names with a colon, malformed UTF-8 and anything beyond its limits.
// It never recurses deeper than `Limits::maxDepth` and never reads past `size`.
namespace StrictXml
{
struct Limits
{
    size_t maxBytes = 0;       // the whole document
    int maxDepth = 0;          // the root element is depth 1
    int maxElements = 0;       // in the whole document
    int maxAttributes = 32;    // per element, repeats included
    size_t maxNameLength = 64; // element and attribute names
};

struct Element
{
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes; // each name once: the first wins
    std::vector<Element> children;
    bool hasText = false; // character data other than white space, or a reference, in its content

    // The value of the first attribute called `key`, or nullptr.
    const std::string* attribute (const char* key) const;
};

struct Result
{
    bool ok = false;
    std::string error; // "line n: what is wrong" when not ok
    Element root;
};

// Reads a UTF-8 document. Character data between elements is checked but not kept;
// `Element::hasText` says whether there was any.
Result parse (const char* text, size_t size, const Limits& limits);
} // namespace StrictXml
