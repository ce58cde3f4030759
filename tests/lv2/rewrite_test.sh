#!/usr/bin/env bash
# Runs the LV2 data tool again on copies of the built bundle's data: a second run must
# change nothing, and data that lacks a parameter's description must stop the build
# instead of shipping a bundle that hosts misread.
#
#     rewrite_test.sh <zadidaro_lv2_data> <LV2 bundle>
set -euo pipefail

tool="$1" bundle="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir "$work/again" "$work/incomplete"
cp "$bundle"/*.ttl "$work/again/"
cp "$bundle"/*.ttl "$work/incomplete/"

"$tool" "$work/again"
for f in "$bundle"/*.ttl; do
    cmp "$f" "$work/again/$(basename "$f")" || { echo "a second run changed $(basename "$f")"; exit 1; }
done

# Drop one parameter's description (from its subject line to the blank line after it).
sed -i '/^plug:band7Gain$/,/^$/d' "$work/incomplete/dsp.ttl"
! grep -q '^plug:band7Gain$' "$work/incomplete/dsp.ttl"

if "$tool" "$work/incomplete" 2>"$work/error"; then
    echo "the tool accepted data without band7Gain"
    exit 1
fi
grep -q 'band7Gain' "$work/error" || { echo "the error does not name band7Gain:"; cat "$work/error"; exit 1; }

echo "a second run changes nothing; missing data is refused: $(cat "$work/error")"
