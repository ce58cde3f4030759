#!/usr/bin/env bash
# Validates the LV2 bundle's data against the LV2 vocabularies installed by lv2-dev:
# no error and no warning.
#
#     validate_bundle.sh <bundle directory>
set -euo pipefail

bundle="$1"
mapfile -t schemas < <(dpkg -L lv2-dev | grep '[.]ttl$')
[ "${#schemas[@]}" -gt 0 ] || { echo "no LV2 schemas found (package lv2-dev)"; exit 1; }

shopt -s nullglob
data=("$bundle"/*.ttl)
[ "${#data[@]}" -gt 0 ] || { echo "no data files in $bundle"; exit 1; }

report="$(sord_validate "${schemas[@]}" "${data[@]}" 2>&1 || true)"

if ! grep -q '^Found [0-9]* errors' <<<"$report"; then
    echo "sord_validate did not finish:"
    echo "$report"
    exit 1
fi

if ! grep -q '^Found 0 errors' <<<"$report" || grep -q -E '^(error|warning):' <<<"$report"; then
    echo "LV2 data errors or warnings:"
    echo "$report"
    exit 1
fi

grep '^Found' <<<"$report"
