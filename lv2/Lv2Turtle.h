#pragma once

#include "lv2/Lv2Ports.h"

#include <string>
#include <vector>

// The bundle's data, written from the port table: manifest.ttl, a data file per plug-in
// (dsp.ttl, key.ttl) and ui.ttl.
namespace Lv2Turtle
{
struct Plugin
{
    std::string uri, name, description, maintainer, homepage, version;
    std::string binary; // the library's file name inside the bundle
    std::string data;   // the file name of the plug-in's data inside the bundle
    std::string editor; // the URI of its editor (see uiUri), or empty for none
};

// The plug-ins in the bundle, and their editors (one entry for an editor they share).
std::string manifest (const std::vector<Plugin>& plugins);
std::string dsp (const Plugin& plugin, const std::vector<Lv2Ports::Port>& ports);
std::string ui (const std::string& editorUri, const std::string& binary);

// The URI of the plug-in's editor.
std::string uiUri (const std::string& pluginUri);

// A Turtle string literal, and the shortest decimal that reads back as the same float.
std::string quoted (const std::string& text);
std::string number (float value);
} // namespace Lv2Turtle
