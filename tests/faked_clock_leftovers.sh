#!/usr/bin/env bash
# A run killed under the faked clock leaves its wrapper's semaphore and shared memory behind in
# /dev/shm, named by the wrapper's process id: a later run whose wrapper gets the same id still
# runs, as the tests' own helper clears what was left under it.
#   tests/faked_clock_leftovers.sh
set -euo pipefail
# shellcheck source=tests/faked_clock.sh
source "$(dirname "$0")/faked_clock.sh"

if ! errors=$(
    touch "/dev/shm/sem.faketime_sem_$BASHPID" "/dev/shm/faketime_shm_$BASHPID"
    exec_under_faked_clock '@2000-01-01 00:00:00' true 2>&1
); then
    echo "faked_clock_leftovers: a run on a killed run's leftovers failed: $errors" >&2
    exit 1
fi
echo "a run on a killed run's leftovers in /dev/shm: status 0"
