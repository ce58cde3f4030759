#!/usr/bin/env bash
# Proves in the built application, on a private JACK server under a virtual display, that
# listening to a band works as a user does it: Alt held on a press of the band's node.
# The probe client of the application test plays its signal (110 Hz and 1 kHz on the left,
# 165 Hz and 3.5 kHz on the right, over noise) and records the output; band 1 is a Bell at
# 1 kHz, Q 2, 0 dB, the only band on, master chain and auto gain off, so the output is the
# input until the band is heard alone. About two seconds in, the script finds band 1's node
# in a screenshot (the selected node's colour), holds Alt and presses it for two seconds,
# then releases. While held, the 110 Hz tone must drop by 15 dB or more against the 1 kHz
# one (the band-pass at 1 kHz, Q 2 takes 25 dB off it), the window must show the listening
# ring and line, and after the release the sound must be the input again.
#
#     tests/hosts/listen-check.sh
#
# ZADIDARO_BUILD_DIR picks the build (default: build/); HOSTCHECK_KEEP=1 keeps the temporary
# folder (screenshots, recordings, logs). Needs jackd, Xvfb, xdotool, imagemagick and
# python3. Not run by CI.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${ZADIDARO_BUILD_DIR:-$root/build}"
app="$build/VelmoraZadidaro_artefacts/Release/Standalone/velmora Zadidaro"
probe="$build/tests/zadidaro_jack_probe"
tool="$build/tests/zadidaro_settings_tool"
source "$root/tests/app/common.sh"

die() {
    echo "FAIL: $*" >&2
    exit 1
}

for t in jackd Xvfb xdotool import convert python3; do command -v "$t" >/dev/null || die "$t is not installed"; done
for f in "$app" "$probe" "$tool"; do [ -x "$f" ] || die "$f is not built"; done

work="$(mktemp -d)"
jack_pid="" app_pid="" xvfb_pid=""
cleanup() {
    # The application first and cleanly, then the server (see stop_jack_server in tests/app/common.sh).
    [ -n "$app_pid" ] && stop "$app_pid"
    stop_jack_server
    [ -n "$xvfb_pid" ] && stop "$xvfb_pid"
    if [ "${HOSTCHECK_KEEP:-0}" = 1 ]; then echo "kept the files in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 143' TERM INT

start_jack_server "$work/jackd.log" "zadidaro-listen-$$" 2 48000 256 --sync || die "jackd did not start: $(tail -3 "$work/jackd.log")"
start_virtual_display "$work" 1920x1080x24 || die "no virtual display"
export DISPLAY="$display"

home="$work/home"
settings="$home/.config/velmora Zadidaro.settings"
write_jack_settings "$settings" 48000 256
"$tool" write "$settings" band1Type=0 band1Frequency=1000 band1Q=2 band1Gain=0 band2Enabled=0 band3Enabled=0 band4Enabled=0 \
    masterEnabled=0 autogain=0 >/dev/null || die "cannot write the settings"

HOME="$home" "$app" >"$work/app.log" 2>&1 &
app_pid=$!
window=""
for _ in $(seq 100); do
    window="$(xdotool search --onlyvisible --name '^velmora Zadidaro$' 2>/dev/null | tail -1)"
    [ -n "$window" ] && break
    sleep 0.2
done
[ -n "$window" ] || die "the application's window did not appear"
sleep 3

shoot() { # shoot <file>: the window, cut from the screen
    local WIDTH HEIGHT X Y
    eval "$(xdotool getwindowgeometry --shell "$window")"
    import -window root "$work/screen.png" && convert "$work/screen.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1"
}

shoot "$work/before.png"
# The selected node (band 1) is the only thing drawn in its colour.
read -r nx ny < <(convert "$work/before.png" txt:- | python3 -c '
import sys, re
xs, ys = [], []
for line in sys.stdin:
    m = re.match(r"(\d+),(\d+): .*#FFC857", line)
    if m and int(m.group(2)) > 120:
        xs.append(int(m.group(1))); ys.append(int(m.group(2)))
print(sum(xs) // max(1, len(xs)), sum(ys) // max(1, len(ys)))')
[ "${nx:-0}" -gt 0 ] || die "band 1's node is not in the picture"
echo "band 1's node at $nx, $ny"
"$probe" "velmora Zadidaro" 7 "$work/sent.wav" "$work/received.wav" >"$work/probe.log" 2>&1 &
probe_pid=$!
sleep 3
xdotool mousemove --window "$window" "$nx" "$ny" keydown alt mousedown 1
sleep 1
shoot "$work/during.png"
sleep 1
xdotool mouseup 1 keyup alt
wait "$probe_pid" || die "the probe failed: $(tail -3 "$work/probe.log")"

listening_pixels="$(convert "$work/during.png" txt:- | grep -c '#FF5C8A')"
echo "the window shows the listening colour on $listening_pixels pixels while Alt is held"

python3 - "$work/received.wav" "$listening_pixels" <<'PY'
import array, math, struct, sys
data = open(sys.argv[1], "rb").read()
i, channels = 12, 2
while i < len(data):
    cid, size = data[i:i + 4], struct.unpack("<I", data[i + 4:i + 8])[0]
    if cid == b"fmt ":
        channels = struct.unpack("<H", data[i + 10:i + 12])[0]
    if cid == b"data":
        samples = array.array("f"); samples.frombytes(data[i + 8:i + 8 + size]); break
    i += 8 + size
rate, window = 48000, 9600
def level(f, start):
    re = im = 0.0
    w = 2 * math.pi * f / rate
    for t in range(start, start + window):
        x = samples[t * channels]
        re += x * math.cos(w * t); im += x * math.sin(w * t)
    return 20 * math.log10(2 * math.hypot(re, im) / window + 1e-9)
frames = len(samples) // channels
# 110 Hz against 1 kHz on the left, every 0.2 s of the signal (the probe's tail is silence)
ratios = [level(110, s) - level(1000, s) for s in range(0, frames - rate // 4 - window, window)]
print("110 Hz over 1 kHz, every 0.2 s:", " ".join(f"{r:.0f}" for r in ratios))
normal = sorted(ratios[:5])[2]
drop = normal - min(ratios)
back = abs(sorted(ratios[-4:])[1] - normal)
print(f"normal {normal:.1f} dB; while listening {drop:.1f} dB lower; after the release within {back:.1f} dB")
ok = drop >= 15 and back <= 2 and int(sys.argv[2]) >= 50
print("listen-check:", "passed" if ok else "FAILED")
sys.exit(0 if ok else 1)
PY
