#!/usr/bin/env bash
# Makes a release 9.8.7 with scripts/release in a copy of the tree, then builds and installs it:
# the manual page, the CMake package, the pkg-config file, the version header, the archives'
# names and the Python package must all be at 9.8.7, and the manual page dated as the
# changelog's new entry; a release that is not newer is refused. Then sets CMakeLists.txt to
# another version than the changelog's, and the Python package to another than CMakeLists.txt's:
# configuring must fail each time, naming both files.
#   tests/release.sh FOLDER   (made anew)
set -euo pipefail
cd "$(dirname "$0")/.."
folder=$1
rm -rf "$folder"
mkdir -p "$folder/tree"
folder=$(realpath "$folder")
# The tree as git knows it; an unpacked source package has no git of its own to tell.
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" != "$PWD" ]; then
    echo "skipped: the tree is no git checkout, whose files to copy"
    exit 77
fi
git ls-files -z | tar --create --null --files-from=- | tar --extract --directory="$folder/tree"
cd "$folder/tree"

fail() {
    echo "release: $*" >&2
    exit 1
}
# Fails unless file $1 has a line that is $2 exactly.
has() {
    grep -qxF -- "$2" "$1" || fail "$1 has no line: $2"
}

scripts/release 9.8.7 >/dev/null
# Only forward: neither the same release again nor an older one.
for version in 9.8.7 9.8.6 1.0.0; do
    if errors=$(scripts/release "$version" 2>&1); then
        fail "scripts/release $version after 9.8.7 succeeded"
    fi
    grep -qF "$version is not newer than the release 9.8.7-1" <<<"$errors" ||
        fail "scripts/release $version after 9.8.7 said: $errors"
done
scripts/quietly cmake -S . -B "$folder/build" -DBUILD_TESTING=OFF
scripts/quietly cmake --build "$folder/build"
scripts/quietly cmake --install "$folder/build" --prefix "$folder/installed"

date=$(LC_ALL=C date --utc --date="@$(dpkg-parsechangelog --show-field Timestamp \
    --file packaging/debian/changelog)" '+%B %-d, %Y')
[ "$(dpkg-parsechangelog --show-field Version --file packaging/debian/changelog)" = 9.8.7-1 ] ||
    fail "the changelog's first entry is not 9.8.7-1"
installed=$folder/installed
has "$installed/share/man/man1/wakeup.1" ".Os wakeup 9.8.7"
has "$installed/share/man/man1/wakeup.1" ".Dd $date"
has "$installed/lib/pkgconfig/wakeup-clock.pc" "Version: 9.8.7"
has "$installed/lib/cmake/wakeup/wakeupConfigVersion.cmake" 'set(PACKAGE_VERSION "9.8.7")'
has "$installed/lib/cmake/wakeup-clock/wakeup-clockConfigVersion.cmake" \
    'set(PACKAGE_VERSION "9.8.7")'
has "$installed/include/wakeup/clock_version.h" "#define WAKEUP_CLOCK_VERSION_MAJOR 9"
has "$installed/include/wakeup/clock_version.h" "#define WAKEUP_CLOCK_VERSION_MINOR 8"
has "$installed/include/wakeup/clock_version.h" "#define WAKEUP_CLOCK_VERSION_PATCH 7"
has "$folder/build/CPackConfig.cmake" 'set(CPACK_PACKAGE_VERSION "9.8.7")'
has python/pyproject.toml 'version = "9.8.7"'
echo "scripts/release 9.8.7: the manual page ($date), CMake package, pkg-config file, version" \
    "header, archives, Python package and Debian packages all at 9.8.7; 9.8.7, 9.8.6 and 1.0.0" \
    "refused after it"

# Fails unless configuring fails, saying $2 (spaces and line breaks as one space); $1 is what
# disagrees.
configuring_says() {
    local errors
    if errors=$(cmake -S . -B "$folder/build" 2>&1); then
        fail "$1: configuring succeeded"
    fi
    grep -qF "$2" <<<"$(tr -s ' \n' '  ' <<<"$errors")" || fail "$1: configuring said: $errors"
    echo "$1: configuring fails, saying: $2"
}
sed -i 's/^project(wakeup VERSION 9.8.7/project(wakeup VERSION 9.8.8/' CMakeLists.txt
configuring_says "a CMakeLists.txt at 9.8.8, a changelog at 9.8.7" \
    'packaging/debian/changelog is at version 9.8.7, CMakeLists.txt at 9.8.8'
sed -i 's/^project(wakeup VERSION 9.8.8/project(wakeup VERSION 9.8.7/' CMakeLists.txt
sed -i 's/^version = "9.8.7"/version = "9.8.6"/' python/pyproject.toml
configuring_says "a Python package at 9.8.6, a CMakeLists.txt at 9.8.7" \
    'python/pyproject.toml has version = "9.8.6", CMakeLists.txt 9.8.7'
