#!/usr/bin/env bash
# Checks that a program for a 32-bit glibc system takes the C library's 64-bit time calls, and
# none of the 32-bit ones, which fail from January 2038 on.
#   tests/time64_imports.sh READELF PROGRAM
set -euo pipefail
export LC_ALL=C  # the tools' words, as this script reads them, in any locale
readelf=$1 program=$2

# The functions it takes from shared libraries, without their versions.
imports=$("$readelf" --dyn-syms --wide "$program" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')
status=0
need() {
    if grep -qxE "$1" <<<"$imports"; then
        echo "takes $(grep -xE "$1" <<<"$imports" | paste -sd' ')"
    else
        echo "$program: takes none of $1" >&2
        status=1
    fi
}
need '__localtime64_r'
need '__time64|__clock_gettime64'
thirty_two=$(grep -xE 'time|localtime|localtime_r|clock_gettime|gettimeofday|gmtime_r|mktime' \
    <<<"$imports" || true)
if [ -n "$thirty_two" ]; then
    echo "$program: takes 32-bit time calls: $(paste -sd' ' <<<"$thirty_two")" >&2
    status=1
fi
exit "$status"
