#!/bin/sh
# What the build's include roots cannot see (each layer is compiled against a root that
# holds only the folders it may use, see CMakeLists.txt):
# - a relative include ("../plugin/X.h") would reach around the root: none are written;
# - JUCE's module headers are all on every include path: the layers below the processor
#   (dsp/, analysis/, state/, share/), the renderer (render/) and the LV2 data tool (tools/, with
#   the port table and Turtle writer it shares with the plug-in) include none of the
#   modules that draw or host (graphics, GUI, plug-in processors, devices, audio
#   utilities, OpenGL);
# - within dsp/, the engine's parts (the lane banks) take plain arrays and never the
#   engine itself: only the engine and the signal chain that owns it include EQEngine.h.
# Prints the offending lines and fails otherwise.
set -eu
root="${1:?usage: includes.sh SOURCE_DIR}"
status=0

if grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]*\.\./' \
    "$root/dsp" "$root/analysis" "$root/state" "$root/share" "$root/plugin" "$root/editor" "$root/render" \
    "$root/app" "$root/lv2" "$root/tools"; then
    echo "includes name their folder from the source root, never with ../" >&2
    status=1
fi

if grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(juce_graphics|juce_gui_basics|juce_gui_extra|juce_audio_processors|juce_audio_devices|juce_audio_utils|juce_opengl|juce_audio_plugin_client)/' \
    "$root/dsp" "$root/analysis" "$root/state" "$root/share" "$root/render" "$root/tools" \
    "$root"/lv2/Lv2Ports.* "$root"/lv2/Lv2Turtle.*; then
    echo "the layers below the processor, the renderer and the LV2 data tool must not include JUCE's drawing or hosting modules" >&2
    status=1
fi

if grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([./]*dsp/)?EQEngine\.h' "$root/dsp" |
    grep -vE '^[^:]*/dsp/(EQEngine\.cpp|SignalChain\.h):'; then
    echo "within dsp/, only the engine and the signal chain may include dsp/EQEngine.h" >&2
    status=1
fi

exit $status
