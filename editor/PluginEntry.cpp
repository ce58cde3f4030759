// The plug-in as every format creates it: the processor with its editor.

#include "editor/PluginEditor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VelmoraRurezazaProcessor (&VelmoraRurezazaEditor::create);
}
