#!/usr/bin/env bash
# The Python package (python/wakeup_clock): its types as mypy --strict reads them, then its tests
# with pytest, under a faked clock ten times as fast (the package reads the clock through the
# library, which libfaketime reaches), with their caches in FOLDER. Either the tree's package on
# the shared clock LIBRARY of a build, or, --installed, the package that Debian installed on the
# system's clock, the tests copied into FOLDER so that nothing of the tree's is imported; there
# the faked clock is taken where a probe built with $CXX (g++) shows that it reaches the clock,
# and the real one else (the tests take a few seconds then). Debian's Python, which has pytest
# and mypy (python3-pytest, mypy).
# With --wall-clock, the tree's package on LIBRARY over a real minute's start instead (it waits
# up to a minute): where WAKEUP_WALL_CLOCK is set, as scripts/test sets it, else it ends with
# status 77, saying so.
#   tests/python_package.sh LIBRARY FOLDER [--wall-clock]
#   tests/python_package.sh --installed FOLDER
set -euo pipefail
export LC_ALL=C.UTF-8
cd "$(dirname "$0")/.."
usage="usage: tests/python_package.sh {LIBRARY [--wall-clock] | --installed} FOLDER"
library=${1:?$usage}
folder=${2:?$usage}
wall_clock=${3-}
if [ "$wall_clock" = --wall-clock ] && [ -z "${WAKEUP_WALL_CLOCK-}" ]; then
    echo "skipped: this waits up to a minute for the wall clock's next; run it with" \
        "WAKEUP_WALL_CLOCK=1 (as scripts/test does)"
    exit 77
fi
mkdir -p "$folder"
folder=$(realpath "$folder")
scripts/deps python3 python3-pytest mypy faketime
# Debian's, which has them, before any other on the PATH.
python=/usr/bin/python3
# shellcheck source=tests/faked_clock.sh
source tests/faked_clock.sh
export PYTHONDONTWRITEBYTECODE=1

if [ "$library" = --installed ]; then
    unset WAKEUP_CLOCK_LIBRARY PYTHONPATH
    probe=$(build_faked_clock_probe "${CXX:-g++}" "$folder")
    rm -rf "$folder/tests"
    cp -r python/tests "$folder/tests"
    cd "$folder"
    module=$("$python" -c 'import wakeup_clock; print(wakeup_clock.__file__)')
    [ "$module" = /usr/lib/python3/dist-packages/wakeup_clock/__init__.py ] || {
        echo "python_package: wakeup_clock is $module, not the installed package's" >&2
        exit 1
    }
    "$python" -m mypy --strict --cache-dir "$folder/mypy" tests
    faked=1
    if ! faked_clock_reaches "$probe"; then
        echo "python_package: on the real clock, as $faked_clock_unreached"
        faked=
    fi
    tests=tests
else
    library=$(realpath "$library")
    (cd python && "$python" -m mypy --strict --cache-dir "$folder/mypy" wakeup_clock tests)
    export WAKEUP_CLOCK_LIBRARY=$library PYTHONPATH=$PWD/python
    faked=${WAKEUP_FAKETIME_LIBRARY-}
    tests=python/tests
fi
if [ "$wall_clock" = --wall-clock ]; then
    faked=
    tests=python/tests/minute_on_the_wall_clock.py
fi
run=("$python" -m pytest -q -s -p no:cacheprovider "$tests")
if [ -n "$faked" ]; then
    under_faked_clock "+0 x10" "${run[@]}"
else
    "${run[@]}"
fi
