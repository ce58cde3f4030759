#!/usr/bin/env bash
# Runs a command on a virtual display of its own, with a temporary home folder (what an
# editor saves stays there).
#
#     with_display.sh <command> [arguments...]
set -u
source "$(dirname "${BASH_SOURCE[0]}")/../app/common.sh"

work="$(mktemp -d)"
xvfb_pid=""
cleanup()
{
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

if ! start_virtual_display "$work" 1600x1000x24; then
    echo "the virtual display did not start"
    exit 1
fi

mkdir -p "$work/home"
DISPLAY="$display" HOME="$work/home" "$@"
