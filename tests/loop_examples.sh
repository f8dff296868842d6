#!/usr/bin/env bash
# Builds the loop examples (examples/loops: a poll loop, a GLib main loop, an asio io_context, a
# poll loop in C)
# as another project would, with the clock from the source tree or, with --installed, the
# examples installed with libwakeup-clock-dev against the installed clock; and runs each under a
# faked clock, where it must print three full minutes, in UTC and in a zone half a minute east.
# Every example must build: what they need is installed by scripts/test (or comes with the
# autopkgtest's dependencies). Where the faked clock cannot reach a program with 64-bit time,
# the builds are made and the test ends skipped (77). The compiler is $CXX (g++ if unset), with
# $CXXFLAGS and $LDFLAGS.
#   tests/loop_examples.sh FOLDER [--installed]   (FOLDER made anew)
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
folder=${1:?usage: tests/loop_examples.sh FOLDER [--installed]}
installed=${2-}
rm -rf "$folder"
mkdir -p "$folder"
folder=$(realpath "$folder")
# shellcheck source=tests/faked_clock.sh
source tests/faked_clock.sh

fail() {
    echo "loop_examples: $*" >&2
    exit 1
}

examples=examples/loops
take=(-DWAKEUP_SOURCE_DIR="$PWD")
if [ "$installed" = --installed ]; then
    examples=/usr/share/doc/libwakeup-clock-dev/examples/loops
    diff -r examples/loops "$examples" >&2 || fail "the installed $examples are not examples/loops"
    take=()
fi
scripts/quietly cmake -S "$examples" -B "$folder/build" "${take[@]}" \
    -DCMAKE_CXX_COMPILER="${CXX:-g++}" -DCMAKE_BUILD_TYPE=Release
scripts/quietly cmake --build "$folder/build" --parallel "$(nproc)"
programs=(poll_loop glib_loop asio_loop c_loop)
for program in "${programs[@]}" seconds date; do
    [ -x "$folder/build/$program" ] || fail "$program was not built (is what it needs installed?)"
done

probe=$(build_faked_clock_probe "${CXX:-g++}" "$folder")
if ! faked_clock_reaches "$probe"; then
    echo "the loop examples: built; not run, as $faked_clock_unreached"
    exit 77
fi
# Zones of whole hours and of half a minute, the same minute of local time at the start.
for zone in 'UTC0|@2026-12-22 10:00:58' 'XXX-00:00:30|@2026-12-22 10:00:28'; do
    for program in "${programs[@]}"; do
        output=$(TZ=${zone%%|*} under_faked_clock "${zone#*|} x60" "$folder/build/$program" 3) ||
            fail "$program in TZ=${zone%%|*} ended with status $?"
        [ "$output" = $'10:01\n10:02\n10:03' ] ||
            fail "$program in TZ=${zone%%|*} printed: $output"
        echo "$program in TZ=${zone%%|*}: printed 10:01, 10:02 and 10:03"
    done
done
# The displays of other periods: the first frame at once, then each start; the date at local
# midnight in either zone (the faked clock's start is local time).
for tz in UTC0 XXX-00:00:30; do
    output=$(TZ=$tz under_faked_clock "@2026-12-22 10:00:58 x2" "$folder/build/seconds" 3) ||
        fail "seconds in TZ=$tz ended with status $?"
    [ "$output" = $'10:00:58\n10:00:59\n10:01:00\n10:01:01' ] ||
        fail "seconds in TZ=$tz printed: $output"
    output=$(TZ=$tz under_faked_clock "@2026-12-22 23:59:58 x60" "$folder/build/date") ||
        fail "date in TZ=$tz ended with status $?"
    [ "$output" = $'2026-12-22 Tuesday\n2026-12-23 Wednesday' ] ||
        fail "date in TZ=$tz printed: $output"
    echo "seconds and date in TZ=$tz: each second from 10:00:58, and the date turned at midnight"
done
