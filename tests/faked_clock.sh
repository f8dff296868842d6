# shellcheck shell=bash
# Whether libfaketime's clock reaches a program with 64-bit time, as wakeup and its clock are
# built: a probe (tests/faked_clock_probe.cpp, built so) reads the clock under `faketime -m`.
# Where it does not (libfaketime before 0.9.12 on a 32-bit system), a test that needs the faked
# clock is skipped, saying why, instead of waiting for the real clock's minutes. Sourced.

# The probe, built with compiler $1, $CXXFLAGS and $LDFLAGS into folder $2; prints its path.
build_faked_clock_probe() {
    local flags
    read -ra flags <<<"${CXXFLAGS-} -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64 ${LDFLAGS-}"
    "$1" "${flags[@]}" "$(dirname "${BASH_SOURCE[0]}")/faked_clock_probe.cpp" -o "$2/faked_clock_probe"
    echo "$2/faked_clock_probe"
}

# Succeeds when the faked clock reaches probe $1; else prints why on standard output and fails.
# A probe that cannot read the clock at all stops the test.
faked_clock_reaches() {
    local seconds
    seconds=$(TZ=UTC0 faketime -m -f '@2000-01-01 00:00:00' "$1") || {
        echo "faked_clock: the probe $1 ended with status $?" >&2
        exit 1
    }
    # Before 2000-01-02 00:00 UTC: the faked day, and not today.
    [ "$seconds" -lt 946771200 ] && return 0
    echo "libfaketime's clock does not reach a program with 64-bit time here (the probe read" \
        "$(date -u -d "@$seconds" '+%F %T') UTC, not 2000-01-01): on a 32-bit system it needs" \
        "libfaketime 0.9.12 or later"
    return 1
}
