#!/usr/bin/env bash
# Validates the LV2 bundle's data against the LV2 vocabularies installed by lv2-dev.
# Fails on every error but one kind, listed in the README: the logarithmic hint on
# parameters, which the vocabularies only define for ports but hosts read on both.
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

# One line per error: the message, then subject, predicate and object.
errors="$(awk '/^(error|warning):/ { if (e != "") print e; e = $0; next }
               /^Found/             { if (e != "") print e; e = ""; next }
               NF                   { e = e " | " $1 }
               END                  { if (e != "") print e }' <<<"$report")"

allowed='^error: Subject not in domain <http://lv2plug.in/ns/lv2core#Port> \| [^ ]* \| http://lv2plug.in/ns/lv2core#portProperty \| http://lv2plug.in/ns/ext/port-props#logarithmic$'
unexpected="$(grep -v -E "$allowed" <<<"$errors" || true)"

if [ -n "$unexpected" ]; then
    echo "LV2 data errors:"
    echo "$unexpected"
    exit 1
fi

echo "$(grep -c . <<<"$errors" || true) logarithmic hints on parameters, no other errors"
