#!/usr/bin/env bash
# Runs the examples of the manual page as a user would type them, with the program of the build
# first on PATH, under a faked clock that starts at second 58 and runs ten times as fast: the
# whole shell's, whose every program (date too) goes on from the same start; in the C locale, so
# that date speaks English whatever the builder's locale is. Each must end with status 0 and
# print the time of the wake-up. Where the faked clock cannot reach the program (the probe, built
# as it is, tells), the examples are skipped (status 77), saying why.
#   tests/manual_examples.sh MANUAL_PAGE PROGRAM_FOLDER PROBE
set -euo pipefail
manual=$1 programs=$2 probe=$3
# shellcheck source=tests/faked_clock.sh
source "$(dirname "$0")/faked_clock.sh"

# The literal blocks, one example a block, with mdoc's escapes (\e, \&) undone.
examples=()
example="" in_block=0
while IFS= read -r line; do
    case "$line" in
        .Bd\ -literal*) in_block=1 example="" ;;
        .Ed) in_block=0 examples+=("$example") ;;
        *) if [ "$in_block" -eq 1 ]; then
               line=${line//\\&/}
               example+="${line//\\e/\\}"$'\n'
           fi ;;
    esac
done <"$manual"
[ ${#examples[@]} -eq 2 ] || {
    echo "manual_examples: expected 2 examples in $manual, found ${#examples[@]}" >&2
    exit 1
}
if ! faked_clock_reaches "$probe"; then
    echo "manual_examples: skipped: $faked_clock_unreached"
    exit 77
fi

# What each prints, as the wake-up's time: date's whole line, then date +%T.
expected=('^Tue Dec 22 10:01:0[0-4] UTC 2026$' '^10:01:0[0-2]$')

status=0
for i in "${!examples[@]}"; do
    set +e
    output=$(PATH="$programs:$PATH" LC_ALL=C TZ=UTC0 under_faked_clock \
        '@2026-12-22 10:00:58 x10' env FAKETIME_DONT_RESET=1 sh -c "${examples[$i]}")
    code=$?
    set -e
    if [ "$code" -ne 0 ] || ! [[ $output =~ ${expected[$i]} ]]; then
        printf 'manual_examples: example %d ended with status %d and printed:\n%s\nthe example:\n%s' \
            $((i + 1)) "$code" "$output" "${examples[$i]}" >&2
        status=1
    else
        echo "example $((i + 1)): status 0, printed $output"
    fi
done
exit "$status"
