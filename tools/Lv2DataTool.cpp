// Writes the LV2 bundle's data (manifest.ttl, dsp.ttl, ui.ttl) from the parameter table,
// through the same port table the plug-in reads its ports by. Links no processor, editor
// or GUI code.
//
//     zadidaro_lv2_data <bundle directory> <library file name>

#include "lv2/Lv2Ports.h"
#include "lv2/Lv2Turtle.h"

#include <juce_core/juce_core.h>

#include <iostream>
#include <stdexcept>

int main (int argc, char** argv)
{
    // An empty directory would be the working directory, whose data files it would replace.
    if (argc != 3 || *argv[1] == '\0' || *argv[2] == '\0')
    {
        std::cerr << "usage: zadidaro_lv2_data <bundle directory> <library file name>\n";
        return 2;
    }

    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    try
    {
        const Lv2Turtle::Plugin plugin { ZADIDARO_LV2_URI,
                                         ZADIDARO_PRODUCT_NAME,
                                         ZADIDARO_DESCRIPTION,
                                         ZADIDARO_COMPANY,
                                         ZADIDARO_HOMEPAGE,
                                         ZADIDARO_VERSION,
                                         argv[2],
                                         true };

        const auto write = [&] (const char* name, const std::string& text)
        {
            if (!bundle.getChildFile (name).replaceWithText (text, false, false, "\n"))
                throw std::runtime_error (std::string ("cannot write ") + name + " in " +
                                          bundle.getFullPathName().toStdString());
        };

        if (!bundle.createDirectory())
            throw std::runtime_error ("cannot create " + bundle.getFullPathName().toStdString());

        write ("manifest.ttl", Lv2Turtle::manifest (plugin));
        write ("dsp.ttl", Lv2Turtle::dsp (plugin, Lv2Ports::describe()));

        if (plugin.hasEditor)
            write ("ui.ttl", Lv2Turtle::ui (plugin));
    }
    catch (const std::exception& e)
    {
        std::cerr << "zadidaro_lv2_data: " << e.what() << "\n";
        return 1;
    }

    return 0;
}
