#!/usr/bin/env bash
# Proves in Audacity 3.2 (Debian's 3.2.4) that the LV2 plug-in is usable there: Audacity finds
# it in LV2_PATH on its own, knows every parameter under its name with the bundle's default,
# runs it on a test signal with the settings asked for (measured in the exported file), and
# shows the parameters in its effect dialog (a screenshot).
#
#     tests/hosts/audacity-check.sh [SCREENSHOT.png]
#
# ZADIDARO_LV2_BUNDLE picks the bundle (default: the build's); HOSTCHECK_KEEP=1 keeps the
# temporary folder (logs, exported files, settings) for a look afterwards. Needs audacity with
# mod-script-pipe, Xvfb, xdotool, imagemagick's import, lv2info and python3. Not run by CI.
#
# How it goes, and why:
# - Everything happens under a temporary HOME, LV2_PATH, X display and working folder, all
#   removed at the end. As root the script runs in a private mount namespace whose /tmp is its
#   own folder: Audacity's script pipes have fixed names (/tmp/audacity_script_pipe.to.UID), so
#   this keeps them apart from any other Audacity on the machine.
# - Audacity is started from a folder without an "lv2" subfolder: Audacity 3.2 also searches
#   ./lv2, and lilv 0.24.14 crashes (SIGSEGV in lilv_world_load_bundle) on the relative path.
# - First start: Audacity registers new plug-ins by running a copy of itself
#   ("audacity --host PORT"). That copy loads mod-script-pipe too and replaces its FIFOs, so
#   the first instance never answers on the pipe. The script waits for the registration
#   (pluginregistry.cfg, and the factory defaults in pluginsettings.cfg), stops Audacity and
#   starts it again; a user sees the same: the plug-in is listed after the start that found it.
# - Audacity 3.2 does not take an LV2 effect's parameters from a script: GetInfo lists the
#   effect with no parameters, and parameters written in the command (or in a macro) are
#   ignored, the effect runs with its current settings (Audacity's issue 3821). A user preset
#   does work: the script writes presets into pluginsettings.cfg (Audacity's own format: the
#   factory defaults with a few values changed) and applies them with
#   `VelmoraZadidaro: Use_Preset="User Preset:NAME"`.
# - Each preset is applied to a 48 kHz stereo file of 100 Hz, 1 kHz and 8 kHz sines, exported
#   and measured: the level of each sine against the input, and the peak.
# - The dialog is opened from the Effect menu with the keyboard (our effect is the menu's last
#   entry) and captured; the optional argument keeps the picture.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
uri="https://velmora.audio/plugins/zadidaro"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# ---------------------------------------------------------------------------------------------
# Outside: check the tools, copy what is needed into a temporary folder, run the rest there.
if [ -z "${HOSTCHECK_WORK:-}" ]; then
    root="$(cd "$here/../.." && pwd)"
    bundle="${ZADIDARO_LV2_BUNDLE:-${ZADIDARO_BUILD_DIR:-$root/build}/VelmoraZadidaro_artefacts/Release/LV2/velmora Zadidaro.lv2}"
    screenshot="${1:-}"
    [ -z "$screenshot" ] || screenshot="$(realpath -m "$screenshot")"
    for tool in audacity Xvfb xdotool import lv2info python3; do
        command -v "$tool" >/dev/null || fail "$tool is not installed"
    done
    [ -f /usr/lib/audacity/modules/mod-script-pipe.so ] || fail "Audacity's mod-script-pipe.so is not installed"
    [ -f "$bundle/manifest.ttl" ] || fail "no LV2 bundle at '$bundle' (build first, or set ZADIDARO_LV2_BUNDLE)"

    work="$(mktemp -d)"
    if [ "${HOSTCHECK_KEEP:-0}" = 1 ]; then
        trap 'echo "kept the files in $work"' EXIT
    else
        trap 'rm -rf "$work"' EXIT
    fi
    mkdir -p "$work/lv2" "$work/home"
    cp -r "$bundle" "$work/lv2/"
    cp "$here/hostcheck.py" "${BASH_SOURCE[0]}" "$work/"
    script="$(basename "${BASH_SOURCE[0]}")"

    # The part inside runs in the background so that a signal here reaches it at once.
    if [ "$(id -u)" = 0 ] && unshare --mount --propagation private true 2>/dev/null; then
        # shellcheck disable=SC2016 # expanded by the inner shell
        unshare --mount --propagation private bash -c \
            'mount --bind "$1" /tmp && HOSTCHECK_WORK=/tmp exec bash "/tmp/$2"' _ "$work" "$script" &
    else
        uid="$(id -u)"
        [ ! -e "/tmp/audacity_script_pipe.to.$uid" ] ||
            fail "/tmp/audacity_script_pipe.to.$uid exists: another Audacity with scripting runs as this user"
        HOSTCHECK_WORK="$work" bash "$work/$script" &
    fi
    inner=$!
    trap 'kill "$inner" 2>/dev/null; wait "$inner"; exit 143' TERM INT
    status=0
    wait "$inner" || status=$?
    if [ -n "$screenshot" ] && [ -f "$work/effect.png" ]; then
        mkdir -p "$(dirname "$screenshot")"
        cp "$work/effect.png" "$screenshot"
        echo "screenshot of the effect dialog: $screenshot"
    fi
    exit "$status"
fi

# ---------------------------------------------------------------------------------------------
# Inside: $HOSTCHECK_WORK holds the bundle (lv2/), the home folder and every file made here.
W="$HOSTCHECK_WORK"
check() { python3 "$W/hostcheck.py" "$@"; }
cfg="$W/home/.config/audacity"
xvfb="" aud=""

stop_audacity() {
    if [ -n "$aud" ]; then
        pkill -TERM -P "$aud" 2>/dev/null || true
        kill "$aud" 2>/dev/null || true
        wait "$aud" 2>/dev/null || true
        aud=""
    fi
    rm -rf "$W/home/audacity-temp"/*
}
cleanup() {
    stop_audacity
    [ -z "$xvfb" ] || { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; }
}
trap cleanup EXIT
trap 'exit 143' TERM INT

x() { DISPLAY=":$display" "$@"; }

start_audacity() {
    (cd "$W/home" && HOME="$W/home" DISPLAY=":$display" LV2_PATH="$W/lv2" exec audacity >>"$W/audacity.log" 2>&1) &
    aud=$!
}

wait_for() { # seconds, description, command...
    local seconds="$1" what="$2"
    shift 2
    for _ in $(seq "$((seconds * 4))"); do
        "$@" && return 0
        kill -0 "$aud" 2>/dev/null || { tail -20 "$W/audacity.log" >&2; fail "Audacity quit while waiting for $what"; }
        sleep 0.25
    done
    x import -window root "$W/failure.png" 2>/dev/null || true
    fail "no $what after $seconds s"
}

mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix
Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$W/display" 2>"$W/xvfb.log" &
xvfb=$!
for _ in $(seq 40); do [ -s "$W/display" ] && break; sleep 0.25; done
display="$(cat "$W/display")"
[ -n "$display" ] || fail "Xvfb did not start: $(cat "$W/xvfb.log")"

# Audacity's own settings: scripting module on, its temporary projects inside $W.
pipe_module=/usr/lib/audacity/modules/mod-script-pipe.so
mkdir -p "$cfg" "$W/home/audacity-temp"
cat >"$cfg/audacity.cfg" <<EOF
PrefsVersion=1.1.1r1
[Version]
Major=3
Minor=2
Micro=4
[GUI]
ShowSplashScreen=0
[Directories]
TempDir=$W/home/audacity-temp
[Module]
mod-script-pipe=1
[ModulePath]
mod-script-pipe=$pipe_module
[ModuleDateTime]
mod-script-pipe=$(date -r "$pipe_module" +%Y-%m-%dT%H:%M:%S)
EOF

echo "== Audacity $(dpkg-query -W -f='${Version}' audacity 2>/dev/null || echo '?'): first start, registering plug-ins"
quiet=0
registered() { # the plug-in in the registry, and no registering copy of Audacity for 5 s
    if pgrep -P "$aud" >/dev/null || ! grep -qxF "Path=$uri" "$cfg/pluginregistry.cfg" 2>/dev/null; then
        quiet=0
        return 1
    fi
    quiet=$((quiet + 1))
    [ "$quiet" -ge 20 ]
}
start_audacity
wait_for 180 "registration of $uri" registered
stop_audacity
entry="$(awk -v uri="Path=$uri" '$0 == uri {found = 1} found && /^\[/ {exit} found' "$cfg/pluginregistry.cfg")"
echo "$entry" | sed 's/^/  /'
echo "$entry" | grep -qx "Enabled=1" || fail "Audacity registered the plug-in but did not enable it"
echo "$entry" | grep -qx "Valid=1" || fail "Audacity found the plug-in not valid"

pipe_ready() { check pipe --timeout 5 "Help: Command=Help" >/dev/null 2>&1; }
start_scripting() { # starts Audacity and waits for its pipe; a start that registers again is retried
    for attempt in 1 2 3; do
        start_audacity
        for _ in $(seq 6); do
            pipe_ready && return 0
            kill -0 "$aud" 2>/dev/null || break
        done
        echo "NOTE: start $attempt did not answer on the pipe$(pgrep -P "$aud" >/dev/null && echo ' (it was registering plug-ins)'); starting again"
        stop_audacity
    done
    fail "Audacity never answered on its script pipe (see $W/audacity.log)"
}
apply() { # name, effect command; exports $W/NAME.wav and measures it
    check pipe "SelectAll:" "RemoveTracks:" "Import2: Filename=$W/in.wav" "SelectAll:" "$2" \
        "Export2: Filename=$W/$1.wav NumChannels=2" >>"$W/pipe.log" || { tail -20 "$W/pipe.log" >&2; fail "applying $1"; }
    check levels "$W/$1.wav" 100 1000 8000 >"$W/$1.json"
}
check tone "$W/in.wav" 100 1000 8000
check levels "$W/in.wav" 100 1000 8000 >"$W/in.json"

echo "== second start: the effect through the pipe as it comes"
start_scripting
check pipe "GetInfo: Type=Commands Format=JSON" >"$W/commands.txt"
info="$(python3 - "$W/commands.txt" <<'EOF'
import json, sys
text = open(sys.argv[1]).read()
body = text[text.index("["):text.rindex("]") + 1]
entry = [c for c in json.loads(body) if c["name"] == "velmora Zadidaro"]
print(json.dumps(entry[0]) if entry else "")
EOF
)"
[ -n "$info" ] || fail "GetInfo does not list the effect"
echo "GetInfo: $info"
echo "$info" | grep -q '"params": \[\]' &&
    echo "NOTE: Audacity 3.2 lists no parameters of an LV2 effect in GetInfo (its own list is checked below)"
# The first use keeps the factory defaults in pluginsettings.cfg.
apply HcFirstUse "VelmoraZadidaro:"
stop_audacity

echo "== parameters Audacity knows, against the bundle as lilv reads it"
LV2_PATH="$W/lv2" lv2info "$uri" | check ports >"$W/ports.json"
check audacity-presets "$cfg/pluginsettings.cfg" "$W/ports.json" \
    "HcFlat=Master_Chain:0,Auto_Gain:0,Band_1_Enabled:0" \
    "HcBell=Master_Chain:0,Auto_Gain:0,Band_1_Enabled:1,Band_1_Type:0,Band_1_Frequency:1000,Band_1_Gain:12,Band_1_Q:1" \
    "HcLowCut=Master_Chain:0,Auto_Gain:0,Band_1_Enabled:1,Band_1_Type:3,Band_1_Frequency:1000" \
    "HcSide=Master_Chain:0,Auto_Gain:0,Band_1_Enabled:1,Band_1_Type:0,Band_1_Frequency:1000,Band_1_Gain:12,Band_1_Q:1,Processing:2" \
    "HcCeiling=Master_Chain:1,Auto_Gain:0,Band_1_Enabled:0,Input:24,Limiter_Ceiling:-2.5" \
    "HcCeilingHigh=Master_Chain:1,Auto_Gain:0,Band_1_Enabled:0,Input:24,Limiter_Ceiling:-0.5" ||
    fail "Audacity's parameters differ from the bundle's ports"

echo "== third start: user presets through the pipe"
start_scripting
for preset in HcFlat HcBell HcLowCut HcSide HcCeilingHigh HcCeiling; do
    apply "$preset" "VelmoraZadidaro: Use_Preset=\"User Preset:$preset\""
done
# The same command with a parameter written in it, right after HcCeiling.
apply HcInline 'VelmoraZadidaro: Master_Chain=0 Input=0'

echo "== measured (dB against the input; peak in dBFS)"
measured=0
python3 - "$W" <<'EOF' || measured=$?
import json, math, sys
w = sys.argv[1]
sys.path.insert(0, w)
import hostcheck

ref = json.load(open(f"{w}/in.json"))["channels"]
def delta(name):
    out = json.load(open(f"{w}/{name}.json"))["channels"]
    return [{f: round(c["levels_db"][f] - r["levels_db"][f], 2) for f in c["levels_db"]} for c, r in zip(out, ref)], \
           [c["peak_db"] for c in out]
checks = {
    "HcFirstUse": ("factory defaults (band 1 Low Cut 30 Hz, master chain, auto gain)", lambda d, p: True),
    "HcFlat": ("band 1 off, master chain off: unchanged", lambda d, p: all(abs(v) < 0.1 for v in d.values())),
    "HcBell": ("band 1 Bell 1 kHz +12 dB Q 1", lambda d, p: 11.5 < d["1000.0"] < 12.5 and abs(d["100.0"]) < 0.5 and abs(d["8000.0"]) < 0.5),
    "HcLowCut": ("band 1 Low Cut at 1 kHz", lambda d, p: d["100.0"] < -30 and -3.5 < d["1000.0"] < -2.5 and abs(d["8000.0"]) < 0.5),
    "HcSide": ("that Bell on Side only, input L = R: unchanged", lambda d, p: all(abs(v) < 0.1 for v in d.values())),
    "HcCeilingHigh": ("master chain, input +24 dB, ceiling -0.5 dB: peak under it", lambda d, p: -3.0 < p <= -0.45),
    "HcCeiling": ("the same with ceiling -2.5 dB", lambda d, p: -5.0 < p <= -2.45),
}
failed = []
for name, (what, ok) in checks.items():
    d, peaks = delta(name)
    good = all(ok(dc, pc) for dc, pc in zip(d, peaks))
    if not good:
        failed.append(name)
    print(f"{'ok  ' if good else 'FAIL'} {name:13} {what}: L {d[0]}, R {d[1]}, peak {peaks[0]} / {peaks[1]}")
lowered = delta("HcCeilingHigh")[1][0] - delta("HcCeiling")[1][0]
good = 1.0 < lowered < 2.1
failed += [] if good else ["ceiling step"]
print(f"{'ok  ' if good else 'FAIL'} ceiling -0.5 -> -2.5 dB lowers the peak by {lowered:.2f} dB")

# The selection's start: a fresh instance should process from the first sample with the values
# it was given, not fade in from its own defaults.
_, inp = hostcheck.read_wav(f"{w}/in.wav")
for name, ms in (("HcFlat", 10), ("HcSide", 10)):
    _, out = hostcheck.read_wav(f"{w}/{name}.wav")
    err = [abs(a - b) for a, b in zip(out[0], inp[0])]
    start, rest = max(err[:480]), max(err[960:])
    good = start < 2e-3
    failed += [] if good else [f"{name} start"]
    print(f"{'ok  ' if good else 'FAIL'} {name:13} first {ms} ms equal to the input: largest difference "
          f"{start:.4f} ({20 * math.log10(max(start, 1e-9)):.1f} dBFS), after 20 ms {rest:.5f}")

inline, ceiling = delta("HcInline"), delta("HcCeiling")
same = abs(inline[1][0] - ceiling[1][0]) < 0.05 and all(
    abs(inline[0][0][f] - ceiling[0][0][f]) < 0.05 for f in inline[0][0])
print(("NOTE: parameters written in the command were ignored, the effect ran with its last settings (HcCeiling): "
       if same else "NOTE: parameters written in the command were applied: ") + f"L {inline[0][0]}, peak {inline[1][0]}")
if failed:
    print("FAILED: " + ", ".join(failed))
sys.exit(1 if failed else 0)
EOF

echo "== the effect dialog, showing the settings last used (HcSide)"
apply HcDialog 'VelmoraZadidaro: Use_Preset="User Preset:HcSide"'
check pipe "SelectAll:" "RemoveTracks:" "Import2: Filename=$W/in.wav" "SelectAll:" >/dev/null
x xdotool mousemove 700 500 key alt+c
sleep 1
x xdotool key Up Return
dialog_open() { x xdotool search --onlyvisible --name '^velmora Zadidaro$' >/dev/null 2>&1; }
wait_for 20 "effect dialog (Effect menu, last entry)" dialog_open
window="$(x xdotool search --onlyvisible --name '^velmora Zadidaro$' | head -1)"
x xdotool windowmove "$window" 0 0 windowsize "$window" 620 1000
sleep 1.5
x import -window "$window" "$W/effect.png"
x xdotool key Escape
echo "captured the dialog ($(stat -c %s "$W/effect.png") bytes)"
[ "$measured" = 0 ] || fail "the plug-in did not sound as its settings say in Audacity (the FAIL lines above)"
echo "audacity-check: passed"
