/*
 * Tests how the processor saves and restores its parameters as a state block: an eight-byte header
 * (a four-byte magic, then a four-byte little-endian text length), one line of UTF-8 XML, and a
 * terminating zero. Helpers build such blocks by hand, read saved blocks back as bytes, and
 * collect every parameter's real value, so most tests compare whole value vectors between
 * processors. The cases cover round trips between instances, documents that lack the placement and
 * side-chain parameters, byte-identical save–restore–save, partial and odd documents, malformed
 * and noisy blocks, documents that stress the XML reader, and checks on base64 text before it is
 * decoded.
 */
#include "plugin/PluginProcessor.h"
#include "plugin/PluginStateTree.h"
#include "state/StrictXml.h"
#include "tests/support/Parameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
using testing_support::setParam;

using Bytes = std::vector<unsigned char>;

// Builds a state block by hand: the magic goes in bytes 0–3 and the length in bytes 4–7, least
// significant byte first, then the text, then one zero left by the vector's zero fill. A
// non-negative lengthOverride changes only the header's length field, so a block can claim more or
// less text than it holds; a 40-character text with lengthOverride 0 still gives 49 bytes.
Bytes block (const juce::String& xmlText, juce::int64 lengthOverride = -1, juce::uint32 magic = PluginState::magic)
{
    const auto* utf8 = xmlText.toRawUTF8();
    // strlen stops at the first zero byte, so text with an embedded NUL is cut there.
    const auto n = std::strlen (utf8);
    // 8 header bytes, the text, and one terminating zero.
    Bytes b (8 + n + 1, 0);
    const auto length = lengthOverride >= 0 ? (juce::uint32) lengthOverride : (juce::uint32) n;

    for (int i = 0; i < 4; ++i)
    {
        // Shifting by 0, 8, 16 and 24 puts bits 8i to 8i+7 in byte i, which is little-endian
        // order.
        b[(size_t) i] = (unsigned char) (magic >> (8 * i));
        b[(size_t) (4 + i)] = (unsigned char) (length >> (8 * i));
    }

    std::memcpy (b.data() + 8, utf8, n);
    return b;
}

// Copies the processor's saved state into a byte vector so that blocks can be compared byte for
// byte.
Bytes saved (VelmoraRurezazaProcessor& p)
{
    juce::MemoryBlock mb;
    p.getStateInformation (mb);
    const auto* d = static_cast<const unsigned char*> (mb.getData());
    return Bytes (d, d + mb.getSize());
}

// Reads the value the processor holds for the id, in the parameter's own units rather than 0 to 1.
float value (VelmoraRurezazaProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

// Collects every parameter's current value in getParameters() order, converted from its normalised
// form into its own range; the dynamic_cast relies on every parameter being a
// RangedAudioParameter.
std::vector<float> allValues (VelmoraRurezazaProcessor& p)
{
    std::vector<float> values;
    for (auto* param : p.getParameters())
        values.push_back (dynamic_cast<juce::RangedAudioParameter*> (param)->convertFrom0to1 (param->getValue()));
    return values;
}

// Same order and conversion as allValues but taken from each default, so the two vectors compare
// element by element.
std::vector<float> defaultValues (VelmoraRurezazaProcessor& p)
{
    std::vector<float> values;
    for (auto* param : p.getParameters())
        values.push_back (
            dynamic_cast<juce::RangedAudioParameter*> (param)->convertFrom0to1 (param->getDefaultValue()));
    return values;
}
} // namespace

// Checks the header and text of a fresh save. The length field counts only the text, so it equals
// the block size minus the 8 header bytes and the final zero.
TEST (State, BlockLayout)
{
    VelmoraRurezazaProcessor p;
    const auto b = saved (p);
    ASSERT_GT (b.size(), 9u);
    // This is the magic JUCE's copyXmlToBinary and getXmlFromBinary use, read little-endian; its
    // four bytes are the ones compared with memcmp below.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (b.data()), 0x21324356u);
    EXPECT_EQ (std::memcmp (b.data(), "VC2!", 4), 0);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (b.data() + 4), (juce::uint32) (b.size() - 9));
    EXPECT_EQ (b.back(), 0);

    // The text starts right after the header and is zero-terminated, so it can be read as a C
    // string.
    const juce::String text (juce::CharPointer_UTF8 ((const char*) b.data() + 8));
    // The declaration and the root are joined by one space; the whole document is a single line.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <STATE"));
    EXPECT_FALSE (text.containsChar ('\n'));

    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    int params = 0;
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
    {
        EXPECT_TRUE (child->hasAttribute ("id"));
        EXPECT_TRUE (child->hasAttribute ("value"));
        ++params;
    }
    EXPECT_EQ (params, 158);
}

// A fresh save restores to exactly the defaults, and a save with several changed values restores
// every value into another instance.
TEST (State, RoundTripBetweenInstances)
{
    VelmoraRurezazaProcessor fresh, other;
    const auto freshBlock = saved (fresh);
    other.setStateInformation (freshBlock.data(), (int) freshBlock.size());
    EXPECT_EQ (allValues (other), defaultValues (other));

    VelmoraRurezazaProcessor a, b;
    setParam (a, "band3Gain", 6.0f);
    setParam (a, "processing", 2.0f);
    setParam (a, "ceiling", -2.5f);
    setParam (a, "band12Frequency", 1234.5f);
    setParam (a, "bypass", 1.0f);
    const auto ab = saved (a);
    b.setStateInformation (ab.data(), (int) ab.size());
    EXPECT_EQ (allValues (b), allValues (a));
    EXPECT_FLOAT_EQ (value (b, "band3Gain"), 6.0f);
    EXPECT_FLOAT_EQ (value (b, "processing"), 2.0f);
}

// A state saved before the bands had placements and side-chains holds neither: it loads as
// it did then, every band Global and on its own signal, whatever the instance had.
TEST (State, AStateFromBeforePlacementsAndKeysLoadsWithTheirDefaults)
{
    VelmoraRurezazaProcessor before, after;
    setParam (before, "band3Gain", 6.0f);
    setParam (before, "processing", 1.0f);
    setParam (before, "band7Enabled", 1.0f);

    juce::MemoryBlock block;
    before.getStateInformation (block);
    // The save block has JUCE's binary XML layout, so getXmlFromBinary and copyXmlToBinary can
    // unwrap, edit and rewrap the document.
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);

    // Walks the children from last to first so that removing one does not shift the indices still
    // to be visited.
    for (int i = xml->getNumChildElements(); --i >= 0;)
        if (xml->getChildElement (i)->getStringAttribute ("id").endsWith ("Placement") ||
            xml->getChildElement (i)->getStringAttribute ("id").endsWith ("Sidechain"))
            xml->removeChildElement (xml->getChildElement (i), true);

    // Of the 158 saved parameters, 134 remain, so 24 placement and side-chain entries were
    // removed.
    ASSERT_EQ (xml->getNumChildElements(), 134);
    juce::AudioProcessor::copyXmlToBinary (*xml, block);

    // Non-default values that the old document must displace when it is restored.
    setParam (after, "band3Placement", 4.0f);
    setParam (after, "band12Placement", 2.0f);
    setParam (after, "band5Sidechain", 1.0f);
    after.setStateInformation (block.getData(), (int) block.getSize());
    // before never touched placements or side-chains, so its values there are the defaults the
    // restore must produce.
    EXPECT_EQ (allValues (after), allValues (before));
    EXPECT_EQ (value (after, "band3Placement"), 0.0f);
    EXPECT_EQ (value (after, "band5Sidechain"), 0.0f);
}

// Save, restore into a fresh instance, save again: the same block. A saved value that a
// parameter cannot hold exactly (the nearest it reaches through its normalised range is one
// step away) must not survive in the saved block once restored, or the block would change
// on its next trip through a host.
TEST (State, SaveRestoreSaveGivesTheSameBlock)
{
    // A fixed seed, so every run picks the same values.
    std::mt19937 random (3);

    for (int round = 0; round < 40; ++round)
    {
        SCOPED_TRACE (round);
        VelmoraRurezazaProcessor a;

        for (auto* param : a.getParameters())
        {
            // A pick of 0 sets the parameter to 0 and a pick of 1 sets it to 1; picks 2 and 3 set
            // a random fraction in steps of 1e-5, which covers both range ends and off-grid
            // values.
            const auto pick = random() % 4;
            param->setValueNotifyingHost (pick == 0 ? 0.0f : (pick == 1 ? 1.0f : (float) (random() % 100001) / 1.0e5f));
        }

        if (round % 2 == 1)
        {
            // The same document restored twice: the second restore leaves the parameter
            // where the first put it, with the document's text still in the tree.
            const auto doc = block ("<STATE><PARAM id=\"band3Frequency\" value=\"589.2615966796875\"/></STATE>");
            a.setStateInformation (doc.data(), (int) doc.size());
            // Moving the parameter between the two restores makes the second restore actually
            // change it back.
            setParam (a, "band3Frequency", 1000.0f);
            a.setStateInformation (doc.data(), (int) doc.size());
        }

        const auto first = saved (a);
        VelmoraRurezazaProcessor b;
        b.setStateInformation (first.data(), (int) first.size());
        const auto second = saved (b);
        // Only the text after the 8-byte header is compared, as strings so that a failure prints
        // both documents; ASSERT ends the test at the first differing round.
        ASSERT_EQ (std::string (second.begin() + 8, second.end()), std::string (first.begin() + 8, first.end()));
        EXPECT_EQ (allValues (b), allValues (a));
    }
}

// Each document names at most a few ids. Beforehand, tight, tone, band1Gain and band1Frequency are
// moved off the values the cases expect, so every case shows whether a value was read, clamped,
// snapped or reset; absent ids are reset too, so tight goes from 80 back to 35.
TEST (State, PartialAndOddDocuments)
{
    struct Case
    {
        const char* name;
        const char* xml;
        const char* id;
        float expect;
    };

    const Case cases[] = {
        { "only band3Gain: it is set", R"(<STATE><PARAM id="band3Gain" value="6"/></STATE>)", "band3Gain", 6.0f },
        { "only band3Gain: others default", R"(<STATE><PARAM id="band3Gain" value="6"/></STATE>)", "tight", 35.0f },
        { "lower-case root accepted", R"(<state><PARAM id="band3Gain" value="-4"/></state>)", "band3Gain", -4.0f },
        { "ceiling clamps", R"(<STATE><PARAM id="ceiling" value="0"/></STATE>)", "ceiling", -0.1f },
        { "frequency clamps low", R"(<STATE><PARAM id="band2Frequency" value="1"/></STATE>)", "band2Frequency", 10.0f },
        { "value snaps to interval", R"(<STATE><PARAM id="input" value="1.234567"/></STATE>)", "input", 1.23f },
        { "missing value attribute", R"(<STATE><PARAM id="tone"/></STATE>)", "tone", 0.0f },
        { "non-numeric value", R"(<STATE><PARAM id="band1Gain" value="loud"/></STATE>)", "band1Gain", 0.0f },
        { "NaN value takes default", R"(<STATE><PARAM id="band1Frequency" value="nan"/></STATE>)", "band1Frequency",
          30.0f },
        { "unknown ids ignored",
          R"(<STATE><PARAM id="band13Gain" value="6"/><PARAM id="drive" value="50" extra="1"/></STATE>)", "drive",
          50.0f },
    };

    // In these cases, ceiling 0 lies above its range and clamps to -0.1, input 1.234567 snaps to a
    // 0.01 step at 1.23, and band1Frequency given as nan goes to 30 rather than keeping 500.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VelmoraRurezazaProcessor p;
        // Values set away from what the cases expect, so that no case can pass by leaving its
        // parameter untouched.
        setParam (p, "tight", 80.0f);
        setParam (p, "tone", 40.0f);
        setParam (p, "band1Gain", 3.0f);
        setParam (p, "band1Frequency", 500.0f);
        const auto b = block (c.xml);
        p.setStateInformation (b.data(), (int) b.size());
        // A 1e-4 tolerance, since values come back through float normalisation.
        EXPECT_NEAR (value (p, c.id), c.expect, 1e-4f);
        // Whatever a case does, no NaN may reach band1Frequency.
        EXPECT_TRUE (std::isfinite (value (p, "band1Frequency")));
    }
}

// Every block here must be refused as a whole, leaving the processor exactly as it was before the
// call.
TEST (State, MalformedBlocksChangeNothing)
{
    const juce::String valid =
        R"(<?xml version="1.0" encoding="UTF-8"?> <STATE><PARAM id="band3Gain" value="6"/></STATE>)";
    const auto good = block (valid);

    // Cuts the good block to its first n bytes, keeping the header's original length field.
    auto truncatedTo = [&] (size_t n) { return Bytes (good.begin(), good.begin() + (long) n); };
    // Same text and length, with a different magic.
    auto withMagic = [&] (juce::uint32 m) { return block (valid, -1, m); };

    struct Case
    {
        const char* name;
        Bytes data;
    };
    // With length 40, only the 38-character declaration, the space and the root's opening '<' are
    // within the claimed text.
    const Case cases[] = {
        { "empty", {} },
        { "eight bytes", truncatedTo (8) },
        { "header only plus zero", truncatedTo (9) },
        { "wrong magic", withMagic (0x21324357) },
        { "magic byte-swapped", withMagic (0x56433221) },
        { "zero length", block (valid, 0) },
        { "truncated xml", truncatedTo (good.size() / 2) },
        { "length shorter than xml", block (valid, 40) },
        { "not xml", block ("this is not xml at all") },
        { "wrong root tag", block (R"(<PRESET><PARAM id="band3Gain" value="6"/></PRESET>)") },
        { "unclosed root", block (R"(<STATE><PARAM id="band3Gain" value="6"/>)") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VelmoraRurezazaProcessor p;
        setParam (p, "band3Gain", -5.0f);
        const auto before = allValues (p);
        // Passes nullptr for the empty case rather than the data pointer of an empty vector.
        p.setStateInformation (c.data.empty() ? nullptr : c.data.data(), (int) c.data.size());

        EXPECT_EQ (allValues (p), before);
    }
}

TEST (State, HostileBytesAreSurvived)
{
    // A huge length field is cut to the data supplied; a multi-byte UTF-8 lead at
    // the very end of the data must not be decoded past it.
    Bytes b = block (R"(<STATE><PARAM id="band3Gain" value="6"/></STATE>)", 0xffffffffu);
    b.pop_back(); // no terminating zero
    VelmoraRurezazaProcessor p;
    p.setStateInformation (b.data(), (int) b.size());
    // The text still reaches to the block's end, so band3Gain is read.
    EXPECT_FLOAT_EQ (value (p, "band3Gain"), 6.0f);

    Bytes bad = block ("<STATE>", 0xffffffffu);
    bad.back() = 0xf0; // lead byte of a four-byte sequence, with nothing after it
    VelmoraRurezazaProcessor q;
    q.setStateInformation (bad.data(), (int) bad.size());
    // Refused: band3Gain keeps the 0 that a fresh processor holds.
    EXPECT_FLOAT_EQ (value (q, "band3Gain"), 0.0f);

    // A fixed seed; each trial overwrites six random bytes of a valid block, the header included.
    juce::Random rng (42);
    for (int trial = 0; trial < 300; ++trial)
    {
        Bytes noise = block (R"(<STATE><PARAM id="band3Gain" value="6"/></STATE>)");
        for (int k = 0; k < 6; ++k)
            noise[(size_t) rng.nextInt ((int) noise.size())] = (unsigned char) rng.nextInt (256);
        VelmoraRurezazaProcessor r;
        r.setStateInformation (noise.data(), (int) noise.size());
        // Whether the block is accepted or refused, no parameter may end up NaN or infinite.
        for (auto v : allValues (r))
            ASSERT_TRUE (std::isfinite (v));
    }
}

namespace
{
// Builds STATE with the given number of PARAM elements nested one inside another, for depth tests.
std::string nested (int levels)
{
    std::string s = "<STATE>";
    for (int i = 0; i < levels; ++i)
        s += "<PARAM>";
    for (int i = 0; i < levels; ++i)
        s += "</PARAM>";
    return s + "</STATE>";
}

// The saved text, read back as elements.
StrictXml::Element savedDocument (VelmoraRurezazaProcessor& p)
{
    const auto b = saved (p);
    // The text lies between the header and the trailing zero, which is the block size minus 9
    // bytes; it is read with the plugin's own limits.
    const auto r = StrictXml::parse ((const char*) b.data() + 8, b.size() - 9, PluginState::textLimits());
    EXPECT_TRUE (r.ok) << r.error;
    return r.root;
}
} // namespace

// Each document must be refused without throwing and must leave every value as it was.
TEST (State, HostileDocumentsChangeNothing)
{
    // Each of these once hung, crashed or ran out of memory in the XML reader.
    struct Case
    {
        const char* name;
        std::string xml;
    };

    const Case cases[] = {
        { "processing instruction then text", "<STATE><?pi x?>text</STATE>" },
        { "base64 attribute with a negative size", R"(<STATE><X base64:v="-1.A"/></STATE>)" },
        { "base64 attribute with a huge size", R"(<STATE><X base64:v="2000000000.A"/></STATE>)" },
        { "recursive entity", R"(<!DOCTYPE STATE [<!ENTITY Xa "&Xa;"><!ENTITY a "&Xa;">]><STATE>&a;</STATE>)" },
        { "external entity", R"(<!DOCTYPE STATE [<!ENTITY z SYSTEM "/dev/zero">]><STATE>&z;</STATE>)" },
        { "30000 nested elements", nested (30000) },
        { "5000 nested elements", nested (5000) },
        { "a child below PARAM", R"(<STATE><PARAM id="drive" value="50"><X/></PARAM></STATE>)" },
        { "character reference cut at the end", R"(<STATE><PARAM id="drive" value="50"/></STATE>&#x)" },
        { "too many elements", "<STATE>" +
                                   []
                                   {
                                       std::string s;
                                       for (int i = 0; i < 2000; ++i)
                                           s += R"(<PARAM id="drive" value="50"/>)";
                                       return s;
                                   }() +
                                   "</STATE>" },
    };

    // The cases include 2000 PARAM children, far more than the 158 parameters a save holds.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VelmoraRurezazaProcessor p;
        setParam (p, "drive", 30.0f);
        const auto before = allValues (p);
        const auto b = block (juce::String::fromUTF8 (c.xml.data(), (int) c.xml.size()));
        EXPECT_NO_THROW (p.setStateInformation (b.data(), (int) b.size()));
        EXPECT_EQ (allValues (p), before);
    }
}

// Each case restores drive over a processor where it was 80, then checks that the restored state
// survives another save and restore. A value read only in part, empty, infinite or beyond a double
// resets drive to its default 10, while 1e300 is finite and clamps to 100; whitespace around a
// value and a character reference inside one are accepted.
TEST (State, TakesOnlyWhatItUnderstands)
{
    struct Case
    {
        const char* name;
        const char* xml;
        float drive;
    };

    // drive defaults to 10.
    const Case cases[] = {
        { "value written twice: the first counts", R"(<STATE><PARAM id="drive" value="20" value="70"/></STATE>)",
          20.0f },
        { "PARAM repeated: the first counts",
          R"(<STATE><PARAM id="drive" value="20"/><PARAM id="drive" value="70"/></STATE>)", 20.0f },
        { "empty value", R"(<STATE><PARAM id="drive" value=""/></STATE>)", 10.0f },
        { "value with a unit", R"(<STATE><PARAM id="drive" value="50%"/></STATE>)", 10.0f },
        { "infinite value", R"(<STATE><PARAM id="drive" value="inf"/></STATE>)", 10.0f },
        { "value beyond double", R"(<STATE><PARAM id="drive" value="1e999"/></STATE>)", 10.0f },
        { "value beyond float clamps", R"(<STATE><PARAM id="drive" value="1e300"/></STATE>)", 100.0f },
        { "white space around a value", R"(<STATE><PARAM id="drive" value=" 40 "/></STATE>)", 40.0f },
        { "references in a value", R"(<STATE><PARAM id="drive" value="&#52;5"/></STATE>)", 45.0f },
        { "id in another case is unknown", R"(<STATE><PARAM id="Drive" value="40"/></STATE>)", 10.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VelmoraRurezazaProcessor p;
        setParam (p, "drive", 80.0f);
        const auto b = block (c.xml);
        p.setStateInformation (b.data(), (int) b.size());
        EXPECT_NEAR (value (p, "drive"), c.drive, 1e-4f);

        // Saving and restoring keeps what was restored.
        VelmoraRurezazaProcessor q;
        const auto again = saved (p);
        q.setStateInformation (again.data(), (int) again.size());
        EXPECT_EQ (allValues (q), allValues (p));
    }
}

// The document has a lower-case root with an attribute, an unknown element, an unknown id, text
// inside a PARAM, an extra attribute and a PARAM without an id. Only drive is taken, and the save
// that follows holds just a bare STATE with one PARAM per parameter.
TEST (State, UnknownContentIsNotSavedAgain)
{
    VelmoraRurezazaProcessor p;
    const auto b = block (R"(<state version="9"><PRESET name="x"/><PARAM id="band13Gain" value="6"/>)"
                          R"(<PARAM id="drive" value="50" extra="1">text</PARAM><PARAM value="3"/></state>)");
    p.setStateInformation (b.data(), (int) b.size());
    EXPECT_FLOAT_EQ (value (p, "drive"), 50.0f);

    const auto root = savedDocument (p);
    EXPECT_EQ (root.name, "STATE");
    EXPECT_TRUE (root.attributes.empty());
    EXPECT_EQ (root.children.size(), p.getParameters().size());

    for (const auto& child : root.children)
    {
        EXPECT_EQ (child.name, "PARAM");
        ASSERT_EQ (child.attributes.size(), 2u);
        ASSERT_NE (child.attribute ("id"), nullptr);
        // Each saved id names a parameter the apvts knows.
        EXPECT_NE (p.apvts.getParameter (child.attribute ("id")->c_str()), nullptr);
        EXPECT_NE (child.attribute ("value"), nullptr);
    }
}

TEST (State, SavingARestoredSaveChangesNothing)
{
    // A save restored into a fresh processor saves to the same bytes: from a processor
    // that was never restored (an unacceptable block leaves it so), from the defaults,
    // and from values that are not on a parameter's grid, restored once or again into
    // a processor that already holds them.
    VelmoraRurezazaProcessor fresh;
    const auto offGrid =
        block (R"(<STATE><PARAM id="band2Frequency" value="1234.5678"/><PARAM id="band4Q" value="1.5"/>)"
               R"(<PARAM id="band5Q" value="3.3333"/><PARAM id="band7Attack" value="17.77"/>)"
               R"(<PARAM id="band9Release" value="1234.5"/></STATE>)");

    // Three inputs: an empty block, which is refused and so leaves a processor that was never
    // restored; a default save; and off-grid values.
    for (const auto& input : { Bytes {}, saved (fresh), offGrid })
    {
        for (int restores = 1; restores <= 2; ++restores)
        {
            VelmoraRurezazaProcessor first, second;
            // Restoring the same input a second time must save the same bytes as restoring it
            // once.
            for (int i = 0; i < restores; ++i)
                first.setStateInformation (input.data(), (int) input.size());
            const auto once = saved (first);
            second.setStateInformation (once.data(), (int) once.size());
            // Unlike the earlier byte check, this compares the whole block, header included.
            EXPECT_EQ (saved (second), once);
        }
    }
}

// Base64 text as hosts and the application keep a block: JUCE's decoder trusts the size the
// text states, so only a well-formed encoding of a block of acceptable size is decoded.
TEST (State, Base64TextIsCheckedBeforeDecoding)
{
    VelmoraRurezazaProcessor processor;
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    // JUCE's toBase64Encoding writes the byte count, a dot, then the encoded digits; digits keeps
    // only what follows the dot.
    const auto good = block.toBase64Encoding().toStdString();
    const auto digits = good.substr (good.find ('.') + 1);

    struct Case
    {
        const char* name;
        std::string text;
        bool accepted;
    };
    // The 70000-byte case gives (70000 × 8 + 5) / 6 = 93334 characters, enough digits for its
    // stated size, so only that size makes it unacceptable.
    const Case cases[] = {
        { "as saved", good, true },
        { "with the zero byte a host stores", good + std::string (1, '\0'), true },
        { "negative size", "-5." + digits, false },
        { "twenty-digit size", "99999999999999999999." + digits, false },
        { "size larger than a state can be", "70000." + std::string ((70000 * 8 + 5) / 6, 'A'), false },
        { "size larger than the text", "99999." + digits, false },
        { "one character short", good.substr (0, good.size() - 1), false },
        { "character outside the alphabet", good.substr (0, good.size() - 1) + "=", false },
        { "no size", "." + digits, false },
        { "no dot", digits, false },
        { "empty", "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryBlock decoded;
        // base64Problem returns null just for acceptable text, and decodeBase64 must agree; a
        // refused text leaves decoded empty.
        EXPECT_EQ (PluginState::base64Problem (c.text) == nullptr, c.accepted);
        EXPECT_EQ (PluginState::decodeBase64 (c.text, decoded), c.accepted);

        if (c.accepted)
            EXPECT_EQ (decoded, block);
        else
            EXPECT_EQ (decoded.getSize(), 0u);
    }
}
