// Rewrites the data files of the built LV2 bundle after JUCE's generator has written them,
// taking the truth about every parameter from the processor's own parameter layout:
//
//  - dsp.ttl: each parameter is described again from the layout. Floats keep their
//    plain range and default and gain their unit (dB, Hz, ms, %) and, when their skew
//    crowds the low end, a logarithmic hint. Choices are integers whose scale points
//    carry the plain index the plug-in expects; on/off parameters are booleans. The
//    plug-in is also declared a doap:Project, and an empty maintainer address is dropped.
//  - manifest.ttl: presets without a name are dropped (the plug-in's single program
//    has none, and selecting it changes nothing).
//  - ui.ttl: ui:noUserResize is a feature, not extension data, and opts:interface is
//    extension data, not a feature; both stray entries are removed.
//
// Everything else the generator wrote (features, ports, designations, groups) is kept
// as written. The rewrite is idempotent: running it twice gives the same files.
//
//     zadidaro_lv2_data <bundle directory>

#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// One top-level Turtle statement (a prefix declaration or a subject with its
// properties), with the text that separates it from the previous one.
struct Statement
{
    std::string leading; // whitespace and comments before the statement
    std::string text;    // from the first character up to and including the final '.'

    std::string subject() const
    {
        const auto end = text.find_first_of (" \t\r\n");
        return text.substr (0, end);
    }
};

// Walks Turtle text one character at a time, keeping track of strings, IRIs and brackets.
struct TurtleScanner
{
    int depth = 0;
    bool inString = false, inIri = false;

    // Takes in the character at `pos` (inside a string, a backslash takes the next one
    // with it and moves `pos` on) and says whether it stands outside strings, IRIs and
    // brackets, and is not one of their delimiters.
    bool atTopLevel (const std::string& text, size_t& pos)
    {
        const char c = text[pos];

        if (inString)
        {
            if (c == '\\')
                ++pos;
            else if (c == '"')
                inString = false;

            return false;
        }

        if (inIri)
        {
            inIri = c != '>';
            return false;
        }

        if (c == '"')
            inString = true;
        else if (c == '<')
            inIri = true;
        else if (c == '[' || c == '(')
            ++depth;
        else if (c == ']' || c == ')')
            --depth;
        else
            return depth == 0;

        return false;
    }
};

// Splits Turtle text into top-level statements. A statement ends at a '.' that is
// outside strings, IRIs and brackets and is followed by whitespace or the end.
std::vector<Statement> splitStatements (const std::string& ttl)
{
    std::vector<Statement> result;
    size_t pos = 0;

    while (pos < ttl.size())
    {
        Statement s;
        const auto start = pos;

        while (pos < ttl.size())
        {
            if (ttl[pos] == '#')
                pos = std::min (ttl.find ('\n', pos), ttl.size());
            else if (std::isspace ((unsigned char) ttl[pos]))
                ++pos;
            else
                break;
        }

        s.leading = ttl.substr (start, pos - start);

        if (pos == ttl.size())
        {
            if (!s.leading.empty())
                result.push_back (s);
            break;
        }

        const auto first = pos;
        TurtleScanner scanner;
        bool ended = false;

        for (; pos < ttl.size(); ++pos)
        {
            if (scanner.atTopLevel (ttl, pos) && ttl[pos] == '.' &&
                (pos + 1 == ttl.size() || std::isspace ((unsigned char) ttl[pos + 1])))
            {
                ++pos;
                ended = true;
                break;
            }
        }

        if (!ended)
            throw Failure ("unterminated statement at offset " + std::to_string (first));

        s.text = ttl.substr (first, pos - first);
        result.push_back (s);
    }

    return result;
}

std::string join (const std::vector<Statement>& statements)
{
    std::string out;

    for (const auto& s : statements)
        out += s.leading + s.text;

    if (out.empty() || out.back() != '\n')
        out += '\n';

    return out;
}

std::string readFile (const juce::File& f)
{
    if (!f.existsAsFile())
        throw Failure ("missing " + f.getFullPathName().toStdString());

    return f.loadFileAsString().toStdString();
}

void writeFile (const juce::File& f, const std::string& text)
{
    if (!f.replaceWithText (text, false, false, "\n"))
        throw Failure ("cannot write " + f.getFullPathName().toStdString());
}

std::string quoted (const juce::String& s)
{
    std::string out = "\"";

    for (const char c : s.toStdString())
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }

    return out + "\"";
}

// The shortest plain decimal text that reads back as the same float.
std::string number (float value)
{
    char buffer[64];

    for (int digits = 0; digits <= 12; ++digits)
    {
        std::snprintf (buffer, sizeof (buffer), "%.*f", digits, (double) value);

        if (std::strtof (buffer, nullptr) == value)
            return digits == 0 ? std::string (buffer) + ".0" : std::string (buffer);
    }

    std::snprintf (buffer, sizeof (buffer), "%.9g", (double) value);
    return buffer;
}

const char* unitFor (const juce::String& label)
{
    if (label == "dB")
        return "units:db";
    if (label == "Hz")
        return "units:hz";
    if (label == "ms")
        return "units:ms";
    if (label == "%")
        return "units:pc";
    return nullptr;
}

// The prefixes the rewritten descriptions use, with the IRIs they must name.
const std::map<std::string, std::string> requiredPrefixes {
    { "atom", "http://lv2plug.in/ns/ext/atom#" },
    { "doap", "http://usefulinc.com/ns/doap#" },
    { "lv2", "http://lv2plug.in/ns/lv2core#" },
    { "pprop", "http://lv2plug.in/ns/ext/port-props#" },
    { "rdf", "http://www.w3.org/1999/02/22-rdf-syntax-ns#" },
    { "rdfs", "http://www.w3.org/2000/01/rdf-schema#" },
    { "units", "http://lv2plug.in/ns/extensions/units#" },
};

// Makes sure every prefix in `needed` is declared with the IRI it must have: adds the
// missing ones after the last declaration and fails on a clash.
void ensurePrefixes (std::vector<Statement>& statements, const std::map<std::string, std::string>& needed)
{
    std::map<std::string, std::string> declared;
    size_t lastPrefix = 0;

    for (size_t i = 0; i < statements.size(); ++i)
    {
        const auto& text = statements[i].text;

        if (text.rfind ("@prefix", 0) != 0)
            continue;

        const auto colon = text.find (':');
        const auto open = text.find ('<', colon);
        const auto close = text.find ('>', open);
        const auto name = juce::String (text.substr (7, colon - 7)).trim().toStdString();
        declared[name] = text.substr (open + 1, close - open - 1);
        lastPrefix = i + 1;
    }

    for (const auto& [name, iri] : needed)
    {
        const auto it = declared.find (name);

        if (it == declared.end())
            statements.insert (statements.begin() + (long) lastPrefix++,
                               { "\n", "@prefix " + name + ": <" + iri + "> ." });
        else if (it->second != iri)
            throw Failure ("prefix " + name + ": names <" + it->second + ">, expected <" + iri + ">");
    }
}

// Offsets of `wanted` in `text` that stand outside strings, IRIs and brackets.
std::vector<size_t> topLevel (const std::string& text, char wanted)
{
    std::vector<size_t> found;
    TurtleScanner scanner;

    for (size_t pos = 0; pos < text.size(); ++pos)
        if (scanner.atTopLevel (text, pos) && text[pos] == wanted)
            found.push_back (pos);

    return found;
}

// The predicate-object entries of a generated parameter description that this tool
// does not write itself, kept as the generator wrote them (a group, a comment, ...).
std::vector<std::string> entriesToKeep (const std::string& statement)
{
    static const char* const written[] = { "rdfs:label",  "rdfs:range",       "lv2:default",    "lv2:minimum",
                                           "lv2:maximum", "lv2:portProperty", "lv2:scalePoint", "units:unit" };

    const auto bodyStart = statement.find_first_of (" \t\r\n");
    const auto body = statement.substr (bodyStart, statement.size() - 1 - bodyStart); // without the final '.'
    std::vector<std::string> kept;
    size_t from = 0;

    auto ends = topLevel (body, ';');
    ends.push_back (body.size());

    for (const auto end : ends)
    {
        const auto entry = juce::String (body.substr (from, end - from)).trim().toStdString();
        from = end + 1;

        const auto predicate = entry.substr (0, entry.find_first_of (" \t\r\n"));
        const bool isWritten =
            std::any_of (std::begin (written), std::end (written), [&] (const char* w) { return predicate == w; });

        if (!entry.empty() && !isWritten && entry != "a lv2:Parameter")
            kept.push_back (entry);
    }

    return kept;
}

std::string describe (const juce::RangedAudioParameter& p, const std::vector<std::string>& alsoKeep)
{
    const auto id = p.getParameterID();

    if (!id.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"))
        throw Failure ("parameter ID " + id.toStdString() + " cannot be written as a plain name");

    std::vector<std::string> entries { "a lv2:Parameter", "rdfs:label " + quoted (p.getName (1024)) };

    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&p))
    {
        entries.push_back ("rdfs:range atom:Int");
        entries.push_back ("lv2:default " + std::to_string (choice->getIndex()));
        entries.push_back ("lv2:minimum 0");
        entries.push_back ("lv2:maximum " + std::to_string (choice->choices.size() - 1));

        std::string points = "lv2:scalePoint";

        for (int i = 0; i < choice->choices.size(); ++i)
            points += std::string (i == 0 ? " " : " , ") + "[\n\t\trdfs:label " + quoted (choice->choices[i]) +
                      " ;\n\t\trdf:value " + std::to_string (i) + " ;\n\t]";

        entries.push_back (points);
    }
    else if (auto* toggle = dynamic_cast<const juce::AudioParameterBool*> (&p))
    {
        entries.push_back ("rdfs:range atom:Bool");
        entries.push_back (std::string ("lv2:default ") + (toggle->get() ? "1" : "0"));
        entries.push_back ("lv2:minimum 0");
        entries.push_back ("lv2:maximum 1");
    }
    else if (auto* real = dynamic_cast<const juce::AudioParameterFloat*> (&p))
    {
        const auto& range = real->getNormalisableRange();
        entries.push_back ("rdfs:range atom:Float");
        entries.push_back ("lv2:default " + number (real->get()));
        entries.push_back ("lv2:minimum " + number (range.start));
        entries.push_back ("lv2:maximum " + number (range.end));

        if (const auto* unit = unitFor (Params::unitOf (*real)))
            entries.push_back (std::string ("units:unit ") + unit);

        // A skew below one gives the low end most of the travel; a linear host slider
        // would squeeze, say, 10 Hz to 1 kHz into its first few percent.
        if (range.skew < 1.0f && range.start > 0.0f)
            entries.push_back ("lv2:portProperty pprop:logarithmic");
    }
    else
    {
        throw Failure ("parameter " + id.toStdString() + " has a type this tool does not describe");
    }

    entries.insert (entries.end(), alsoKeep.begin(), alsoKeep.end());

    std::string out = "plug:" + id.toStdString();

    for (size_t i = 0; i < entries.size(); ++i)
        out += (i == 0 ? "\n\t" : " ;\n\t") + entries[i];

    return out + " .";
}

void rewriteDsp (const juce::File& file, juce::AudioProcessor& processor, const std::string& pluginUri)
{
    auto statements = splitStatements (readFile (file));

    std::map<std::string, const juce::RangedAudioParameter*> byIri;

    for (auto* p : processor.getParameters())
    {
        // The host's bypass is the plug-in's lv2:enabled port, not a parameter.
        if (p == processor.getBypassParameter())
            continue;

        auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (p);

        if (ranged == nullptr)
            throw Failure ("a parameter without a range cannot be described");

        byIri["plug:" + ranged->getParameterID().toStdString()] = ranged;
    }

    std::map<std::string, int> described;

    for (auto& s : statements)
    {
        const auto it = byIri.find (s.subject());

        if (it != byIri.end())
        {
            s.text = describe (*it->second, entriesToKeep (s.text));
            ++described[it->first];
        }
    }

    for (const auto& [iri, param] : byIri)
        if (described[iri] != 1)
            throw Failure ("dsp.ttl describes " + iri + " " + std::to_string (described[iri]) + " times");

    // The generator writes `foaf:mbox <>` when no address is set: an empty IRI would
    // resolve to the file itself.
    const std::string noAddress = "foaf:mbox <> ;";
    const std::string project = "<" + pluginUri + ">\n\ta doap:Project .";
    bool declaredProject = false;

    for (auto& s : statements)
    {
        for (auto at = s.text.find (noAddress); at != std::string::npos; at = s.text.find (noAddress))
        {
            const auto lineStart = s.text.rfind ('\n', at);
            s.text.erase (lineStart, at + noAddress.size() - lineStart);
        }

        declaredProject = declaredProject || s.text == project;
    }

    // The maintainer and release belong to a doap:Project.
    if (!declaredProject)
        statements.push_back ({ "\n", project });

    auto prefixes = requiredPrefixes;
    prefixes["plug"] = pluginUri + ":";
    ensurePrefixes (statements, prefixes);
    writeFile (file, join (statements));
}

std::string literalOf (const std::string& text, const std::string& predicate)
{
    const auto at = text.find (predicate);

    if (at == std::string::npos)
        return {};

    const auto open = text.find ('"', at);
    const auto close = text.find ('"', open + 1);
    return text.substr (open + 1, close - open - 1);
}

void rewriteManifest (const juce::File& file)
{
    auto statements = splitStatements (readFile (file));
    std::vector<Statement> kept;

    for (const auto& s : statements)
    {
        const bool isPreset = s.text.find ("a pset:Preset") != std::string::npos;

        if (isPreset && juce::String (literalOf (s.text, "rdfs:label")).trim().isEmpty())
            continue;

        kept.push_back (s);
    }

    writeFile (file, join (kept));
}

// Removes `object` from the comma-separated objects of `predicate` in a statement.
void removeObject (std::string& text, const std::string& predicate, const std::string& object)
{
    const auto at = text.find (predicate);

    if (at == std::string::npos)
        return;

    const auto begin = at + predicate.size();
    auto end = begin;

    for (bool inIri = false; end < text.size(); ++end)
    {
        if (inIri)
            inIri = text[end] != '>';
        else if (text[end] == '<')
            inIri = true;
        else if (text[end] == ';' || text[end] == '.')
            break;
    }
    auto objects = juce::StringArray::fromTokens (juce::String (text.substr (begin, end - begin)), ",", "");
    objects.trim();
    objects.removeString (object);
    objects.removeEmptyStrings();

    if (objects.isEmpty())
    {
        text.erase (at, end + 1 - at);
        return;
    }

    text.replace (begin, end - begin, "\n\t\t" + objects.joinIntoString (" ,\n\t\t").toStdString() + " ");
}

void rewriteUi (const juce::File& file)
{
    if (!file.existsAsFile())
        return; // no editor, no UI description

    auto statements = splitStatements (readFile (file));

    for (auto& s : statements)
    {
        removeObject (s.text, "lv2:extensionData", "ui:noUserResize");
        removeObject (s.text, "lv2:optionalFeature", "opts:interface");
    }

    writeFile (file, join (statements));
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: zadidaro_lv2_data <bundle directory>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    try
    {
        VelmoraRurezazaProcessor processor;
        rewriteDsp (bundle.getChildFile ("dsp.ttl"), processor, ZADIDARO_LV2_URI);
        rewriteManifest (bundle.getChildFile ("manifest.ttl"));
        rewriteUi (bundle.getChildFile ("ui.ttl"));
    }
    catch (const Failure& e)
    {
        std::cerr << "zadidaro_lv2_data: " << e.what() << "\n";
        return 1;
    }

    return 0;
}
