# Sourced by the application tests: counted results and a virtual display of their own.

failures=0
passes=0

pass() { passes=$((passes + 1)); echo "ok: $1"; }
fail() { failures=$((failures + 1)); echo "FAILED: $1"; }
expect_eq() { if [ "$2" = "$3" ]; then pass "$1"; else fail "$1 (expected '$3', got '$2')"; fi; }

# start_virtual_display <folder> <width>x<height>x<depth>: starts Xvfb on a display number
# the server picks itself, so that runs at the same time never meet, and waits until it
# is ready. Sets $display (":N") and $xvfb_pid; fails when no display came up within
# 30 seconds. The server's log is <folder>/xvfb.log.
start_virtual_display()
{
    Xvfb -displayfd 3 -screen 0 "$2" -nolisten tcp 3> "$1/display" > "$1/xvfb.log" 2>&1 &
    xvfb_pid=$!

    for _ in $(seq 1 300); do
        if [ -s "$1/display" ]; then
            display=":$(head -n 1 "$1/display")"
            return 0
        fi
        kill -0 "$xvfb_pid" 2>/dev/null || return 1
        sleep 0.1
    done

    return 1
}
