#!/usr/bin/env bash
# Proves with jalv (the LV2 reference host, console version) that values typed at jalv's
# prompt reach the plug-in itself: a test signal runs through it on a private JACK server and
# is recorded while `set band1Gain 6` and then `set processing 2` are sent on jalv's stdin; the
# recording changes as those settings say. jalv's own echo of the port ("processing =
# 2.000000") only shows the host's port; the sound shows the plug-in took the value.
#
#     tests/hosts/jalv-check.sh
#
# ZADIDARO_LV2_BUNDLE picks the bundle (default: the build's); HOSTCHECK_KEEP=1 keeps the
# temporary folder (the recording, jalv's output). Needs jalv, jackd with its example clients
# (jack_simple_client, jack_rec, jack_connect) and python3. Not run by CI.
#
# The signal is jack_simple_client's: 240 Hz on the left, 720 Hz on the right (its 200-sample
# table at 48 kHz, stepped by 1 and 3). jalv starts with band 1 a Bell at 240 Hz, Q 1, 0 dB, the
# master chain and auto gain off (`-c`), so the first stretch is the input unchanged. Then:
#   band1Gain 6    the left's 240 Hz rises by 6 dB, the right's 720 Hz by under 1 dB (the Bell's skirt)
#   processing 2   (Side) the Bell acts on the side only: with different left and right, the
#                  240 Hz on the left is half mid, half side, so it lies +3.5 dB over the input
#                  (20·log10(0.5 + 0.5·2)), the right's 720 Hz again within 1 dB
# Each stretch lasts 2.5 s; the levels are measured over one second in its middle.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
bundle="${ZADIDARO_LV2_BUNDLE:-${ZADIDARO_BUILD_DIR:-$root/build}/VelmoraZadidaro_artefacts/Release/LV2/velmora Zadidaro.lv2}"
uri="https://velmora.audio/plugins/zadidaro"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

for tool in jalv jackd jack_simple_client jack_rec jack_connect jack_lsp python3; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done
[ -f "$bundle/manifest.ttl" ] || fail "no LV2 bundle at '$bundle' (build first, or set ZADIDARO_LV2_BUNDLE)"

work="$(mktemp -d)"
pids=()
stop() { # TERM, and KILL after 5 s: JACK clients can hang in their shutdown when the server goes
    kill "$1" 2>/dev/null || return 0
    for _ in $(seq 20); do
        case "$(ps -o stat= -p "$1" 2>/dev/null)" in "" | Z*) break ;; esac
        sleep 0.25
    done
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
cleanup() {
    exec 4>&- || true
    # The clients first, the server last.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop "${pids[i]}"; done
    if [ "${HOSTCHECK_KEEP:-0}" = 1 ]; then echo "kept the files in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 143' TERM INT

mkdir -p "$work/lv2"
cp -r "$bundle" "$work/lv2/"
export LV2_PATH="$work/lv2" JACK_DEFAULT_SERVER="zadidaro-hostcheck-$$"

jackd --no-realtime -d dummy -r 48000 -p 1024 >"$work/jackd.log" 2>&1 &
pids+=($!)
sleep 2
kill -0 "${pids[0]}" 2>/dev/null || fail "jackd did not start: $(tail -3 "$work/jackd.log")"

jack_simple_client >"$work/source.log" 2>&1 &
pids+=($!)

# jalv reads its commands from a FIFO kept open here, so they can be sent one at a time.
mkfifo "$work/commands"
jalv -n zadidaro -x -c masterEnabled=0 -c autogain=0 -c band1Enabled=1 -c band1Type=0 \
    -c band1Frequency=240 -c band1Q=1 -c band1Gain=0 "$uri" <"$work/commands" >"$work/jalv.log" 2>&1 &
pids+=($!)
exec 4>"$work/commands"

for _ in $(seq 40); do
    jack_lsp 2>/dev/null | grep -qx "zadidaro:audio_out_2" && break
    kill -0 "${pids[2]}" 2>/dev/null || { cat "$work/jalv.log" >&2; fail "jalv quit"; }
    sleep 0.25
done
jack_lsp | grep -qx "zadidaro:audio_out_2" || fail "jalv's ports did not appear: $(tail -5 "$work/jalv.log")"
jack_connect jack_simple_client:output1 zadidaro:audio_in_1
jack_connect jack_simple_client:output2 zadidaro:audio_in_2
sleep 0.5

echo "== jalv $(dpkg-query -W -f='${Version}' jalv 2>/dev/null || echo '?'): recording while settings change"
jack_rec -f "$work/out.wav" -d 8 -b 16 zadidaro:audio_out_1 zadidaro:audio_out_2 >"$work/rec.log" 2>&1 &
pids+=($!)
rec=$!
sleep 2.5
echo "set band1Gain 6" >&4
sleep 2.5
echo "set processing 2" >&4
sleep 0.5
echo "controls" >&4
wait "$rec" || fail "jack_rec failed: $(tail -3 "$work/rec.log")"
sleep 0.5
echo "  jalv shows: $(grep -o 'band1Gain = [0-9.-]*\|processing = [0-9.-]*' "$work/jalv.log" | tail -2 | tr '\n' ' ')"

for stretch in 0.75 3.25 5.75; do
    python3 "$here/hostcheck.py" levels "$work/out.wav" --from "$stretch" 240 720 >"$work/at-$stretch.json"
done
python3 - "$work" <<'EOF'
import json, sys
w = sys.argv[1]
level = {s: json.load(open(f"{w}/at-{s}.json"))["channels"] for s in ("0.75", "3.25", "5.75")}
flat, boost, side = (level[s] for s in ("0.75", "3.25", "5.75"))
def d(stage, ch, f):
    return stage[ch]["levels_db"][f] - flat[ch]["levels_db"][f]
rows = [
    ("input, unchanged (reference)", flat[0]["levels_db"]["240.0"], flat[1]["levels_db"]["720.0"], None),
    ("band1Gain 6: left 240 Hz +6 dB", d(boost, 0, "240.0"), d(boost, 1, "720.0"),
     5.5 < d(boost, 0, "240.0") < 6.5 and abs(d(boost, 1, "720.0")) < 1.0),
    ("processing 2 (Side): left 240 Hz +3.5 dB", d(side, 0, "240.0"), d(side, 1, "720.0"),
     3.0 < d(side, 0, "240.0") < 4.0 and abs(d(side, 1, "720.0")) < 1.0),
]
failed = False
for what, left, right, ok in rows:
    mark = "    " if ok is None else ("ok  " if ok else "FAIL")
    failed |= ok is False
    print(f"{mark} {what}: left 240 Hz {left:+.2f} dB, right 720 Hz {right:+.2f} dB")
sys.exit(1 if failed else 0)
EOF
echo "jalv-check: passed"
