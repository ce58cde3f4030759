#!/usr/bin/env bash
# Starts the desktop application the ways a user does and checks its settings file:
# headless and under a virtual display, quit by SIGTERM, SIGINT and the window's
# close button, with a saved state, a corrupt one and none at all, with a damaged
# settings file, and with SIGTERM as early in start-up as the application can take it.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
app="$1"
tool="$2"

work="$(mktemp -d)"
xvfb_pid=""

started_pids=()

cleanup()
{
    for pid in "${started_pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

settings_of() { echo "$1/.config/velmora Zadidaro.settings"; }

# start_app <home> <display or empty>: starts the application, sets $app_pid.
start_app()
{
    mkdir -p "$1/.config"
    if [ -n "$2" ]; then
        HOME="$1" DISPLAY="$2" "$app" > "$1/app.log" 2>&1 &
    else
        env -u DISPLAY -u WAYLAND_DISPLAY HOME="$1" "$app" > "$1/app.log" 2>&1 &
    fi
    app_pid=$!
    started_pids+=("$app_pid")
    wait_ready "$app_pid"
}

# wait_ready <pid>: waits (at most 60 s) until the process has installed its SIGTERM handler,
# the first thing the application does, so that a loaded machine's slow start-up is not
# mistaken for a fault and a signal sent next is never the default, fatal one.
wait_ready()
{
    local caught
    for _ in $(seq 1 600); do
        caught="$(awk '/^SigCgt:/ { print $2 }' "/proc/$1/status" 2>/dev/null)" || return 0
        [ -n "$caught" ] || return 0
        (( (16#$caught >> 14) & 1 )) && return 0
        sleep 0.1
    done
}

# find_window: sets $window to the application's main window on $display, waiting up to
# 30 s for it to appear and then a second for it to draw; empty if it never appears.
find_window()
{
    window=""
    for _ in $(seq 1 300); do
        window="$(DISPLAY=$display xdotool search --name '^velmora Zadidaro$' 2>/dev/null | head -n 1)"
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -z "$window" ] || sleep 1
}

# wait_exit <pid> <seconds>: sets $status to the exit status, or "running" after the timeout.
wait_exit()
{
    status=running
    for _ in $(seq 1 $(( $2 * 10 ))); do
        if ! kill -0 "$1" 2>/dev/null; then
            wait "$1"
            status=$?
            return
        fi
        sleep 0.1
    done
}

still_running_after() { sleep "$2"; kill -0 "$1" 2>/dev/null && echo yes || echo no; }

read_param() { "$tool" read "$(settings_of "$1")" "$2" 2>/dev/null || echo missing; }

# 1. Headless, no settings file yet: stays up, quits on SIGTERM and writes its settings.
home="$work/fresh"
start_app "$home" ""
expect_eq "headless application stays up" "$(still_running_after "$app_pid" 3)" yes
kill -TERM "$app_pid"
wait_exit "$app_pid" 15
expect_eq "SIGTERM quits cleanly" "$status" 0
keys="$("$tool" keys "$(settings_of "$home")" | sort | tr '\n' ' ')"
case "$keys" in *filterState*shouldMuteInput*) pass "settings file written ($keys)" ;; *) fail "settings keys: '$keys'" ;; esac
expect_eq "fresh state holds defaults" "$(read_param "$home" band3Gain)" 0
expect_eq "fresh state holds default tightness" "$(read_param "$home" tight)" 35

# 2. Headless with a saved state: restored on start, written back on SIGINT.
home="$work/saved"
mkdir -p "$home/.config"
"$tool" write "$(settings_of "$home")" band3Gain=6 tone=-40 processing=2
start_app "$home" ""
sleep 3
kill -INT "$app_pid"
wait_exit "$app_pid" 15
expect_eq "SIGINT quits cleanly" "$status" 0
expect_eq "restored state saved again (band3Gain)" "$(read_param "$home" band3Gain)" 6
expect_eq "restored state saved again (tone)" "$(read_param "$home" tone)" -40
expect_eq "restored state saved again (processing)" "$(read_param "$home" processing)" 2

# 3. A corrupt filterState leaves the defaults.
for corrupt in '@@@ not base64 @@@' '12.abcdefgh' ''; do
    home="$work/corrupt-$RANDOM"
    mkdir -p "$home/.config"
    "$tool" write-raw "$(settings_of "$home")" "$corrupt"
    start_app "$home" ""
    sleep 2
    kill -TERM "$app_pid"
    wait_exit "$app_pid" 15
    expect_eq "corrupt state '$corrupt': quits cleanly" "$status" 0
    expect_eq "corrupt state '$corrupt': defaults saved" "$(read_param "$home" band3Gain)" 0
done

# 4. A second launch runs as a second instance.
home="$work/twice"
start_app "$home" ""
first=$app_pid
start_app "$home" ""
second=$app_pid
expect_eq "first instance keeps running" "$(still_running_after "$first" 3)" yes
expect_eq "second instance runs too" "$(still_running_after "$second" 0)" yes
kill -TERM "$first" "$second"
wait_exit "$first" 15
expect_eq "first instance quits" "$status" 0
wait_exit "$second" 15
expect_eq "second instance quits" "$status" 0

# 5. A damaged settings file is kept as .bad (one copy at most), reported in one line,
#    and replaced by a valid file on quit; the application starts with defaults.
deep="<PROPERTIES>$(printf '<VALUE>%.0s' $(seq 1 30000))"
damaged=(
    '<PROPERTIES><VALUE name="x"><?pi x?>text</VALUE></PROPERTIES>'
    '<PROPERTIES><VALUE name="filterState" val="-5."/></PROPERTIES>'
    '<PROPERTIES><VALUE name="filterState" val="99999999999999999999."/></PROPERTIES>'
    '<!DOCTYPE PROPERTIES [<!ENTITY a "&Xa;">]><PROPERTIES>&a;</PROPERTIES>'
    "$deep"
)
home="$work/damaged"
mkdir -p "$home/.config"
settings="$(settings_of "$home")"
for i in "${!damaged[@]}"; do
    printf '%s' "${damaged[$i]}" > "$settings"
    start_app "$home" ""
    sleep 2
    expect_eq "damaged file $i: application stays up" "$(still_running_after "$app_pid" 0)" yes
    kill -TERM "$app_pid"
    wait_exit "$app_pid" 15
    expect_eq "damaged file $i: quits cleanly" "$status" 0
    expect_eq "damaged file $i: kept as .bad" "$(cmp -s "$settings.bad" <(printf '%s' "${damaged[$i]}") && echo yes || echo no)" yes
    expect_eq "damaged file $i: one line on stderr" "$(grep -c 'settings\.bad' "$home/app.log")" 1
    expect_eq "damaged file $i: valid file written" "$("$tool" check "$settings")" ok
    expect_eq "damaged file $i: defaults saved" "$(read_param "$home" band3Gain)" 0
done
expect_eq "only one bad copy kept" "$(ls "$home/.config" | sort | tr '\n' ' ')" "velmora Zadidaro.settings velmora Zadidaro.settings.bad "

# 6. SIGTERM as soon as the application handles it, long before start-up is done:
#    the saved state is restored and written back.
home="$work/early"
mkdir -p "$home/.config"
"$tool" write "$(settings_of "$home")" band3Gain=6
start_app "$home" ""
caught=no
for _ in $(seq 1 2000); do
    mask="$(awk '/^SigCgt:/ { print $2 }' "/proc/$app_pid/status" 2>/dev/null)"
    if [ -n "$mask" ] && (( (16#$mask >> 14) & 1 )); then caught=yes; break; fi
    sleep 0.005
done
kill -TERM "$app_pid"
expect_eq "SIGTERM handler installed early" "$caught" yes
wait_exit "$app_pid" 20
expect_eq "early SIGTERM quits cleanly" "$status" 0
expect_eq "early SIGTERM saves the state" "$(read_param "$home" band3Gain)" 6

# 7. Under a virtual display: the window appears; SIGTERM and the close button save.
if ! command -v Xvfb > /dev/null || ! command -v xdotool > /dev/null; then
    fail "Xvfb and xdotool are needed for the windowed cases"
elif ! start_virtual_display "$work" 1920x1080x24; then
    fail "virtual display started"
else
    home="$work/window"
    mkdir -p "$home/.config"
    "$tool" write "$(settings_of "$home")" band3Gain=6
    start_app "$home" "$display"
    find_window
    if [ -n "$window" ]; then pass "main window shown"; else fail "main window shown"; fi
    kill -TERM "$app_pid"
    wait_exit "$app_pid" 15
    expect_eq "windowed SIGTERM quits cleanly" "$status" 0
    expect_eq "windowed SIGTERM saves state" "$(read_param "$home" band3Gain)" 6

    "$tool" write "$(settings_of "$home")" band3Gain=-7
    start_app "$home" "$display"
    find_window
    if [ -n "$window" ]; then
        eval "$(DISPLAY=$display xdotool getwindowgeometry --shell "$window")"
        # The window draws its own title bar; the close button is its rightmost button.
        DISPLAY=$display xdotool mousemove $((X + WIDTH - 16)) $((Y + 12)) click 1
    fi
    wait_exit "$app_pid" 15
    expect_eq "close button quits cleanly" "$status" 0
    expect_eq "close button saves state" "$(read_param "$home" band3Gain)" -7
    keys="$("$tool" keys "$(settings_of "$home")" | sort | tr '\n' ' ')"
    case "$keys" in *windowX*windowY*) pass "window position saved" ;; *) fail "window position keys: '$keys'" ;; esac

    home="$work/window-damaged"
    mkdir -p "$home/.config"
    printf '%s' '<PROPERTIES><?pi x?>text</PROPERTIES>' > "$(settings_of "$home")"
    start_app "$home" "$display"
    find_window
    if [ -n "$window" ]; then pass "damaged file: main window shown"; else fail "damaged file: main window shown"; fi
    kill -TERM "$app_pid"
    wait_exit "$app_pid" 15
    expect_eq "damaged file, windowed: quits cleanly" "$status" 0
    expect_eq "damaged file, windowed: valid file written" "$("$tool" check "$(settings_of "$home")")" ok
    expect_eq "damaged file, windowed: kept as .bad" "$([ -f "$(settings_of "$home").bad" ] && echo yes || echo no)" yes
fi

finish
