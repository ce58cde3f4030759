#!/usr/bin/env bash
# Installs the built plug-ins the way the README says, into temporary folders, and checks
# that each bundle arrives whole and that an LV2 host searching there finds the plug-in.
#
#     install_test.sh <build dir> <configured prefix> <VST3 folder> <LV2 folder> <VST3 bundle> <LV2 bundle> <LV2 URI>
set -euo pipefail

build="$1" prefix="$2" vst3_dir="$3" lv2_dir="$4" vst3_bundle="$5" lv2_bundle="$6" uri="$7"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

check() {
    local root="$1"
    local vst3="$root/$vst3_dir/$(basename "$vst3_bundle")"
    local lv2="$root/$lv2_dir/$(basename "$lv2_bundle")"

    diff -r "$vst3_bundle" "$vst3" || { echo "VST3 bundle missing or different under $root"; exit 1; }
    diff -r "$lv2_bundle" "$lv2" || { echo "LV2 bundle missing or different under $root"; exit 1; }
    [ -n "$(find "$vst3" -name '*.so' -perm -u+x)" ] || { echo "VST3 binary not executable"; exit 1; }

    LV2_PATH="$root/$lv2_dir" lv2ls | grep -qxF "$uri" || { echo "lv2ls does not find $uri in $root/$lv2_dir"; exit 1; }
}

# An explicit prefix.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
check "$work/prefix"

# The configured default (the user's home unless configured otherwise), staged under
# DESTDIR so that nothing lands in the real one.
DESTDIR="$work/staged" cmake --install "$build" >/dev/null
check "$work/staged$prefix"

echo "installed under --prefix and under the configured prefix $prefix"
