/*
 * Tests the strict XML reader on its own, with small limits so each bound is reached by a short
 * text. One test covers what it reads: the declaration, both kinds of quotes, named and numeric
 * references, repeated attributes, and whether an element holds text. Another lists the constructs
 * it refuses, each with a non-empty error and an empty root. A last test checks that an error
 * names the line where it occurs.
 */
#include "state/StrictXml.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// The cases reach these bounds: a 5000-space text passes 4096, four nested elements pass 3, five
// attributes pass 4, and an 18-character name passes 16; the element bound is read as
// limits.maxElements.
const StrictXml::Limits limits { 4096, 3, 20, 4, 16 };

StrictXml::Result read (const std::string& text)
{
    return StrictXml::parse (text.data(), text.size(), limits);
}
} // namespace

TEST (StrictXml, ReadsWhatOurFilesHold)
{
    const auto r = read ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<ROOT a=\"1\"\n      b='x &amp; "
                         "&lt;&gt;&quot;&apos; &#65;&#x42;&#xe9;'>\n"
                         "  <CHILD id=\"c\" v=\"first\" v=\"second\"/>text<CHILD></CHILD >\n</ROOT>\n");
    ASSERT_TRUE (r.ok) << r.error;
    EXPECT_EQ (r.root.name, "ROOT");
    ASSERT_NE (r.root.attribute ("b"), nullptr);
    // &#xe9; comes out as its two UTF-8 bytes, and each named reference as its one character.
    EXPECT_EQ (*r.root.attribute ("b"), "x & <>\"' AB\xc3\xa9");
    ASSERT_EQ (r.root.children.size(), 2u);
    ASSERT_NE (r.root.children[0].attribute ("v"), nullptr);
    // With a repeated attribute, the first value counts.
    EXPECT_EQ (*r.root.children[0].attribute ("v"), "first");
    // The element has id, v and v again; the repeat is not stored, so there are two.
    EXPECT_EQ (r.root.children[0].attributes.size(), 2u);
    EXPECT_EQ (r.root.attribute ("missing"), nullptr);
    // The root has "text" between its children.
    EXPECT_TRUE (r.root.hasText);
    EXPECT_FALSE (r.root.children[0].hasText);

    // White space alone is not text, while a reference to a space, or any visible character, is.
    for (const char* text : { "<R>\r\n\t <C/> </R>", "<R/>" })
        EXPECT_FALSE (read (text).root.hasText) << text;
    for (const char* text : { "<R>&#32;</R>", "<R> x </R>", "<R><C/>.</R>" })
        EXPECT_TRUE (read (text).root.hasText) << text;
}

TEST (StrictXml, RefusesWhatOurFilesNeverHold)
{
    struct Case
    {
        const char* name;
        std::string text;
    };

    // maxElements children plus the root is one element more than the bound.
    std::string manyChildren;
    for (int i = 0; i < limits.maxElements; ++i)
        manyChildren += "<C/>";

    const Case cases[] = {
        { "empty", "" },
        { "no root", "<?xml version=\"1.0\"?>  " },
        { "document type", "<!DOCTYPE R [<!ENTITY a \"&a;\">]><R>&a;</R>" },
        { "external entity", "<!DOCTYPE R [<!ENTITY z SYSTEM \"/dev/zero\">]><R>&z;</R>" },
        { "undeclared entity", "<R>&nbsp;</R>" },
        { "processing instruction", "<R><?pi x?>text</R>" },
        { "processing instruction first", "<?pi x?><R/>" },
        { "comment", "<R><!-- c --></R>" },
        { "CDATA", "<R><![CDATA[x]]></R>" },
        { "prefixed name", "<R><X base64:v=\"-1.A\"/></R>" },
        { "unclosed", "<R><C/>" },
        { "mismatched close", "<R></S>" },
        { "two roots", "<R/><R/>" },
        { "text after root", "<R/>x" },
        { "too deep", "<A><B><C><D/></C></B></A>" },
        { "too many elements", "<R>" + manyChildren + "</R>" },
        { "too many attributes", "<R a='1' b='2' c='3' d='4' e='5'/>" },
        { "repeats count towards the attribute bound", "<R a='1' a='2' a='3' a='4' a='5'/>" },
        { "name too long", "<R12345678901234567/>" },
        { "too large", "<R>" + std::string (5000, ' ') + "</R>" },
        { "attributes not separated", "<R a='1'b='2'/>" },
        { "unquoted attribute", "<R a=1/>" },
        { "'<' in attribute", "<R a='<'/>" },
        { "unterminated attribute", "<R a='1/>" },
        { "reference cut at the end", "<R>&#x" },
        { "reference without digits", "<R>&#;</R>" },
        { "reference with too many digits", "<R>&#000000065;</R>" },
        { "reference to NUL", "<R>&#0;</R>" },
        { "reference to a surrogate", "<R>&#xD800;</R>" },
        { "reference beyond Unicode", "<R>&#x110000;</R>" },
        { "invalid UTF-8", "<R a='\xc3'/>" },
        { "overlong UTF-8", "<R a='\xc0\xaf'/>" },
        { "control character", "<R>\x01</R>" },
        { "embedded zero", std::string ("<R>\0</R>", 8) },
        { "other encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R/>" },
        { "byte order mark", "\xef\xbb\xbf<R/>" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = read (c.text);
        // Every refusal gives an error and leaves the root unnamed.
        EXPECT_FALSE (r.ok);
        EXPECT_FALSE (r.error.empty());
        EXPECT_TRUE (r.root.name.empty());
    }
}

TEST (StrictXml, ReportsTheLine)
{
    // Lines count from 1 and each \n starts a new one, so the instruction on the third line is
    // reported there.
    const auto r = read ("<R>\n<C/>\n<?pi?>\n</R>");
    EXPECT_EQ (r.error, "line 3: processing instructions are not accepted");
}
