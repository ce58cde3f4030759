// Writes the LV2 bundle's data (manifest.ttl, dsp.ttl and key.ttl for the plain and the
// keyed plug-in, ui.ttl for the editor they share) from the parameter table,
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
        const auto editor = Lv2Turtle::uiUri (ZADIDARO_LV2_URI);
        const Lv2Turtle::Plugin plain { ZADIDARO_LV2_URI,
                                        ZADIDARO_PRODUCT_NAME,
                                        ZADIDARO_DESCRIPTION,
                                        ZADIDARO_COMPANY,
                                        ZADIDARO_HOMEPAGE,
                                        ZADIDARO_VERSION,
                                        argv[2],
                                        "dsp.ttl",
                                        editor };
        auto keyed = plain;
        keyed.uri = ZADIDARO_LV2_KEY_URI;
        keyed.name = ZADIDARO_PRODUCT_NAME " (key input)";
        keyed.data = "key.ttl";

        const auto write = [&] (const char* name, const std::string& text)
        {
            if (!bundle.getChildFile (name).replaceWithText (text, false, false, "\n"))
                throw std::runtime_error (std::string ("cannot write ") + name + " in " +
                                          bundle.getFullPathName().toStdString());
        };

        if (!bundle.createDirectory())
            throw std::runtime_error ("cannot create " + bundle.getFullPathName().toStdString());

        write ("manifest.ttl", Lv2Turtle::manifest ({ plain, keyed }));
        write ("dsp.ttl", Lv2Turtle::dsp (plain, Lv2Ports::describe (false)));
        write ("key.ttl", Lv2Turtle::dsp (keyed, Lv2Ports::describe (true)));
        write ("ui.ttl", Lv2Turtle::ui (editor, argv[2]));
    }
    catch (const std::exception& e)
    {
        std::cerr << "zadidaro_lv2_data: " << e.what() << "\n";
        return 1;
    }

    return 0;
}
