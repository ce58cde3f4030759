#!/usr/bin/env bash
# The editor in the real application under a virtual display, used as a person would,
# with band 3 as a lone bell (1 kHz, +9 dB, Q 1):
#   - with the response view off the graph is exactly the specified one, node included;
#   - "c" turns the view on and the curve passes through band 3's node;
#   - the choice survives a restart;
#   - a node drag followed by Ctrl+Z puts the band back, also in the saved state;
#   - a drag that starts far from the node moves nothing, and a double-click on an empty
#     place switches band 1 on there as a bell.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
app="$1"
tool="$2"
probe="$3"

work="$(mktemp -d)"
xvfb_pid=""
app_pid=""

cleanup()
{
    [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

expect_ge() { if [ "$2" -ge "$3" ] 2>/dev/null; then pass "$1 ($2)"; else fail "$1 (expected at least $3, got '$2')"; fi; }
# expect_near <what> <value> <expected> <tolerance>
expect_near()
{
    if awk -v a="$2" -v b="$3" -v t="$4" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(a != "" && d <= t) }'; then
        pass "$1 ($2)"
    else
        fail "$1 (expected $3 +- $4, got '$2')"
    fi
}

if ! command -v Xvfb > /dev/null || ! command -v xdotool > /dev/null || ! command -v import > /dev/null; then
    echo "Xvfb, xdotool and ImageMagick are needed"
    exit 1
fi

if ! start_virtual_display "$work" 1600x1000x24; then
    echo "the virtual display did not start"
    exit 1
fi
export DISPLAY="$display"

home="$work/home"
settings="$home/.config/velmora Zadidaro.settings"
editor_settings="$home/.config/velmora Zadidaro/editor.settings"
mkdir -p "$home/.config"
"$tool" write "$settings" band1Enabled=0 band2Enabled=0 band4Enabled=0 band3Type=0 band3Frequency=1000 band3Gain=9 band3Q=1

window=""
start_app()
{
    HOME="$home" "$app" > "$home/app.log" 2>&1 &
    app_pid=$!
    window=""
    for _ in $(seq 1 100); do
        window="$(xdotool search --name '^velmora Zadidaro$' 2>/dev/null | head -n 1)"
        [ -n "$window" ] && break
        sleep 0.1
    done
    sleep 2 # let the window draw
    eval "$(xdotool getwindowgeometry --shell "$window" 2>/dev/null)"
}

quit_app()
{
    kill -TERM "$app_pid"
    for _ in $(seq 1 150); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    wait "$app_pid"
    status=$?
    app_pid=""
}

shot() { sleep 0.5; import -window root "$work/$1.png"; echo "$work/$1.png"; }

# Screen position of a point given relative to the graph box's top-left corner.
graph_x=0
graph_y=0
locate_graph() { read -r graph_x graph_y _ _ < <("$probe" graph "$1"); }

# 1. View off: the specified graph, and the node where it belongs.
start_app
[ -n "$window" ] && pass "window shown" || fail "window shown"
off="$(shot off)"
expect_eq "graph box at 1100 x 800" "$("$probe" graph "$off" | cut -d' ' -f3-)" "1052 254"
locate_graph "$off"
expect_eq "no curve drawn with the view off" "$("$probe" count "$off" ffe8eef7)" 0
for row in 31 63 95 127 158 190 222; do
    expect_eq "grid line at row $row" "$("$probe" row "$off" "$row")" "ff2b3240"
done
# 1 kHz and +9 dB: (24 + 605.1, 94 + 79.4) in the editor.
read -r node_x node_y < <("$probe" node "$off")
expect_near "band 3 node x" "$node_x" 605.1 1
expect_near "band 3 node y" "$node_y" 79.4 1

# 2. Click an empty part of the graph (it gives the editor the keyboard; nothing else
#    happens there), then "c".
xdotool mousemove $((graph_x + 980)) $((graph_y + 230)) click 1
sleep 0.3
xdotool key c
on="$(shot on)"
expect_ge "curve drawn with the view on" "$("$probe" count "$on" ffe8eef7)" 500
expect_near "curve passes through band 3's node height" "$("$probe" curve-gap "$on")" 0 2
xdotool key c
again="$(shot off-again)"
# A repaint of the graph's rectangle alone (the analyser timer's kind) may shade the box's
# edge column one level differently from a whole-window paint: allow that, nothing more.
if compare -fuzz 1% -metric AE "$off" "$again" null: 2>/dev/null; then pass "view off again: same pixels as before"; else fail "view off again: same pixels as before"; fi
xdotool key c
sleep 0.3
quit_app
expect_eq "quits cleanly" "$status" 0
expect_eq "choice written to the editor's own file" "$(grep -c '^responseCurve=1$' "$editor_settings" 2>/dev/null)" 1

# 3. After a restart the view is on.
start_app
restarted="$(shot restarted)"
expect_ge "curve drawn after a restart" "$("$probe" count "$restarted" ffe8eef7)" 500

# 4. Drag band 3's node, then Ctrl+Z.
locate_graph "$restarted"
read -r node_x node_y < <("$probe" node "$restarted")
sx=$(printf '%.0f' "$(awk -v a="$graph_x" -v b="$node_x" 'BEGIN { print a + b }')")
sy=$(printf '%.0f' "$(awk -v a="$graph_y" -v b="$node_y" 'BEGIN { print a + b }')")
xdotool mousemove "$sx" "$sy" mousedown 1
for step in 1 2 3 4 5 6; do
    xdotool mousemove $((sx - 30 * step)) $((sy + 15 * step))
    sleep 0.05
done
xdotool mouseup 1
dragged="$(shot dragged)"
read -r moved_x moved_y < <("$probe" node "$dragged")
expect_near "the drag moved the node left" "$(awk -v a="$node_x" -v b="$moved_x" 'BEGIN { print a - b }')" 180 3
xdotool key ctrl+z
undone="$(shot undone)"
read -r back_x back_y < <("$probe" node "$undone")
expect_near "Ctrl+Z puts the node back (x)" "$back_x" "$node_x" 0.5
expect_near "Ctrl+Z puts the node back (y)" "$back_y" "$node_y" 0.5

# 5. A drag from an empty corner moves nothing; a double-click on an empty place adds a node.
xdotool mousemove $((graph_x + 1000)) $((graph_y + 30)) mousedown 1
for step in 1 2 3 4; do
    xdotool mousemove $((graph_x + 1000 - 40 * step)) $((graph_y + 30 + 20 * step))
    sleep 0.05
done
xdotool mouseup 1
far="$(shot far-drag)"
read -r far_x far_y < <("$probe" node "$far")
expect_near "a drag far from the node leaves it (x)" "$far_x" "$node_x" 0.5
expect_near "a drag far from the node leaves it (y)" "$far_y" "$node_y" 0.5
node_pixels() { echo $(( $("$probe" count "$1" ff5cf2c7) + $("$probe" count "$1" ffffc857) )); }
one_node="$(node_pixels "$far")"
# 300, 200 in the graph: 10 Hz * 3000^(300 / 1052) = 98.1 Hz, 24 dB - 48 dB * 200 / 254 = -13.8 dB.
xdotool mousemove $((graph_x + 300)) $((graph_y + 200)) click --repeat 2 --delay 80 1
added="$(shot added)"
expect_ge "a double-click on an empty place draws a second node" "$(node_pixels "$added")" $((one_node * 2 - 10))
quit_app
expect_eq "quits cleanly after undo" "$status" 0
expect_near "saved band3Frequency" "$("$tool" read "$settings" band3Frequency)" 1000 0.5
expect_near "saved band3Gain" "$("$tool" read "$settings" band3Gain)" 9 0.01
# The far drag started nearest band 12's place (20 kHz, 0 dB), where no node is drawn.
expect_near "saved band12Frequency: the far drag moved no hidden band" "$("$tool" read "$settings" band12Frequency)" 20000 0.5
expect_near "saved band12Gain" "$("$tool" read "$settings" band12Gain)" 0 0.01
expect_eq "saved band1Enabled" "$("$tool" read "$settings" band1Enabled)" 1
expect_eq "saved band1Type (bell)" "$("$tool" read "$settings" band1Type)" 0
expect_near "saved band1Frequency" "$("$tool" read "$settings" band1Frequency)" 98.1 3
expect_near "saved band1Gain" "$("$tool" read "$settings" band1Gain)" -13.8 0.3

finish
