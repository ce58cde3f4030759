#!/usr/bin/env bash
# Configures the project as on a machine that has what the product needs to build but none
# of the programs the tests run (only the compiler, binutils, make, pkg-config, patch and
# gzip are on the search path) and neither lilv nor JACK for pkg-config. The configure must
# succeed, leave out exactly the tests that need what is missing, in one line naming them,
# and build the application without JACK; with ZADIDARO_REQUIRE_TEST_TOOLS it must fail,
# naming what is missing.
#
#   without_test_tools.sh <cmake> <source dir> <work dir> <generator> <make program> <C compiler> <C++ compiler>
set -u
cmake="$1" source="$2" work="$3" generator="$4" make_program="$5" cc="$6" cxx="$7"

failures=0
fail() { failures=$((failures + 1)); echo "FAILED: $1"; }

rm -rf "$work"
mkdir -p "$work/bin" "$work/pkgconfig"

# The programs the product's own build uses; anything else is out of sight.
for tool in pkg-config patch gzip ar ranlib nm objdump objcopy readelf strip ld as; do
    path="$(command -v "$tool")" || { echo "this machine lacks $tool, which the build needs"; exit 1; }
    ln -s "$path" "$work/bin/$tool"
done

# Every pkg-config module of the machine but lilv and JACK.
IFS=: read -r -a pc_dirs <<< "$(pkg-config --variable pc_path pkg-config)"
for dir in "${pc_dirs[@]}"; do
    for pc in "$dir"/*.pc; do
        case "$(basename "$pc")" in
            lilv-0.pc | jack.pc) ;;
            *) [ -e "$pc" ] && [ ! -e "$work/pkgconfig/$(basename "$pc")" ] && ln -s "$pc" "$work/pkgconfig/" ;;
        esac
    done
done

# find_program also looks in the system's folders whatever PATH says: ignore them all.
ignored="/usr/local/sbin;/usr/local/bin;/usr/sbin;/usr/bin;/sbin;/bin"
IFS=: read -r -a path_dirs <<< "$PATH"
for dir in "${path_dirs[@]}"; do ignored="$ignored;$dir"; done

configure()
{
    env -i HOME="$work" PATH="$work/bin" PKG_CONFIG_LIBDIR="$work/pkgconfig" \
        "$cmake" -S "$source" -B "$work/build" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
        "-DCMAKE_IGNORE_PATH=$ignored" "$@"
}

# 1. Without the option: configures, with one line about the tests left out.
if ! configure > "$work/configure.log" 2>&1; then
    cat "$work/configure.log"
    fail "configures without the tests' programs"
    exit 1
fi

mapfile -t lines < <(grep 'Tests left out' "$work/configure.log")
if [ "${#lines[@]}" -ne 1 ]; then
    fail "one line about the tests left out (found ${#lines[@]})"
    cat "$work/configure.log"
fi
line="${lines[0]:-}"
echo "${line}"

left_out=(PluginHost.OfflineLv2ToolsRunThePlugin Render.HostileInputs Application.StartsRestoresAndSavesSettings
          Application.EditorResponseViewAndUndo "Lv2Host.*" Lv2Host.RunsInAHostWithoutFeaturesAsTheRendererDoes
          Lv2Data.ValidatesAgainstTheLv2Vocabularies
          Application.ProcessesAudioOnJack Sharing.TheApplicationAndTheLv2SeeEachOther
          Lv2Ui.OpensAndReportsWhatTheHostDoesNotKnow Package.Builds Package.PassesLintian Package.InstallsWhereHostsLookAndRuns)
for name in "${left_out[@]}" lv2file lv2bench lv2apply python3 flac oggenc Xvfb xdotool import jackd jalv lintian lilv-0.pc jack.pc; do
    grep -qF -- "$name" <<< "$line" || fail "the line names $name"
done
grep -q "application is built without JACK" "$work/configure.log" || fail "says the application is built without JACK"

# The tests left out are not registered; the ones that need nothing more are. (GoogleTest
# executables show up as <target>_NOT_BUILT until they are built.)
listing="$(cd "$work/build" && "$(dirname "$cmake")/ctest" -N)"
for name in "${left_out[@]}" zadidaro_lv2_host_tests_NOT_BUILT; do
    [[ "$name" == *"*" ]] && continue
    if grep -qF -- " $name" <<< "$listing"; then fail "$name left out"; fi
done
for name in zadidaro_tests_NOT_BUILT zadidaro_host_tests_NOT_BUILT zadidaro_render_tests_NOT_BUILT Soak.RandomSessions \
            Layering.IncludesFollowTheLayers Lv2Data.ToolWritesTheBundlesDataAndRefusesWrongArguments \
            Install.PutsThePluginsWhereHostsLook; do
    grep -qF -- " $name" <<< "$listing" || fail "$name still there"
done

# No JACK in JUCE's build: nothing to include.
if grep -q 'JUCE_JACK' "$work/build/CMakeFiles/zadidaro_juce_gui.dir/flags.make"; then fail "JUCE built without JACK"; fi

# 2. With ZADIDARO_REQUIRE_TEST_TOOLS the same machine is refused, with what is missing.
if configure -DZADIDARO_REQUIRE_TEST_TOOLS=ON > "$work/required.log" 2>&1; then
    fail "ZADIDARO_REQUIRE_TEST_TOOLS=ON refuses the configure"
else
    for name in lv2file Xvfb jackd lilv-0; do
        grep -qF -- "$name" "$work/required.log" || fail "the error names $name"
    done
fi

[ "$failures" -eq 0 ] && echo "configured without the tests' programs; the tests that need them are left out"
[ "$failures" -eq 0 ]
