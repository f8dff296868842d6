#!/usr/bin/env bash
# Runs the real program on the wall clock, which no faked clock reaches (a program built for
# another system, under its emulator; a static one): started at second 57 of the wall clock so that the run lasts a few seconds, alone in an empty
# folder so that nothing (no DLL) can be found beside it. Checks the exact bytes of its output
# (a Windows program's lines end in CR LF: its standard output is in text mode), when each line
# arrives, and the exit status.
#   tests/wall_clock_run.sh PROGRAM [COMMAND …]   (what PROGRAM runs under: an emulator, env)
set -euo pipefail
program=$1
shift
emulator=("$@")

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cp "$program" "$folder/"
exe="$folder/$(basename "$program")"
line_end=$'\n' line_end_name=LF

ns_per_s=1000000000
ns_per_minute=$((60 * ns_per_s))
now() { date +%s%N; }
seconds() { printf '%d.%03d' $(($1 / ns_per_s)) $(($1 % ns_per_s / 1000000)); }

if [[ $exe == *.exe ]]; then
    line_end=$'\r\n' line_end_name="CR LF"
    # Wine's first start may set itself up for many seconds; have that done beforehand.
    "$(dirname "$0")/../scripts/quietly" "${emulator[@]}" cmd.exe /c exit || {
        echo "the emulator cannot run a Windows program: ${emulator[*]}" >&2
        exit 1
    }
fi

into_minute=$(($(now) % ns_per_minute))
wait=$(((57 * ns_per_s - into_minute + ns_per_minute) % ns_per_minute))
echo "waiting $(seconds "$wait") s for second 57"
sleep "$(seconds "$wait")"

set +e
"${emulator[@]}" "$exe" 2>"$folder/errors" </dev/null | tee "$folder/output" | while IFS= read -r line; do
    printf '%s %s\n' "$(now)" "$line"
done >"$folder/lines"
status=${PIPESTATUS[0]}
ended=$(now)
set -e

fail() {
    echo "$*" >&2
    echo "output, as each line arrived:" >&2
    cat "$folder/lines" >&2
    echo "standard error:" >&2
    cat "$folder/errors" >&2
    exit 1
}

[ "$status" -eq 0 ] || fail "exit status $status, not 0"
if ! printf 'zzz...%swake up!!!%sgo to work...%s' "$line_end" "$line_end" "$line_end" |
    cmp -s - "$folder/output"; then
    fail "the output is not the three lines, each ended by $line_end_name: $(od -c "$folder/output")"
fi
mapfile -t times < <(cut -d' ' -f1 "$folder/lines")
asleep=${times[0]} woken=${times[1]} working=${times[2]}

full_minute=$(((asleep / ns_per_minute + 1) * ns_per_minute))
((woken >= full_minute)) || fail "woke before the full minute that followed zzz..."
((woken - full_minute <= 3 * ns_per_s / 2)) ||
    fail "woke $(seconds $((woken - full_minute))) s after the full minute"
((working - woken <= 3 * ns_per_s / 2)) ||
    fail "went to work $(seconds $((working - woken))) s after waking"
((ended - working >= 9 * ns_per_s / 10 && ended - working <= 3 * ns_per_s)) ||
    fail "ended $(seconds $((ended - working))) s after going to work, not about 1 s"
echo "zzz... at second $(seconds $((asleep % ns_per_minute))), wake up!!! at" \
    "$(seconds $((woken - full_minute))) s past the full minute, go to work..." \
    "$(seconds $((working - woken))) s later, ended $(seconds $((ended - working))) s after that"
