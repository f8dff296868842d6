# shellcheck shell=bash
# How the shell tests run a program under libfaketime's clock (`faketime -m`), and whether that
# clock reaches a program with 64-bit time, as wakeup and its clock are built: a probe
# (tests/faked_clock_probe.cpp, built so) reads the clock and sleeps under it. Where it does not
# (on a 32-bit system, libfaketime 0.9.10 reaches neither the time nor the sleeps of such a
# program, 0.9.12 not its sleeps), a test that needs the faked clock is skipped, saying why,
# instead of failing on the real clock's seconds. Sourced.

# Runs the command that follows $1 in this process under libfaketime's clock (`faketime -m`),
# from the start that $1 gives, in faketime -f's form, whatever clock the caller runs on: what
# an outer faked clock set (its preload, its settings) is cleared first. The wrapper keeps a
# semaphore and shared memory named by its process id in /dev/shm, which a run killed leaves
# behind, and on which a later wrapper of the same id fails ("sem_open: File exists"), another
# user's too, which this one cannot remove: so the wrapper has a /dev/shm of its own, which goes
# with it, where namespaces serve (root's mount namespace, or a user's with one); elsewhere it
# takes this process's id, and what was left under it is removed first.
exec_under_faked_clock() {
    local start=$1 variable
    shift
    rm -f "/dev/shm/sem.faketime_sem_$BASHPID" "/dev/shm/faketime_shm_$BASHPID" 2>/dev/null || true
    for variable in $(compgen -e); do
        case "$variable" in
            FAKETIME* | LD_PRELOAD) unset "$variable" ;;
        esac
    done
    local own=(unshare --mount --propagation private)
    [ "$(id -u)" -eq 0 ] || own+=(--user --map-root-user)
    # shellcheck disable=SC2016  # expanded by that shell
    local in_own_dev_shm=(sh -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec "$@"' sh)
    if "${own[@]}" "${in_own_dev_shm[@]}" true 2>/dev/null; then
        exec "${own[@]}" "${in_own_dev_shm[@]}" faketime -m -f "$start" "$@"
    fi
    exec faketime -m -f "$start" "$@"
}

# The same, in a process of its own.
under_faked_clock() {
    (exec_under_faked_clock "$@")
}

# Removes what faketime wrappers that are gone left in /dev/shm, for a wrapper that another
# program starts (reprotest's), whose process id cannot be known before.
clear_faked_clock_leftovers() {
    local file pid
    for file in /dev/shm/sem.faketime_sem_* /dev/shm/faketime_shm_*; do
        [ -e "$file" ] || continue
        pid=${file##*_}
        # This user's alone: another's it may not remove, nor would its wrapper meet them.
        [ -d "/proc/$pid" ] || [ ! -O "$file" ] || rm -f "$file"
    done
}

# The probe, built with compiler $1, $CXXFLAGS and $LDFLAGS into folder $2; prints its path, and
# fails if it did not build (a command substitution drops set -e).
build_faked_clock_probe() {
    local flags
    read -ra flags <<<"${CXXFLAGS-} -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64 ${LDFLAGS-}"
    "$1" "${flags[@]}" "$(dirname "${BASH_SOURCE[0]}")/faked_clock_probe.cpp" \
        -o "$2/faked_clock_probe" || return
    echo "$2/faked_clock_probe"
}

# Succeeds when the faked clock reaches probe $1: its time and its sleep; else sets
# faked_clock_unreached to why, and fails. A probe that cannot read the clock at all ends the
# caller: so it is called as it is, not in a command substitution, whose exit would be its own.
faked_clock_reaches() {
    local seconds started ended
    faked_clock_unreached=
    started=$(date +%s%N)
    seconds=$(TZ=UTC0 under_faked_clock '@2000-01-01 00:00:00 x20' "$1") || {
        echo "faked_clock: the probe $1 ended with status $?" >&2
        exit 1
    }
    ended=$(date +%s%N)
    # Before 2000-01-02 00:00 UTC: the faked day, and not today.
    if [ "$seconds" -ge 946771200 ]; then
        faked_clock_unreached="libfaketime's clock does not reach a program with 64-bit time"
        faked_clock_unreached+=" here (the probe read $(date -u -d "@$seconds" '+%F %T') UTC, not"
        faked_clock_unreached+=" 2000-01-01): on a 32-bit system it needs libfaketime 0.9.12 or later"
        return 1
    fi
    # Two seconds of the faked clock, a tenth of a second of real time, but for a slow machine.
    if [ $((ended - started)) -gt 1000000000 ]; then
        faked_clock_unreached="libfaketime does not shorten the sleeps of a program with 64-bit"
        faked_clock_unreached+=" time here (the probe's two seconds at 20 times real time took"
        faked_clock_unreached+=" $(((ended - started) / 1000000)) ms): on a 32-bit system,"
        faked_clock_unreached+=" libfaketime 0.9.12 does not"
        return 1
    fi
}
