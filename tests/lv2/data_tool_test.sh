#!/usr/bin/env bash
# The LV2 data tool writes the bundle's data from the processor alone: run into an empty
# folder, it writes the very files the build put in the bundle (so the data does not
# depend on what was there before, nor on the run), and it refuses a wrong command line
# with exit status 2 and writes nothing.
#
#     data_tool_test.sh <zadidaro_lv2_data> <LV2 bundle> <library file name>
set -euo pipefail

tool="$1" bundle="$2" library="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$tool" "$work/data" "$library"

diff <(cd "$bundle" && ls ./*.ttl) <(cd "$work/data" && ls ./*.ttl) || { echo "the tool writes other files than the bundle holds"; exit 1; }
for f in "$bundle"/*.ttl; do
    cmp "$f" "$work/data/$(basename "$f")" || { echo "$(basename "$f") differs from the bundle's"; exit 1; }
done

# A second run over its own output changes nothing.
"$tool" "$work/data" "$library"
for f in "$bundle"/*.ttl; do
    cmp "$f" "$work/data/$(basename "$f")" || { echo "a second run changed $(basename "$f")"; exit 1; }
done

# Each wrong command line ends with status 2 and a usage line, and writes nothing (an
# empty directory would otherwise be the working directory).
mkdir "$work/refused"
cd "$work/refused"
refused=0
refuse() {
    local status=0
    "$tool" "$@" 2>"$work/error" || status=$?
    [ "$status" -eq 2 ] || { echo "arguments (${*@Q}): exit status $status, not 2"; exit 1; }
    grep -q '^usage: ' "$work/error" || { echo "arguments (${*@Q}): no usage line:"; cat "$work/error"; exit 1; }
    [ -z "$(ls -A "$work/refused")" ] || { echo "arguments (${*@Q}) wrote: $(ls -A "$work/refused")"; exit 1; }
    refused=$((refused + 1))
}

refuse
refuse "$work/refused/out"
refuse "$work/refused/out" "$library" extra
refuse "" "$library"
refuse "$work/refused/out" ""

echo "the tool writes the bundle's data again byte for byte; $refused wrong command lines refused"
