#!/usr/bin/env bash
# The clock's library holds the clock and what it uses: not the program's standard streams,
# whose code (write_out, close_out, write_err) and imports (stdout, stderr, fwrite, fclose) are
# the program's alone.
#   tests/clock_library.sh NM LIBRARY   (libwakeup-clock.a or .so)
set -euo pipefail
export LC_ALL=C
nm=${1:?usage: tests/clock_library.sh NM LIBRARY}
library=${2:?usage: tests/clock_library.sh NM LIBRARY}
defined=$("$nm" --defined-only --demangle "$library")
undefined=$("$nm" --undefined-only "$library")
status=0
if grep -E 'wakeup::platform::(write_out|close_out|write_err)' <<<"$defined"; then
    echo "$library holds the program's standard streams" >&2
    status=1
fi
if grep -Ew 'U (stdout|stderr|fwrite|fclose|_IO_[a-z_]+)' <<<"$undefined"; then
    echo "$library imports the C library's standard streams" >&2
    status=1
fi
[ "$status" -ne 0 ] || echo "$library: the clock, and no standard stream"
exit "$status"
