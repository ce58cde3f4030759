# Sourced by the application tests: counted results and a virtual display of their own.

failures=0
passes=0

pass() { passes=$((passes + 1)); echo "ok: $1"; }
fail() { failures=$((failures + 1)); echo "FAILED: $1"; }
expect_eq() { if [ "$2" = "$3" ]; then pass "$1"; else fail "$1 (expected '$3', got '$2')"; fi; }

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
