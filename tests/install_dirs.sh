#!/usr/bin/env bash
# Configures tests/install_dirs with the CMake options given (a target's toolchain, or none for
# this machine's own system), once with wakeup's tree taken in and once without, and fails
# unless the project's install folders and settings are the same both times.
#   tests/install_dirs.sh FOLDER [CMAKE_OPTION …]   (FOLDER made anew)
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
folder=$1
shift
rm -rf "$folder"
mkdir -p "$folder"

for with in without with; do
    options=(-DCMAKE_INSTALL_PREFIX=/usr "$@")
    [ "$with" = without ] || options+=(-DWAKEUP_SOURCE_DIR="$source_dir")
    # With the toolchain's own compiler and flags, not those of a build that runs this.
    env -u CXX -u CXXFLAGS -u LDFLAGS \
        cmake -S tests/install_dirs -B "$folder/$with" "${options[@]}" </dev/null |
        grep 'setting ' >"$folder/$with.txt" || {
        echo "install_dirs: cannot configure tests/install_dirs with: $*" >&2
        exit 1
    }
done
diff "$folder/without.txt" "$folder/with.txt" >&2 || {
    echo "install_dirs: wakeup taken in changes the taker's settings (above: without, with)" >&2
    exit 1
}
echo "taken in, wakeup changes none of the taker's install folders or settings${*:+ (with $*)}"
