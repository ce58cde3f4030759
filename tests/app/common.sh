# Sourced by the application tests and the hand checks in tests/hosts: counted results,
# waiting with a deadline, a virtual display and a private JACK server of their own, and the
# saved states the application and jalv start from.

failures=0
passes=0

pass() { passes=$((passes + 1)); echo "ok: $1"; }
fail() { failures=$((failures + 1)); echo "FAILED: $1"; }
expect_eq() { if [ "$2" = "$3" ]; then pass "$1"; else fail "$1 (expected '$3', got '$2')"; fi; }

# finish: prints the counts and exits, 0 only when something passed and nothing failed.
finish()
{
    echo "$passes passed, $failures failed"
    [ "$failures" -eq 0 ] && [ "$passes" -gt 0 ]
    exit $?
}

# wait_until <seconds> <command...>: polls the command (its output dropped) every 0.1 s
# until it succeeds; fails once the seconds have passed.
wait_until()
{
    local deadline=$((SECONDS + $1))
    shift
    until "$@" > /dev/null 2>&1; do
        [ "$SECONDS" -ge "$deadline" ] && return 1
        sleep 0.1
    done
}

# stop <pid>: SIGTERM, SIGKILL if the process is still there after 10 s, then reaped.
stop()
{
    kill -TERM "$1" 2>/dev/null || return 0
    for _ in $(seq 1 100); do
        case "$(ps -o stat= -p "$1" 2>/dev/null)" in "" | Z*) break ;; esac
        sleep 0.1
    done
    kill -KILL "$1" 2>/dev/null
    wait "$1" 2>/dev/null
}

# start_virtual_display <folder> <width>x<height>x<depth>: starts Xvfb on a free display and
# waits until it is ready. Sets $display (":N") and $xvfb_pid; fails when no display came
# up. The number is drawn at random well above the low ones other programs assume (":0"),
# and a server that finds its number taken by another run exits, so the next draw is tried:
# two runs never share a display. The server's log is <folder>/xvfb.log.
start_virtual_display()
{
    local number

    for _ in $(seq 1 20); do
        number=$((200 + RANDOM % 800))
        rm -f "$1/display"
        Xvfb ":$number" -displayfd 3 -screen 0 "$2" -nolisten tcp 3> "$1/display" > "$1/xvfb.log" 2>&1 &
        xvfb_pid=$!

        for _ in $(seq 1 300); do
            if [ -s "$1/display" ]; then
                display=":$number"
                return 0
            fi
            kill -0 "$xvfb_pid" 2>/dev/null || break
            sleep 0.1
        done

        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    done

    xvfb_pid=""
    return 1
}

# The JACK server's ports; every outside command has a time limit, so that nothing can hold
# a test up.
ports() { timeout 10 jack_lsp 2>/dev/null; }
has_port() { ports | grep -qxF "$1"; }

# start_jack_server <log> <name> <capture ports> <rate> <period> [jackd options...]: a
# private dummy server with two playback ports, named <name>-<random number>, and waits
# until its ports are there. Exports JACK_DEFAULT_SERVER, so that every client of the run
# finds it, and JACK_NO_START_SERVER, so that a client never starts a server of its own;
# sets $jack_pid. A long client timeout lets a slow cycle on a loaded machine finish
# instead of being dropped. Three tries, each under a new name; fails with $jack_pid empty.
# The server's output goes to <log>.
start_jack_server()
{
    local log="$1" name="$2" capture="$3" rate="$4" period="$5"
    shift 5
    export JACK_NO_START_SERVER=1
    for _ in 1 2 3; do
        export JACK_DEFAULT_SERVER="$name-$RANDOM"
        jackd --no-realtime "$@" --timeout 5000 --name "$JACK_DEFAULT_SERVER" \
            -d dummy -C "$capture" -P 2 -r "$rate" -p "$period" -w $((period * 1000000 / rate)) > "$log" 2>&1 &
        jack_pid=$!
        wait_until 30 has_port system:playback_1 && return 0
        stop "$jack_pid"
        jack_pid=""
    done
    return 1
}

# stop_jack_server: ends the server, if it still runs, and removes the shared memory named
# after it that a server which did not get to clean up leaves behind. Its clients should
# have quit first, and cleanly: a JACK server whose clients were killed under it can take
# many seconds over its own end and then leave its entry in JACK's table of servers
# (/dev/shm/jack-shm-registry), which only a server of the same name clears; the table has
# room for 8, and once it is full no server starts.
stop_jack_server()
{
    [ -n "${jack_pid:-}" ] && stop "$jack_pid"
    jack_pid=""
    [ -n "${JACK_DEFAULT_SERVER:-}" ] && rm -f /dev/shm/jack_"${JACK_DEFAULT_SERVER}"_* /dev/shm/jack_*"_${JACK_DEFAULT_SERVER}_"*
    return 0
}

# write_jack_settings <settings file> <rate> <period>: the application's settings file,
# with JACK's "system" ports for both directions at that rate and period and the input
# unmuted; the state in it is the default one until the settings tool writes another.
write_jack_settings()
{
    mkdir -p "$(dirname "$1")"
    cat > "$1" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="$2" audioDeviceBufferSize="$3"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
EOF
}

# write_lv2_state <folder> <plug-in URI> <state text>: a state directory that `jalv -l`
# loads, holding the plug-in's state text (the settings tool's state-text) under its state
# key, <URI>:StateString.
write_lv2_state()
{
    mkdir -p "$1"
    cat > "$1/state.ttl" <<EOF
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .

<>
	a pset:Preset ;
	lv2:appliesTo <$2> ;
	state:state [
		<$2:StateString> "$3"
	] .
EOF
}

# find_window: the newest visible window titled exactly $client (the application's), into
# $window; fails when there is none (the toolkit may replace it while starting up).
find_window() { window="$(timeout 10 xdotool search --onlyvisible --name "^$client\$" 2>/dev/null | tail -n 1)"; [ -n "$window" ]; }

# shoot <file>: a picture of that window, cut from the whole screen (taken into $work);
# $shot_at is when, in ms (now_ms).
shoot()
{
    local WIDTH HEIGHT X Y
    find_window || return 1
    eval "$(timeout 10 xdotool getwindowgeometry --shell "$window")"
    [ -n "${WIDTH:-}" ] || return 1
    shot_at=$(now_ms)
    timeout 60 import -window root "$work/screen.png" \
        && timeout 60 convert "$work/screen.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1"
}

# The wall clock in ms, and a span in ms as seconds with two decimals.
now_ms() { local t="${EPOCHREALTIME//[.,]/}"; echo $((t / 1000)); }
in_seconds() { printf '%d.%02d' $(($1 / 1000)) $(($1 % 1000 / 10)); }
