#!/usr/bin/env bash
# Runs the real program on the wall clock, which no faked clock reaches (a program built for
# another system, under its emulator; a static one), alone in an empty folder so that nothing
# (no DLL) can be found beside it. It runs twice: in UTC, and in a zone half a minute east of
# UTC, where local time's full minutes fall at UTC's second 30; each time started at second 57
# of local time, so that a run lasts a few seconds. Checks the exact bytes of its output (a
# Windows program's lines end in CR LF: its standard output is in text mode), when each line
# arrives, and the exit status.
#   tests/wall_clock_run.sh [--when-asked] [--clean-environment] PROGRAM [COMMAND …]
# COMMAND is what PROGRAM runs under (an emulator); with --clean-environment, it runs with
# nothing in its environment but TZ. With --when-asked (as CTest runs it), it runs only where
# WAKEUP_WALL_CLOCK is set, as scripts/test sets it, and else says so and ends with status 77.
set -euo pipefail
if [ "${1-}" = --when-asked ]; then
    shift
    if [ -z "${WAKEUP_WALL_CLOCK-}" ]; then
        echo "skipped: this waits up to a minute for second 57 of the wall clock; run it with" \
            "WAKEUP_WALL_CLOCK=1 (as scripts/test does)"
        exit 77
    fi
fi
environment=(env)
if [ "${1-}" = --clean-environment ]; then
    environment=(env -i)
    shift
fi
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

# One run in zone $1 (POSIX form), $2 seconds east of UTC.
run_once() {
    local zone=$1 offset_ns=$(($2 * ns_per_s))
    local into_minute wait status ended
    into_minute=$((($(now) + offset_ns) % ns_per_minute))
    wait=$(((57 * ns_per_s - into_minute + ns_per_minute) % ns_per_minute))
    echo "waiting $(seconds "$wait") s for second 57 of $zone"
    sleep "$(seconds "$wait")"

    set +e
    "${environment[@]}" TZ="$zone" "${emulator[@]}" "$exe" 2>"$folder/errors" </dev/null |
        tee "$folder/output" | while IFS= read -r line; do
            printf '%s %s\n' "$(now)" "$line"
        done >"$folder/lines"
    status=${PIPESTATUS[0]}
    ended=$(now)
    set -e

    fail() {
        echo "in $zone: $*" >&2
        echo "output, as each line arrived:" >&2
        cat "$folder/lines" >&2
        echo "standard error:" >&2
        cat "$folder/errors" >&2
        exit 1
    }

    [ "$status" -eq 0 ] || fail "exit status $status, not 0"
    if ! printf 'zzz...%swake up!!!%sgo to work...%s' "$line_end" "$line_end" "$line_end" |
        cmp -s - "$folder/output"; then
        fail "the output is not the three lines, each ended by $line_end_name:" \
            "$(od -c "$folder/output")"
    fi
    local times asleep woken working full_minute
    mapfile -t times < <(cut -d' ' -f1 "$folder/lines")
    asleep=${times[0]} woken=${times[1]} working=${times[2]}

    # The full minute of local time that followed zzz..., on the wall clock (UTC).
    full_minute=$((((asleep + offset_ns) / ns_per_minute + 1) * ns_per_minute - offset_ns))
    ((woken >= full_minute)) || fail "woke before the full minute that followed zzz..."
    ((woken - full_minute <= 3 * ns_per_s / 2)) ||
        fail "woke $(seconds $((woken - full_minute))) s after the full minute"
    ((working - woken <= 3 * ns_per_s / 2)) ||
        fail "went to work $(seconds $((working - woken))) s after waking"
    ((ended - working >= 9 * ns_per_s / 10 && ended - working <= 3 * ns_per_s)) ||
        fail "ended $(seconds $((ended - working))) s after going to work, not about 1 s"
    echo "$zone: zzz... at UTC second $(seconds $((asleep % ns_per_minute))), wake up!!! at" \
        "$(seconds $((woken - full_minute))) s past the full minute (UTC second" \
        "$(seconds $((woken % ns_per_minute)))), go to work... $(seconds $((working - woken))) s" \
        "later, ended $(seconds $((ended - working))) s after that"
}

run_once UTC0 0
run_once XXX-00:00:30 30
