#!/usr/bin/env bash
# Compares the shared clock of the tree with the one of the last release, the tree as it stood
# before its version was set to the coming release's (scripts/release), by abidiff:
# within one SONAME no function or variable may be removed or changed; an added one is a new
# release's own; tests/abi.suppr names what may go all the same, and why. Both are built with
# their debug information, which abidiff reads the types from, and only the public headers'
# types count. Then a program that takes the newest version node's functions must be refused by
# the last release's clock at its start. The last release comes from git's history, so the
# test needs a clone with it.
#   tests/abi.sh FOLDER   (made anew)
set -euo pipefail
export LC_ALL=C  # the tools' words, as this script reads them, in any locale
cd "$(dirname "$0")/.."
scripts/deps abigail-tools cmake g++ git make
folder=${1:?usage: tests/abi.sh FOLDER}
rm -rf "$folder"
mkdir -p "$folder/released"
folder=$(realpath "$folder")

fail() {
    echo "abi: $*" >&2
    exit 1
}
version=$(sed -n 's/^project(wakeup VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
begun=$(git log --reverse --format=%H -S"project(wakeup VERSION $version " -- CMakeLists.txt |
    sed -n 1p)
[ -n "$begun" ] || fail "no commit in git's history sets the version $version"
commit=$(git rev-parse "$begun^")
released=$(git show "$commit:CMakeLists.txt" | sed -n 's/^project(wakeup VERSION \([0-9.]*\) .*/\1/p')
git archive "$commit" | tar --extract --directory="$folder/released"

# The shared clock of the tree in folder $1, built in $2 and installed into $3.
shared_clock() {
    (cd "$1" && scripts/build "$2" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAKEUP_PROGRAM=OFF \
        -DBUILD_SHARED_LIBS=ON -DWAKEUP_INSTALL=ON)
    scripts/quietly cmake --install "$2" --prefix "$3"
}
shared_clock "$folder/released" "$folder/released-build" "$folder/old"
shared_clock "$PWD" "$folder/build" "$folder/new"

old=$(find "$folder/old" -name 'libwakeup-clock.so.*.*' -type f)
new=$(find "$folder/new" -name 'libwakeup-clock.so.*.*' -type f)
[ "$(readelf --dynamic "$old" | grep SONAME)" = "$(readelf --dynamic "$new" | grep SONAME)" ] ||
    { echo "abi: a new SONAME: nothing of $released's to keep"; exit 0; }
status=0
abidiff --headers-dir1 "$folder/old/include/wakeup" --headers-dir2 "$folder/new/include/wakeup" \
    --suppressions tests/abi.suppr "$old" "$new" >"$folder/abidiff" || status=$?
cat "$folder/abidiff"
# abidiff's status: bit 1 an error, 2 a usage error, 4 a change, 8 an incompatible change.
(((status & 3) == 0)) || fail "abidiff could not compare them (status $status)"
# Its summaries, "Functions changes summary: 0 Removed, 1 Changed (2 filtered out), 2 Added …".
summaries=$(grep -E '^(Functions|Variables) changes summary:' "$folder/abidiff" || true)
broken=$(sed -nE 's/.*summary: ([0-9]+) Removed[^,]*, ([0-9]+) Changed.*/\1 \2/p' <<<"$summaries" |
    awk '$1 + $2 > 0')
if ((status & 8)) || [ -n "$broken" ]; then
    fail "the shared clock removes or changes what $released offered (commit ${commit:0:12})"
fi
echo "abi: the shared clock keeps all that $released offered" \
    "($(basename "$old") against $(basename "$new"))"

# A program that takes this release's functions asks for its version node, so that the last
# release's shared clock refuses it at its start, saying so, and this one runs it.
newest=$(sed -n 's/^\(WAKEUP_CLOCK_[0-9.]*\) *[{].*/\1/p' clock/exports.map | tail -n 1)
cat >"$folder/newest.cpp" <<'PROGRAM'
#include <wakeup/clock.h>
int main() {
    wakeup::LoopClock clock;
    return clock.now() ? 0 : 1;
}
PROGRAM
g++ -std=c++17 "$folder/newest.cpp" -I"$folder/new/include" -L"$(dirname "$new")" \
    -lwakeup-clock -o "$folder/newest"
grep -q "Name: $newest" <<<"$(readelf --version-info "$folder/newest")" ||
    fail "a program of $newest's functions does not ask for $newest"
LD_LIBRARY_PATH=$(dirname "$new") "$folder/newest" || fail "the new clock does not run it"
if refused=$(LD_LIBRARY_PATH=$(dirname "$old") "$folder/newest" 2>&1); then
    fail "$released's clock ran a program that asks for $newest"
fi
grep -q "version \`$newest' not found" <<<"$refused" ||
    fail "$released's clock refused a program of $newest otherwise: $refused"
echo "abi: a program of $newest's functions is refused by $released's clock at its start"
