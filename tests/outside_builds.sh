#!/usr/bin/env bash
# Builds the example program examples/minutes as another project would take the minute clock:
# against an install of wakeup (moved elsewhere after the install, which must not matter),
# through add_subdirectory of the source tree, and through pkg-config; or, with --installed,
# against the clock installed on the system (libwakeup-clock-dev), with CMake and pkg-config.
# Each build runs under a faked clock and prints three full minutes. The compiler is $CXX (g++
# if unset), with $CXXFLAGS and $LDFLAGS, as CMake takes them too.
#   tests/outside_builds.sh FOLDER [--installed]   (FOLDER made anew, for what the builds leave)
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
folder=${1:?usage: tests/outside_builds.sh FOLDER [--installed]}
installed=${2-}
rm -rf "$folder"
mkdir -p "$folder"
folder=$(realpath "$folder")
scripts/deps cmake make g++ pkg-config faketime libfaketime

fail() {
    echo "outside_builds: $*" >&2
    exit 1
}
# Configures and builds the example in folder $1 with the CMake options that follow.
build_example() {
    scripts/quietly cmake -S examples/minutes -B "$1" "${@:2}"
    scripts/quietly cmake --build "$1" --parallel "$(nproc)"
}
# The example started at second 58 of a faked clock running 60 times as fast as real time.
fires() {
    local output
    output=$(TZ=UTC0 faketime -f '@2026-12-22 10:00:58 x60' "$1" 3) ||
        fail "$1 ended with status $?"
    [ "$output" = $'10:01\n10:02\n10:03' ] || fail "$1 printed: $output"
    echo "$2: built, and printed 10:01, 10:02 and 10:03"
}

# pkg-config, from a plain compiler command.
pkg_config_build() {
    local compiler=${CXX:-g++} flags
    read -ra flags <<<"${CXXFLAGS-} $(pkg-config --cflags --libs wakeup-clock) ${LDFLAGS-}"
    "$compiler" -std=c++20 examples/minutes/minutes.cpp "${flags[@]}" -o "$folder/minutes-pkg-config"
    fires "$folder/minutes-pkg-config" "$1: $compiler \$(pkg-config --cflags --libs wakeup-clock)"
}

if [ "$installed" = --installed ]; then
    build_example "$folder/find_package"
    fires "$folder/find_package/minutes" "installed: find_package(wakeup)"
    pkg_config_build installed
    exit 0
fi
[ -z "$installed" ] || fail "usage: tests/outside_builds.sh FOLDER [--installed]"

# Installed, then moved.
scripts/build "$folder/wakeup" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
scripts/quietly cmake --install "$folder/wakeup" --prefix "$folder/installed"
mv "$folder/installed" "$folder/moved"
build_example "$folder/find_package" -DCMAKE_PREFIX_PATH="$folder/moved"
fires "$folder/find_package/minutes" "an install moved elsewhere: find_package(wakeup)"

# The source tree taken in: the clock and nothing else of wakeup's.
build_example "$folder/add_subdirectory" -DWAKEUP_SOURCE_DIR="$source_dir"
fires "$folder/add_subdirectory/minutes" "the source tree: add_subdirectory"
[ ! -e "$folder/add_subdirectory/wakeup/app" ] || fail "add_subdirectory built wakeup's program"
tests=$(ctest --test-dir "$folder/add_subdirectory" --show-only=json-v1 |
    grep -c '"name"' || true)
[ "$tests" -eq 0 ] || fail "add_subdirectory brought $tests tests along"

PKG_CONFIG_PATH="$folder/moved/lib/pkgconfig" pkg_config_build "an install moved elsewhere"
