/*
 * Writes the bundle's Turtle text: the manifest listing plug-ins and their editors, each plug-in's
 * data, and the editor's data. A plug-in's data holds its port groups, project details and one
 * port description per table entry. Each function builds one document in a string stream and
 * returns it. quoted() and number() format literals so that text survives escaping and floats read
 * back exactly. dsp() numbers the ports by their position in the vector it is given, so the vector
 * must be in index order.
 */
#include "lv2/Lv2Turtle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace Lv2Turtle
{
std::string uiUri (const std::string& pluginUri)
{
    // The suffix must match the one Lv2Ui.cpp appends when it builds its descriptor's URI.
    return pluginUri + ":UI";
}

std::string quoted (const std::string& text)
{
    std::string out = "\"";

    // Escapes the double quote, the backslash, newline, carriage return and tab. Every other byte
    // is copied unchanged.
    for (const char c : text)
    {
        switch (c)
        {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }

    return out + "\"";
}

std::string number (float value)
{
    char buffer[64];

    // Tries 1 to 12 decimals and returns the first text that strtof reads back as the same float.
    // For example, 0.5 gives "0.5" and 60 gives "60.0". At least one decimal is always written.
    for (int digits = 1; digits <= 12; ++digits)
    {
        std::snprintf (buffer, sizeof (buffer), "%.*f", digits, (double) value);

        if (std::strtof (buffer, nullptr) == value)
            return buffer;
    }

    // Reached only when twelve decimals cannot reproduce the value, such as a very small
    // magnitude. Nine decimals in exponent form carry ten significant digits, which is enough for
    // a float.
    std::snprintf (buffer, sizeof (buffer), "%.9e", (double) value);
    return buffer;
}

std::string manifest (const std::vector<Plugin>& plugins)
{
    std::ostringstream os;
    os << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
          "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
          "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n";

    for (const auto& plugin : plugins)
        os << "\n<" << plugin.uri << ">\n"
           << "\ta lv2:Plugin ;\n"
           << "\tlv2:binary <" << plugin.binary << "> ;\n"
           << "\trdfs:seeAlso <" << plugin.data << "> .\n";

    // An editor URI shared by several plug-ins is listed once, with the binary of the first
    // plug-in that names it. A plug-in with an empty editor adds nothing here.
    std::vector<std::string> editors;

    for (const auto& plugin : plugins)
    {
        if (plugin.editor.empty() || std::find (editors.begin(), editors.end(), plugin.editor) != editors.end())
            continue;

        editors.push_back (plugin.editor);
        os << "\n<" << plugin.editor << ">\n"
           << "\ta ui:X11UI ;\n"
           << "\tlv2:binary <" << plugin.binary << "> ;\n"
           << "\trdfs:seeAlso <ui.ttl> .\n";
    }

    return os.str();
}

namespace
{
void writePort (std::ostream& os, uint32_t index, const Lv2Ports::Port& port, const std::string& groupUri)
{
    using Lv2Ports::Kind;
    // Only audio outputs and the latency port are outputs. The enabled and free-wheeling ports are
    // control inputs the host sets.
    const bool input = port.kind != Kind::audioOutput && port.kind != Kind::latency;
    const bool audio = port.kind == Kind::audioInput || port.kind == Kind::audioOutput || port.kind == Kind::keyInput;

    os << "[\n\t\ta " << (input ? "lv2:InputPort" : "lv2:OutputPort") << " , "
       << (audio ? "lv2:AudioPort" : "lv2:ControlPort") << " ;\n"
       << "\t\tlv2:index " << index << " ;\n"
       << "\t\tlv2:symbol " << quoted (port.symbol) << " ;\n"
       << "\t\tlv2:name " << quoted (port.name) << " ;\n";

    if (audio)
    {
        const bool key = port.kind == Kind::keyInput;
        // The group URIs match the groups dsp() declares under the plug-in's URI. Key inputs are
        // tested first because they are inputs as well.
        os << "\t\tpg:group <" << groupUri
           << (key     ? "#key_in"
               : input ? "#main_in"
                       : "#main_out")
           << "> ;\n"
           << "\t\tlv2:designation " << (port.channel == 0 ? "pg:left" : "pg:right") << " ;\n";

        // Key ports are marked optional, so a host that routes no side-chain may leave them
        // unconnected.
        if (key)
            os << "\t\tlv2:portProperty lv2:isSideChain , lv2:connectionOptional ;\n";

        os << "\t]";
        return;
    }

    if (port.kind == Kind::enabled)
        os << "\t\tlv2:designation lv2:enabled ;\n";
    else if (port.kind == Kind::freeWheeling)
        os << "\t\tlv2:designation lv2:freeWheeling ;\n";
    else if (port.kind == Kind::latency)
        os << "\t\tlv2:designation lv2:latency ;\n";

    // The latency port is an output, so it is written without a default.
    if (port.kind != Kind::latency)
        os << "\t\tlv2:default " << number (port.defaultValue) << " ;\n";

    os << "\t\tlv2:minimum " << number (port.minimum) << " ;\n"
       << "\t\tlv2:maximum " << number (port.maximum) << " ;\n";

    std::vector<std::string> properties;

    if (port.integer)
        properties.push_back ("lv2:integer");
    if (port.enumeration)
        properties.push_back ("lv2:enumeration");
    if (port.toggled)
        properties.push_back ("lv2:toggled");
    if (port.logarithmic)
        properties.push_back ("pprop:logarithmic");
    if (port.kind == Kind::latency)
        properties.push_back ("lv2:reportsLatency");
    // Every port that is not a parameter port is marked optional to connect and hidden from
    // generic editors.
    if (port.kind != Kind::parameter)
        properties.insert (properties.end(), { "lv2:connectionOptional", "pprop:notOnGUI" });

    if (!properties.empty())
    {
        os << "\t\tlv2:portProperty ";

        for (size_t i = 0; i < properties.size(); ++i)
            os << (i == 0 ? "" : " , ") << properties[i];

        os << " ;\n";
    }

    // A port without a unit gets none, except latency, which is counted in frames.
    if (port.unit != nullptr)
        os << "\t\tunits:unit units:" << port.unit << " ;\n";
    else if (port.kind == Kind::latency)
        os << "\t\tunits:unit units:frame ;\n";

    // Scale points are written as one comma-separated list of blank nodes, and the list is closed
    // below only if it has entries.
    for (size_t i = 0; i < port.scalePoints.size(); ++i)
        os << (i == 0 ? "\t\tlv2:scalePoint [\n" : " , [\n") << "\t\t\trdfs:label "
           << quoted (port.scalePoints[i].label) << " ;\n"
           << "\t\t\trdf:value " << number (port.scalePoints[i].value) << " ;\n\t\t]";

    if (!port.scalePoints.empty())
        os << " ;\n";

    os << "\t]";
}
} // namespace

std::string dsp (const Plugin& plugin, const std::vector<Lv2Ports::Port>& ports)
{
    std::ostringstream os;
    os << "@prefix bufs: <http://lv2plug.in/ns/ext/buf-size#> .\n"
          "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
          "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
          "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
          "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
          "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
          "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
          "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
          "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
          "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
          "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
          "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
          "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

    os << "<" << plugin.uri
       << "#main_in>\n\ta pg:InputGroup , pg:StereoGroup ;\n\tlv2:symbol \"main_in\" ;\n\tlv2:name \"Input\" .\n\n"
       << "<" << plugin.uri << "#main_out>\n\ta pg:OutputGroup , pg:StereoGroup ;\n\tlv2:symbol \"main_out\" ;\n"
       << "\tlv2:name \"Output\" .\n\n";

    // The key group is declared only when the table has key ports. It is made the side-chain of
    // main_in.
    if (std::any_of (ports.begin(), ports.end(), [] (const auto& p) { return p.kind == Lv2Ports::Kind::keyInput; }))
        os << "<" << plugin.uri << "#key_in>\n\ta pg:InputGroup , pg:StereoGroup ;\n\tlv2:symbol \"key_in\" ;\n"
           << "\tlv2:name \"Key\" ;\n\tpg:sideChainOf <" << plugin.uri << "#main_in> .\n\n";

    // The version's last two numbers, as LV2 hosts compare them.
    int major = 0, minor = 0, micro = 0;
    // sscanf leaves any part it cannot parse at 0, so "2.3" gives minor 3 and micro 0. major is
    // read only to get past it.
    std::sscanf (plugin.version.c_str(), "%d.%d.%d", &major, &minor, &micro);

    os << "<" << plugin.uri << ">\n"
       << "\ta lv2:Plugin , lv2:EQPlugin , doap:Project ;\n"
       << "\tdoap:name " << quoted (plugin.name) << " ;\n"
       << "\tdoap:description " << quoted (plugin.description) << " ;\n"
       << "\tdoap:maintainer [\n\t\ta foaf:Person ;\n\t\tfoaf:name " << quoted (plugin.maintainer) << " ;\n"
       << "\t\tfoaf:homepage <" << plugin.homepage << "> ;\n\t] ;\n"
       << "\tdoap:release [\n\t\ta doap:Version ;\n\t\tdoap:revision " << quoted (plugin.version) << " ;\n\t] ;\n"
       << "\tlv2:minorVersion " << minor << " ;\n"
       << "\tlv2:microVersion " << micro << " ;\n"
       << "\tlv2:optionalFeature lv2:hardRTCapable , urid:map , opts:options , bufs:boundedBlockLength ;\n"
       << "\tlv2:extensionData state:interface ;\n"
       << "\topts:supportedOption bufs:maxBlockLength ;\n";

    // ui:ui is written only when the plug-in has an editor. Its URI must equal the one the
    // manifest lists.
    if (!plugin.editor.empty())
        os << "\tui:ui <" << plugin.editor << "> ;\n";

    os << "\tpg:mainInput <" << plugin.uri << "#main_in> ;\n"
       << "\tpg:mainOutput <" << plugin.uri << "#main_out> ;\n"
       << "\tlv2:port ";

    // Each port's lv2:index is its position in the vector, so the ports are comma-separated in
    // that order.
    for (size_t i = 0; i < ports.size(); ++i)
    {
        os << (i == 0 ? "" : " , ");
        writePort (os, (uint32_t) i, ports[i], plugin.uri);
    }

    os << " .\n";
    return os.str();
}

// The editor's own data, which requires instance access, the parent widget and the idle interface,
// and offers resize and touch as optional.
std::string ui (const std::string& editorUri, const std::string& binary)
{
    std::ostringstream os;
    os << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
          "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n\n"
       << "<" << editorUri << ">\n"
       << "\ta ui:X11UI ;\n"
       << "\tlv2:binary <" << binary << "> ;\n"
       << "\tlv2:requiredFeature ui:idleInterface , ui:parent , <http://lv2plug.in/ns/ext/instance-access> ;\n"
       << "\tlv2:optionalFeature ui:resize , ui:touch ;\n"
       << "\tlv2:extensionData ui:idleInterface , ui:resize .\n";
    return os.str();
}
} // namespace Lv2Turtle
