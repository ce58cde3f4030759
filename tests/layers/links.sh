#!/bin/sh
# What the built programs link, read from the binaries themselves:
# - the renderer and the LV2 data tool link no JUCE module that draws or hosts and no
#   window-system, font, image or audio-device library: no such library is NEEDED
#   (readelf -d) and no such JUCE class has code in them (nm);
# - the plug-ins and the application link no codec or loudness library (they read and
#   measure no files) and not JACK (JUCE opens it at run time, for the application only).
# The application must show the GUI classes the check looks for, so that an empty search
# cannot pass for a clean one.
#
#   links.sh RENDERER LV2_DATA_TOOL APPLICATION VST3_LIBRARY LV2_LIBRARY
set -eu
[ $# -eq 5 ] || { echo "usage: links.sh RENDERER LV2_DATA_TOOL APPLICATION VST3_LIBRARY LV2_LIBRARY" >&2; exit 2; }
renderer="$1" data_tool="$2" application="$3" vst3="$4" lv2="$5"
status=0

gui_libraries='^lib(X11|Xext|Xrandr|Xinerama|Xcursor|Xrender|xcb|freetype|fontconfig|png|jpeg|GL|EGL|gtk|gdk|webkit|curl|asound|jack)[-.0-9]*\.so'
codec_libraries='^lib(FLAC|vorbis|vorbisfile|vorbisenc|ogg|ebur128|jack)[-.0-9]*\.so'
gui_classes='juce::(Component|Graphics|Path|Font|Typeface|Image|Desktop|LookAndFeel|TopLevelWindow|ComponentPeer|XWindowSystem|AudioProcessor|AudioProcessorEditor|AudioProcessorValueTreeState|AudioDeviceManager)::'

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }

check_none() { # what, file, list
    if [ -n "$3" ]; then
        echo "$2 links $1:" >&2
        echo "$3" | sed 's/^/    /' >&2
        status=1
    fi
}

for program in "$renderer" "$data_tool"; do
    check_none "window, font, image or device libraries" "$program" "$(needed "$program" | grep -E "$gui_libraries" || true)"
    check_none "JUCE's drawing or hosting code" "$program" "$(nm -C "$program" | grep -E "$gui_classes" | head -5 || true)"
done

for program in "$application" "$vst3" "$lv2"; do
    check_none "codec, loudness or JACK libraries" "$program" "$(needed "$program" | grep -E "$codec_libraries" || true)"
done

if ! nm -C "$application" | grep -qE "$gui_classes"; then
    echo "the application shows none of the classes looked for: the search itself is broken" >&2
    status=1
fi

exit $status
