#!/usr/bin/env bash
# The Python package (python/wakeup_clock) on the shared clock LIBRARY: its types as
# mypy --strict reads them, then its tests with pytest, under a faked clock ten times as fast
# (the package reads the clock through the library, which libfaketime reaches), from the
# package's folder, with its caches in FOLDER. Debian's Python, which has pytest and mypy
# (python3-pytest, mypy).
#   tests/python_package.sh LIBRARY FOLDER
set -euo pipefail
export LC_ALL=C.UTF-8
cd "$(dirname "$0")/.."
library=$(realpath "${1:?usage: tests/python_package.sh LIBRARY FOLDER}")
folder=${2:?usage: tests/python_package.sh LIBRARY FOLDER}
mkdir -p "$folder"
folder=$(realpath "$folder")
scripts/deps python3 python3-pytest mypy faketime
# Debian's, which has them, before any other on the PATH.
python=/usr/bin/python3
# shellcheck source=tests/faked_clock.sh
source tests/faked_clock.sh

(cd python && "$python" -m mypy --strict --cache-dir "$folder/mypy" wakeup_clock tests)
export WAKEUP_CLOCK_LIBRARY=$library PYTHONPATH=$PWD/python PYTHONDONTWRITEBYTECODE=1
run=("$python" -m pytest -q -p no:cacheprovider python/tests)
if [ -n "${WAKEUP_FAKETIME_LIBRARY-}" ]; then
    under_faked_clock "+0 x10" "${run[@]}"
else
    "${run[@]}"
fi
