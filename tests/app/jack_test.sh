#!/usr/bin/env bash
# Runs the desktop application on its own dummy JACK server under a virtual display,
# with a settings file that selects JACK and unmutes the input. A probe client plays a
# known signal into the application, and a key into its third and fourth inputs, and
# records its output; the output must match the processor's own rendering of the same
# signal and key (a band follows the key, and must duck only while it sounds), and the
# window must show the output spectrum. Then the server goes away under the application, and is missing at the
# next start: the application must carry on, quit cleanly and keep JACK in its saved
# device setup. Pictures, recordings and logs are kept in the artefacts folder.
#
#   jack_test.sh <application> <settings tool> <probe> <check tool> <artefacts folder>
set -u
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
app="$1"
tool="$2"
probe="$3"
check="$4"
artefacts="$5"

client="velmora Zadidaro"
rate=48000
period=256
seconds=6

work="$(mktemp -d)"
mkdir -p "$artefacts"
rm -f "$artefacts"/*
jack_pid=""
xvfb_pid=""
app_pid=""
probe_pid=""

# The clients first and cleanly, then the server (see stop_jack_server in common.sh).
cleanup()
{
    # The probe runs under timeout, which passes SIGTERM on.
    for pid in "$probe_pid" "$app_pid"; do
        [ -n "$pid" ] && stop "$pid"
    done
    stop_jack_server
    [ -n "$xvfb_pid" ] && stop "$xvfb_pid"
    cp "$work"/*.log "$artefacts"/ 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# 1. A private dummy server, named for this run, with four capture ports, so that the
#    application has key inputs. Synchronous mode, with the server's long client timeout,
#    lets a slow cycle on a loaded machine finish instead of being dropped.
if ! start_jack_server "$work/jackd.log" "zadidaro-test-$$" 4 "$rate" "$period" --sync; then
    fail "dummy JACK server started"
    finish
fi
pass "dummy JACK server '$JACK_DEFAULT_SERVER' started"

# 2. A virtual display on a number the server picks itself.
if ! start_virtual_display "$work" 1920x1080x24; then fail "virtual display started"; finish; fi
export DISPLAY="$display"

# 3. Settings: JACK's "system" ports for both directions, input unmuted, a state with
#    a few bands moved so that the processing is far from a plain copy, band 6 (1 kHz)
#    following the key.
home="$work/home"
settings="$home/.config/velmora Zadidaro.settings"
write_jack_settings "$settings" "$rate" "$period"
timeout 60 "$tool" write "$settings" band2Gain=5 band3Gain=-6 band6Enabled=1 band6Dynamic=1 band6Sidechain=1 band6Range=-12 drive=40 processing=0
cp "$settings" "$artefacts/settings-before.xml"

# 4. The application, with its own HOME, registers as a JACK client named after the product.
HOME="$home" "$app" > "$work/app.log" 2>&1 &
app_pid=$!
if wait_until 120 has_port "$client:out_2" && wait_until 30 has_port "$client:in_4"; then
    pass "application registered its JACK ports as '$client', with the key's in_3 and in_4"
else
    fail "application registered its JACK ports as '$client', with the key's in_3 and in_4"
    timeout 10 jack_lsp > "$work/ports.log" 2>&1
    finish
fi

if wait_until 60 find_window; then pass "main window shown"; else fail "main window shown"; finish; fi
sleep 2
shoot "$artefacts/before.png" || fail "screenshot before the signal"

# 5. Play the signal and record. A measurement spoilt by the machine's load is repeated once.
playing_or_gone() { grep -q "probe: playing" "$work/probe.log" || ! kill -0 "$probe_pid"; }
for attempt in 1 2; do
    timeout 300 "$probe" "$client" "$seconds" "$work/sent.wav" "$work/received.wav" > "$work/probe.log" 2>&1 &
    probe_pid=$!
    if wait_until 120 playing_or_gone; then
        sleep 3
        shoot "$artefacts/during.png" || fail "screenshot while the signal plays"
    fi
    wait "$probe_pid"
    probe_status=$?
    probe_pid=""
    cat "$work/probe.log"
    cp "$work/probe.log" "$work/probe-$attempt.log"

    audio_ok=no
    if [ "$probe_status" -eq 0 ]; then
        timeout 120 "$check" audio "$settings" "$work/sent.wav" "$work/received.wav" "$period" > "$work/check-$attempt.log" 2>&1
        check_status=$?
        cat "$work/check-$attempt.log"
        if [ "$check_status" -eq 0 ]; then audio_ok=yes; break; fi
    fi
done
cp "$work/sent.wav" "$work/received.wav" "$artefacts"/ 2>/dev/null
if [ "$audio_ok" = yes ]; then
    pass "output matches the processor's rendering"
else
    fail "output matches the processor's rendering"
fi

if [ -f "$artefacts/during.png" ] && timeout 120 "$check" screenshot "$artefacts/before.png" "$artefacts/during.png"; then
    pass "window shows the live output spectrum"
else
    fail "window shows the live output spectrum"
fi

# quit_app <case>: SIGTERM must end the application cleanly within 15 s, and the saved
# device setup must still name JACK.
quit_app()
{
    kill -TERM "$app_pid"
    for _ in $(seq 1 150); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$app_pid" 2>/dev/null; then
        fail "$1: SIGTERM quits"
        kill -KILL "$app_pid"
        wait "$app_pid" 2>/dev/null
    else
        wait "$app_pid"
        status=$?
        if [ "$status" -eq 0 ]; then pass "$1: SIGTERM quits cleanly"; else fail "$1: SIGTERM quits cleanly (status $status)"; fi
    fi
    app_pid=""
    if grep -q 'deviceType="JACK"' "$settings"; then pass "$1: JACK kept in the saved device setup"; else fail "$1: JACK kept in the saved device setup"; fi
}

# 6. Quitting keeps JACK as the device for the next start.
quit_app "after playing"
cp "$settings" "$artefacts/settings-after.xml"

# 7. The server goes away under the running application, then is not there at the next
#    start: the application carries on without audio and forgets nothing.
HOME="$home" "$app" >> "$work/app.log" 2>&1 &
app_pid=$!
if wait_until 120 has_port "$client:out_2"; then
    stop "$jack_pid"
    jack_pid=""
    sleep 2
    if kill -0 "$app_pid" 2>/dev/null; then pass "survives the server's end"; else fail "survives the server's end"; fi
    quit_app "server gone"
else
    fail "application registered its JACK ports again"
fi

HOME="$home" "$app" >> "$work/app.log" 2>&1 &
app_pid=$!
sleep 3
if kill -0 "$app_pid" 2>/dev/null; then pass "starts without a server"; else fail "starts without a server"; fi
quit_app "no server"

finish
