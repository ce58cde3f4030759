#pragma once

#include "lv2/Lv2Ports.h"

#include <string>
#include <vector>

// The bundle's data, written from the port table: manifest.ttl, dsp.ttl and ui.ttl.
namespace Lv2Turtle
{
struct Plugin
{
    std::string uri, name, description, maintainer, homepage, version;
    std::string binary; // the library's file name inside the bundle
    bool hasEditor = true;
};

std::string manifest (const Plugin& plugin);
std::string dsp (const Plugin& plugin, const std::vector<Lv2Ports::Port>& ports);
std::string ui (const Plugin& plugin);

// The URI of the plug-in's editor.
std::string uiUri (const std::string& pluginUri);

// A Turtle string literal, and the shortest decimal that reads back as the same float.
std::string quoted (const std::string& text);
std::string number (float value);
} // namespace Lv2Turtle
