#!/usr/bin/env bash
# Proves in Ardour 7 (Debian's 7.3, through its headless Lua tool ardour7-lua) that settings of
# the LV2 plug-in survive a project: a session with a stereo track and the plug-in, a few
# parameters set (processing Side, limiter ceiling -2.5 dB, band types, a gain, a frequency, a
# switch), saved and closed; opened again in a new process, where every parameter is listed
# with its value (and, for a choice, the name Ardour shows) and compared: the set ones hold
# their values, all others their defaults. The reopened plug-in then writes its state again,
# and that state (the plug-in's own parameter XML, decoded) holds the same values, so the
# plug-in itself took them, not only Ardour's controls. The same for the VST3 (values kept;
# what Ardour shows for its choices is reported).
#
#     tests/hosts/ardour-check.sh
#
# ZADIDARO_LV2_BUNDLE and ZADIDARO_VST3_BUNDLE pick the bundles (default: the build's);
# HOSTCHECK_KEEP=1 keeps the temporary folder (sessions, parameter lists). Needs ardour7-lua,
# jackd and python3. Not run by CI. Ardour runs on a private JACK server with the dummy
# driver, under a temporary HOME (Ardour's settings and plug-in cache go there); its VST3 scan
# is the GUI's "scan for plug-ins" step (ardour-vst3-scanner), run here by hand. Nothing is
# exported: Ardour's exporter is not dependable headless.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
artefacts="${ZADIDARO_BUILD_DIR:-$root/build}/VelmoraZadidaro_artefacts/Release"
lv2_bundle="${ZADIDARO_LV2_BUNDLE:-$artefacts/LV2/velmora Zadidaro.lv2}"
vst3_bundle="${ZADIDARO_VST3_BUNDLE:-$artefacts/VST3/velmora Zadidaro.vst3}"
uri="https://velmora.audio/plugins/zadidaro"
scanner=/usr/lib/ardour7/ardour-vst3-scanner

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

for tool in ardour7-lua jackd python3; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done
[ -f "$lv2_bundle/manifest.ttl" ] || fail "no LV2 bundle at '$lv2_bundle' (build first, or set ZADIDARO_LV2_BUNDLE)"
[ -d "$vst3_bundle/Contents" ] || fail "no VST3 bundle at '$vst3_bundle' (build first, or set ZADIDARO_VST3_BUNDLE)"

work="$(mktemp -d)"
jack=""
cleanup() {
    if [ -n "$jack" ]; then # TERM, and KILL after 5 s
        kill "$jack" 2>/dev/null || true
        for _ in $(seq 20); do
            case "$(ps -o stat= -p "$jack" 2>/dev/null)" in "" | Z*) break ;; esac
            sleep 0.25
        done
        kill -KILL "$jack" 2>/dev/null || true
        wait "$jack" 2>/dev/null || true
    fi
    if [ "${HOSTCHECK_KEEP:-0}" = 1 ]; then echo "kept the files in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 143' TERM INT

mkdir -p "$work/lv2" "$work/home/.vst3"
cp -r "$lv2_bundle" "$work/lv2/"
cp -r "$vst3_bundle" "$work/home/.vst3/"
export HOME="$work/home" LV2_PATH="$work/lv2"
export JACK_DEFAULT_SERVER="zadidaro-hostcheck-$$"
jackd --no-realtime -d dummy -r 48000 -p 1024 >"$work/jackd.log" 2>&1 &
jack=$!
sleep 2
kill -0 "$jack" 2>/dev/null || fail "jackd did not start: $(tail -3 "$work/jackd.log")"

failed=0
lua() { # runs ardour-check.lua with the given environment; keeps its result lines
    env "$@" HC_LIST="$work/list.txt" timeout 300 ardour7-lua "$here/ardour-check.lua" >"$work/lua.log" 2>&1 ||
        { tail -20 "$work/lua.log" >&2; fail "ardour7-lua stopped (exit $?)"; }
    grep -E "^(result|FAILED):" "$work/lua.log" | sed 's/^/  /' || true
    if grep -q "^FAILED:" "$work/lua.log"; then failed=1; fi
}

echo "== Ardour $(dpkg-query -W -f='${Version}' ardour 2>/dev/null || echo '?'), LV2: create, set, save"
lv2_set="Processing=@Side;Limiter Ceiling=-2.5;Band 1 Type=@Notch;Band 2 Type=@Low Cut;Band 3 Gain=-7.5"
lv2_set+=";Band 4 Frequency=5000;Band 5 Enabled=1"
lua HC_MODE=create HC_DIR="$work/lv2-session" HC_NAME=lv2 HC_TYPE=LV2 HC_PLUGIN="$uri" HC_SET="$lv2_set"
echo "== LV2: the session opened again in a new process"
lua HC_MODE=check HC_DIR="$work/lv2-session" HC_NAME=lv2 HC_TYPE=LV2 HC_PLUGIN="$uri" HC_SET="$lv2_set" \
    HC_CHOICES="Processing;Band 1 Type;Band 2 Type" HC_PROBE="Band 6 Gain=3"
cp "$work/list.txt" "$work/lv2-list.txt"
echo "  every parameter as Ardour lists it (first lines; the whole list: HOSTCHECK_KEEP=1):"
sed -n '1,20p' "$work/lv2-list.txt" | sed 's/^/    /'

echo "== LV2: the state the reopened plug-in wrote"
state="$(find "$work/lv2-session/plugins" -name state.ttl -printf '%T@ %p\n' | sort -n | tail -1 | cut -d' ' -f2-)"
[ -n "$state" ] || fail "the session holds no plug-in state"
python3 "$here/hostcheck.py" plugin-state "$state" >"$work/state.json"
python3 - "$work/state.json" <<'EOF' || failed=1
import json, sys
state = json.load(open(sys.argv[1]))
want = {"processing": 2, "ceiling": -2.5, "band1Type": 5, "band2Type": 3, "band3Gain": -7.5,
        "band4Frequency": 5000, "band5Enabled": 1, "band6Gain": 3}
bad = {k: state.get(k) for k, v in want.items() if state.get(k) is None or abs(state[k] - v) > 1e-3 * max(1, abs(v))}
print(f"  {len(state)} parameters in the plug-in's state; " + ", ".join(f"{k} {state.get(k)}" for k in want))
if bad:
    print(f"FAILED: the plug-in's own state differs: {bad}")
    sys.exit(1)
EOF

echo "== VST3: scan (as Ardour's plug-in scan does), create, set, save, open again"
LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" "$HOME/.vst3/$(basename "$vst3_bundle")" >"$work/scan.log" 2>&1 ||
    fail "Ardour's VST3 scanner failed: $(tail -3 "$work/scan.log")"
# Ardour gives a VST3 parameter its normalised range unless the plug-in says otherwise, so the
# values here are normalised: Processing 1 = the last choice, Band 2 Type 0.6 = the fourth of six.
vst3_set="Processing=1;Band 1 Type=1;Band 2 Type=0.6"
lua HC_MODE=create HC_DIR="$work/vst3-session" HC_NAME=vst3 HC_TYPE=VST3 HC_PLUGIN="velmora Zadidaro" HC_SET="$vst3_set"
# The VST3 declares its choices as lists (Vst::ParameterInfo::kIsList, with a step count);
# Ardour 7.3 does not read that flag, so it has no names for them: reported, not failed.
lua HC_MODE=check HC_DIR="$work/vst3-session" HC_NAME=vst3 HC_TYPE=VST3 HC_PLUGIN="velmora Zadidaro" \
    HC_SET="$vst3_set" HC_CHOICES="Processing;Band 1 Type;Band 2 Type" HC_NAMES=note
cp "$work/list.txt" "$work/vst3-list.txt"
grep -E " (Processing|Band 1 Type|Band 2 Type|Limiter Ceiling) " "$work/vst3-list.txt" | sed 's/^/    /'

[ "$failed" = 0 ] || fail "Ardour does not show or keep the plug-in's settings as set (the FAILED lines above)"
echo "ardour-check: passed"
