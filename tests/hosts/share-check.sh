#!/usr/bin/env bash
# A look at two instances comparing with each other, each in its own window: the desktop
# application ("Vocals", comparing with "Guitars") and the LV2 in jalv.gtk3 with the
# plug-in's own window ("Guitars", comparing with "Vocals"), on a private JACK server under
# a virtual display, sharing a segment of their own. The application hears a 1 kHz tone, the
# LV2 300 Hz (the tone client of the sharing test), and both a 2.5 kHz tone as loud, where
# they collide and the advice says so. Once the share probe lists both at their
# tones, the script presses MASKING ASSISTANT in both windows and saves a picture of each,
# so that a person can look at both spectra, the other's outline in each graph and both
# advice lines:
#
#     tests/hosts/share-check.sh [PICTURES FOLDER]
#
# The pictures (vocals.png, guitars.png, before and after the press) and the probe's
# listing go into PICTURES FOLDER (default: a new folder under /tmp), which the script
# prints. ZADIDARO_BUILD_DIR picks the build (default: build/); HOSTCHECK_KEEP=1 keeps the
# temporary folder (logs). Needs jackd, jalv (jalv.gtk3), Xvfb, xdotool and imagemagick.
# Not run by CI.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${ZADIDARO_BUILD_DIR:-$root/build}"
app="$build/VelmoraZadidaro_artefacts/Release/Standalone/velmora Zadidaro"
bundle="$build/VelmoraZadidaro_artefacts/Release/LV2/velmora Zadidaro.lv2"
uri="https://velmora.audio/plugins/zadidaro"
tool="$build/tests/zadidaro_settings_tool"
editor_probe="$build/tests/zadidaro_editor_probe"
share_probe="$build/tests/zadidaro_share_probe"
tone="$build/tests/zadidaro_jack_tone"
source "$root/tests/app/common.sh"

die() {
    echo "FAIL: $*" >&2
    exit 1
}

for t in jackd jack_lsp jalv.gtk3 Xvfb xdotool import convert; do command -v "$t" >/dev/null || die "$t is not installed"; done
for f in "$app" "$tool" "$editor_probe" "$share_probe" "$tone"; do [ -x "$f" ] || die "$f is not built"; done
[ -f "$bundle/manifest.ttl" ] || die "no LV2 bundle at '$bundle'"

pictures="${1:-$(mktemp -d /tmp/share-check.XXXXXX)}"
mkdir -p "$pictures" || die "cannot make $pictures"
work="$(mktemp -d)"
jack_pid="" xvfb_pid="" app_pid="" lv2_pid=""
tone_pids=()
cleanup() {
    # The clients first and cleanly, then the server (see stop_jack_server in tests/app/common.sh).
    for pid in "$app_pid" "$lv2_pid" "${tone_pids[@]}"; do
        [ -n "$pid" ] && stop "$pid"
    done
    stop_jack_server
    [ -n "$xvfb_pid" ] && stop "$xvfb_pid"
    rm -f "/dev/shm/${ZADIDARO_SHARE_SEGMENT#/}"
    if [ "${HOSTCHECK_KEEP:-0}" = 1 ]; then echo "kept the files in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 143' TERM INT

export ZADIDARO_SHARE_SEGMENT="/velmora-zadidaro-share-check-$$" NO_AT_BRIDGE=1

start_jack_server "$work/jackd.log" "zadidaro-share-check-$$" 2 48000 256 || die "jackd did not start: $(tail -3 "$work/jackd.log")"
# Room for both windows side by side.
start_virtual_display "$work" 2400x1000x24 || die "no virtual display"
export DISPLAY="$display"

# The saved states, as in the sharing test (tests/app/share_test.sh).
home="$work/home"
settings="$home/.config/velmora Zadidaro.settings"
write_jack_settings "$settings" 48000 256
"$tool" write "$settings" name=Vocals compare=Guitars || die "cannot write the settings"
state_text="$("$tool" state-text name=Guitars compare=Vocals)" || die "cannot make the LV2's state"
write_lv2_state "$work/guitars" "$uri" "$state_text"
mkdir -p "$work/lv2"
cp -r "$bundle" "$work/lv2/"
export LV2_PATH="$work/lv2"

"$tone" vocals-tone 1000 "velmora Zadidaro:in_1" "velmora Zadidaro:in_2" >"$work/tone-vocals.log" 2>&1 &
tone_pids+=($!)
"$tone" guitars-tone 300 guitars:audio_in_1 guitars:audio_in_2 >"$work/tone-guitars.log" 2>&1 &
tone_pids+=($!)
"$tone" shared-tone 2500 "velmora Zadidaro:in_1" "velmora Zadidaro:in_2" guitars:audio_in_1 guitars:audio_in_2 \
    >"$work/tone-shared.log" 2>&1 &
tone_pids+=($!)
HOME="$home" "$app" >"$work/app.log" 2>&1 &
app_pid=$!
HOME="$home" jalv.gtk3 -x --jack-name guitars -l "$work/guitars" >"$work/jalv.log" 2>&1 &
lv2_pid=$!

# The top-level windows by their programs: both carry the product's name as their title
# (jalv's holds the plug-in's own window, which has none).
window_of() { xdotool search --all --onlyvisible --pid "$1" --name '^velmora Zadidaro$' 2>/dev/null | tail -n 1; }
has_window() { [ -n "$(window_of "$1")" ]; }
wait_until 120 has_window "$app_pid" || die "the application's window did not appear: $(tail -3 "$work/app.log")"
wait_until 60 has_window "$lv2_pid" || die "jalv's window did not appear: $(tail -3 "$work/jalv.log")"
app_window="$(window_of "$app_pid")"
lv2_window="$(window_of "$lv2_pid")"
xdotool windowmove "$app_window" 0 0
xdotool windowmove "$lv2_window" 1200 0

both_at_their_tones() {
    "$share_probe" "$ZADIDARO_SHARE_SEGMENT" >"$work/listing.txt" 2>/dev/null &&
        awk -F'\t' '$5 == "Vocals" && $3 > 980 && $3 < 1020 { v = 1 } $5 == "Guitars" && $3 > 280 && $3 < 320 { g = 1 }
                    END { exit !(v && g) }' "$work/listing.txt"
}
wait_until 60 both_at_their_tones || die "the probe does not list both at their tones: $(cat "$work/listing.txt")"
cp "$work/listing.txt" "$pictures/listing.txt"
echo "the share probe lists (pid, rate, loudest Hz, age ms, name):"
sed 's/^/    /' "$pictures/listing.txt"
sleep 3 # the graphs' spectra settle

shoot() { # shoot <window> <file>: the window, cut from the screen
    local WIDTH HEIGHT X Y
    eval "$(xdotool getwindowgeometry --shell "$1")"
    import -window root "$work/screen.png" && convert "$work/screen.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$2"
}

# press_masking_assistant <window> <picture of it>: the button's place in the editor
# (PluginEditor::resized: the button row's tenth item, 714 to 869 from the editor's left,
# 330 to 296 above its bottom), found from the graph box (24 in, 94 down, 546 shorter than
# the editor), wherever the host puts the editor in its window.
press_masking_assistant() {
    local gx gy gh
    read -r gx gy _ gh < <("$editor_probe" graph "$2") || die "no graph in $2"
    local x=$((gx - 24 + 714 + 77)) y=$((gy - 94 + gh + 546 - 313))
    echo "pressing MASKING ASSISTANT at $x, $y in $(basename "$2" -before.png)'s window"
    xdotool mousemove --window "$1" "$x" "$y" click 1
}

shoot "$app_window" "$pictures/vocals-before.png"
shoot "$lv2_window" "$pictures/guitars-before.png"
press_masking_assistant "$app_window" "$pictures/vocals-before.png"
press_masking_assistant "$lv2_window" "$pictures/guitars-before.png"
xdotool mousemove 2399 999
sleep 2
shoot "$app_window" "$pictures/vocals.png"
shoot "$lv2_window" "$pictures/guitars.png"

echo "share-check: pictures in $pictures"
ls -1 "$pictures" | sed 's/^/    /'
