#!/usr/bin/env bash
# Two programs running the product see each other's spectra: the desktop application and
# the LV2 in jalv (console), on a private dummy JACK server under a virtual display,
# sharing a segment named for this run. The application is "Vocals" and compares with
# "Guitars"; the LV2 is "Guitars" and compares with "Vocals" (both names come from their
# saved states: the application's settings file, and a state directory `jalv -l` loads).
# Each gets a tone of its own, the application 1 kHz and the LV2 300 Hz. Then:
# - the share probe lists both by name, each with its loudest bin at its own tone, within
#   1 s of both having registered their JACK ports;
# - the application's window draws Guitars' outline (its colour in the graph, legend apart);
# - jalv is killed: the probe stops listing Guitars within 3 s (an instance is dropped
#   2 s after its last heartbeat), and the window lets it go: the outline fades away and
#   the legend reads "Guitars (gone)", in the caption colour.
# Pictures, listings and logs are kept in the artefacts folder.
#
#   share_test.sh <application> <settings tool> <editor probe> <share probe> <tone client>
#                 <LV2 bundle> <LV2 URI> <artefacts folder>
set -u
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
app="$1"
tool="$2"
editor_probe="$3"
share_probe="$4"
tone="$5"
bundle="$6"
uri="$7"
artefacts="$8"

client="velmora Zadidaro"
lv2_client="guitars"
rate=48000
period=256
app_hz=1000
lv2_hz=300
compare_colour="c58cff" # RGB: the compared instance's outline and legend stroke
caption_colour="aeb8c8" # RGB: the legend once the compared instance is gone
# The legend sits in the graph's top right corner (16 rows, 240 columns, 10 and 14 in).
legend_rows=34
legend_columns=270

work="$(mktemp -d)"
mkdir -p "$artefacts"
rm -f "$artefacts"/*
jack_pid=""
xvfb_pid=""
app_pid=""
lv2_pid=""
tone_pids=()

# A segment of this run's own (never the user's).
export ZADIDARO_SHARE_SEGMENT="/velmora-zadidaro-test-$$-$RANDOM"

# The clients first and cleanly, then the server (see stop_jack_server in common.sh).
cleanup()
{
    for pid in "$app_pid" "$lv2_pid" "${tone_pids[@]}"; do
        [ -n "$pid" ] && stop "$pid"
    done
    exec 4>&-
    stop_jack_server
    [ -n "$xvfb_pid" ] && stop "$xvfb_pid"
    rm -f "/dev/shm/${ZADIDARO_SHARE_SEGMENT#/}"
    cp "$work"/*.log "$artefacts"/ 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP


both_up() { local p; p="$(ports)" && grep -qxF "$client:out_2" <<< "$p" && grep -qxF "$lv2_client:audio_out_2" <<< "$p"; }

# The live instances in the segment (PID RATE LOUDEST_HZ AGE_MS NAME, tab-separated), also
# kept as the last listing in the work folder and logged with the time.
listing()
{
    local status
    timeout 10 "$share_probe" "$ZADIDARO_SHARE_SEGMENT" > "$work/listing.txt" 2>&1
    status=$?
    { echo "$(now_ms) status $status"; sed 's/^/    /' "$work/listing.txt"; } >> "$work/listings.log"
    [ "$status" -eq 0 ] && cat "$work/listing.txt"
}

# at_tone <listing> <name> <hz>: that instance is listed, its loudest bin within 1.5 bins of <hz>.
at_tone()
{
    awk -F'\t' -v name="$2" -v hz="$3" \
        '$5 == name && ($3 - hz) ^ 2 <= (1.5 * $2 / 4096) ^ 2 { found = 1 } END { exit !found }' <<< "$1"
}
listed() { awk -F'\t' -v name="$2" '$5 == name { found = 1 } END { exit !found }' <<< "$1"; }

both_at_their_tones() { local l; l="$(listing)" && at_tone "$l" Vocals "$app_hz" && at_tone "$l" Guitars "$lv2_hz"; }
guitars_dropped() { local l; l="$(listing)" && at_tone "$l" Vocals "$app_hz" && ! listed "$l" Guitars; }

# 1. A private dummy server, named for this run. Not synchronous: there the server would
#    stop the whole graph waiting for the client killed below.
if ! start_jack_server "$work/jackd.log" "zadidaro-share-$$" 2 "$rate" "$period"; then
    fail "dummy JACK server started: $(tail -n 3 "$work/jackd.log")"
    finish
fi
pass "dummy JACK server '$JACK_DEFAULT_SERVER' started; segment $ZADIDARO_SHARE_SEGMENT"

# 2. A virtual display on a number the server picks itself.
if ! start_virtual_display "$work" 1280x960x24; then fail "virtual display started"; finish; fi
export DISPLAY="$display"

# 3. The saved states: the application's in its settings file (JACK for both directions,
#    input unmuted), the LV2's in a state directory for jalv, under the plug-in's state key.
home="$work/home"
settings="$home/.config/$client.settings"
write_jack_settings "$settings" "$rate" "$period"
if ! timeout 60 "$tool" write "$settings" name=Vocals compare=Guitars \
    || ! state_text="$(timeout 60 "$tool" state-text name=Guitars compare=Vocals)"; then
    fail "saved states written"
    finish
fi
write_lv2_state "$work/guitars" "$uri" "$state_text"
cp "$work/guitars/state.ttl" "$artefacts/guitars-state.ttl"
mkdir -p "$work/lv2"
cp -r "$bundle" "$work/lv2/"
export LV2_PATH="$work/lv2"

# 4. The tones first (each connects itself once its instance's inputs are there), then the
#    application and jalv side by side. jalv reads commands from its stdin: a FIFO kept
#    open here, so that it never sees the end of it.
"$tone" vocals-tone "$app_hz" "$client:in_1" "$client:in_2" > "$work/tone-vocals.log" 2>&1 &
tone_pids+=($!)
"$tone" guitars-tone "$lv2_hz" "$lv2_client:audio_in_1" "$lv2_client:audio_in_2" > "$work/tone-guitars.log" 2>&1 &
tone_pids+=($!)

mkfifo "$work/jalv-commands"
exec 4<> "$work/jalv-commands"
HOME="$home" "$app" > "$work/app.log" 2>&1 &
app_pid=$!
jalv -x -n "$lv2_client" -l "$work/guitars" <&4 > "$work/jalv.log" 2>&1 &
lv2_pid=$!

# Waiting ends early when either of them has quit.
up_or_quit() { ! kill -0 "$app_pid" 2> /dev/null || ! kill -0 "$lv2_pid" 2> /dev/null || both_up; }
if wait_until 120 up_or_quit && both_up; then
    up=$(now_ms)
    pass "the application ('$client') and jalv ('$lv2_client') registered their JACK ports"
else
    fail "the application ('$client') and jalv ('$lv2_client') registered their JACK ports"
    kill -0 "$app_pid" 2> /dev/null || echo "    the application quit: $(tail -n 3 "$work/app.log")"
    kill -0 "$lv2_pid" 2> /dev/null || echo "    jalv quit: $(tail -n 3 "$work/jalv.log")"
    ports > "$work/ports.log"
    finish
fi

# 5. Both listed, each at its own tone, within a second of both being up.
if wait_until 30 both_at_their_tones; then
    took=$(($(now_ms) - up))
    cp "$work/listing.txt" "$artefacts/listing-both.txt"
    sed 's/^/    /' "$work/listing.txt"
    if [ "$took" -le 1000 ]; then
        pass "the probe lists Vocals at $app_hz Hz and Guitars at $lv2_hz Hz $(in_seconds "$took") s after both were up"
    else
        fail "the probe lists Vocals at $app_hz Hz and Guitars at $lv2_hz Hz within 1 s of both being up (took $(in_seconds "$took") s)"
    fi
else
    fail "the probe lists Vocals at $app_hz Hz and Guitars at $lv2_hz Hz"
    sed 's/^/    /' "$work/listing.txt"
    finish
fi

# count <png> <geometry> <RGB>: pixels of exactly that colour in that part of the picture.
count()
{
    timeout 60 convert "$1" -crop "$2" +repage -fill black +opaque "#$3" -fill white -opaque "#$3" \
        -format '%[fx:round(mean*w*h)]' info: 2>/dev/null
}

# look <png>: the graph's pixels of the outline's colour outside the legend ($outline), and
# of the outline's and the caption's colours in the legend ($legend_stroke, $legend_gone).
# Each look is logged with the time of the picture.
look()
{
    local gx gy gw gh all
    read -r gx gy gw gh < <(timeout 60 "$editor_probe" graph "$1" 2>/dev/null) || return 1
    [ -n "${gh:-}" ] || return 1
    all="$(timeout 60 "$editor_probe" count "$1" "ff$compare_colour")" || return 1
    local legend="${legend_columns}x${legend_rows}+$((gx + gw - legend_columns))+${gy}"
    legend_stroke="$(count "$1" "$legend" "$compare_colour")"
    legend_gone="$(count "$1" "$legend" "$caption_colour")"
    [ -n "$all" ] && [ -n "$legend_stroke" ] && [ -n "$legend_gone" ] || return 1
    outline=$((all - legend_stroke))
    echo "$shot_at outline $outline, legend stroke $legend_stroke, legend caption $legend_gone" >> "$work/looks.log"
}

shows_guitars() { shoot "$work/shot.png" && look "$work/shot.png" && [ "$outline" -ge 200 ] && [ "$legend_stroke" -gt 0 ]; }
shows_guitars_gone()
{
    shoot "$work/shot.png" && look "$work/shot.png" && [ "$outline" -eq 0 ] && [ "$legend_stroke" -eq 0 ] && [ "$legend_gone" -gt 0 ]
}

# 6. The application's window draws Guitars' outline and names it.
shown=no
if wait_until 60 shows_guitars; then
    shown=yes
    cp "$work/shot.png" "$artefacts/with-guitars.png"
    pass "the window draws Guitars' outline: $outline pixels of #$compare_colour in the graph, $legend_stroke in its legend"
else
    cp "$work/shot.png" "$artefacts/with-guitars.png" 2>/dev/null
    fail "the window draws Guitars' outline (${outline:-?} pixels of #$compare_colour in the graph, ${legend_stroke:-?} in the legend)"
fi

# 7. jalv dies without a word: the probe stops listing Guitars once its heartbeat is 2 s
#    old, and the window lets the outline fade and says it is gone.
killed=$(now_ms)
{ kill -KILL "$lv2_pid" && wait "$lv2_pid"; } 2> /dev/null
lv2_pid=""
if wait_until 30 guitars_dropped; then
    dropped=$(now_ms)
    took=$((dropped - killed))
    cp "$work/listing.txt" "$artefacts/listing-after-kill.txt"
    if [ "$took" -le 3000 ]; then
        pass "the probe stops listing Guitars $(in_seconds "$took") s after jalv was killed, and still lists Vocals at $app_hz Hz"
    else
        fail "the probe stops listing Guitars within 3 s of jalv being killed (took $(in_seconds "$took") s)"
    fi
else
    fail "the probe stops listing Guitars after jalv was killed, and still lists Vocals at $app_hz Hz"
    sed 's/^/    /' "$work/listing.txt"
    finish
fi

# (Only a window that showed Guitars can show it gone: the legend reads gone from the start
# when the name never turned up.)
if [ "$shown" = no ]; then
    fail "the window shows Guitars gone (it never showed Guitars)"
elif wait_until 30 shows_guitars_gone; then
    cp "$work/shot.png" "$artefacts/guitars-gone.png"
    pass "the window shows Guitars gone $(in_seconds $((shot_at - dropped))) s after the probe did: no outline, the legend reads gone ($legend_gone caption pixels)"
else
    cp "$work/shot.png" "$artefacts/guitars-gone.png" 2>/dev/null
    fail "the window shows Guitars gone (${outline:-?} outline pixels, ${legend_stroke:-?} legend stroke pixels, ${legend_gone:-?} caption pixels in the legend)"
fi

finish
