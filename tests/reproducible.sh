#!/usr/bin/env bash
# Checks that the packages in PACKAGE_FOLDER come out the same whoever makes them, where and
# when:
# - the .debs of this machine's architecture by reprotest, Debian's own tool, which builds the
#   source package there twice, the second time varying all that it can here (the time among
#   it: the whole build 400 days on, under faketime) and running its tests under it, and
#   compares the two;
# - the archives and the zip, which no Debian tool builds, made once more by
#   scripts/package --archives from another clone, under umask 077, in another zone and locale,
#   later, and as another user than root where run as root (one that the machine has, nobody),
#   and compared byte for byte with those in PACKAGE_FOLDER.
#   tests/reproducible.sh PACKAGE_FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
# reprotest builds on this machine, with the source package's build dependencies.
scripts/deps reprotest disorderfs faketime libfaketime debhelper cmake g++ googletest \
    libgtest-dev dh-python pybuild-plugin-pyproject python3-all python3-setuptools python3-wheel
packages=$(realpath "${1:?usage: tests/reproducible.sh PACKAGE_FOLDER}")
other=$(mktemp -d)
trap 'rm -rf "$other"' EXIT
chmod 755 "$other"
status=0

# The archives and the zip, made elsewhere while reprotest builds (its tests wait on the clock
# more than they compute). Fails on a difference, saying which.
archives_elsewhere() {
    local status=0 compared=0 file name again as_other=() who
    git clone --quiet "$PWD" "$other/elsewhere"
    mkdir -p "$other/home"
    who=$(id -un)
    if [ "$(id -u)" -eq 0 ]; then
        chown -R nobody:nogroup "$other/elsewhere" "$other/home"
        as_other=(setpriv --reuid=nobody --regid=nogroup --clear-groups) who=nobody
    fi
    (
        cd "$other/elsewhere"
        "${as_other[@]}" env HOME="$other/home" TZ=Pacific/Chatham LANG=de_DE.UTF-8 LC_ALL=POSIX \
            bash -c 'umask 077 && scripts/package --archives' >/dev/null
    )
    again=$other/elsewhere/build/packages
    for file in "$packages"/*.{zip,tar.gz}{,.sha256}; do
        name=$(basename "$file")
        case "$name" in
            *.orig.tar.gz | *.orig.tar.gz.sha256) continue ;;  # the source package's
        esac
        if ! cmp -s "$file" "$again/$name"; then
            echo "reproducible: $name differs when packaged elsewhere, by $who" >&2
            status=1
        fi
        compared=$((compared + 1))
    done
    [ "$(find "$again" -type f | wc -l)" -eq "$compared" ] || {
        echo "reproducible: the second packaging made other files: $(ls "$again")" >&2
        status=1
    }
    [ "$status" -ne 0 ] ||
        echo "reproducible: the same $compared archives and checksums, byte for byte, packaged" \
            "elsewhere by $who"
    return "$status"
}
archives_elsewhere >"$other/archives.log" 2>&1 &
archives=$!

# The .debs, the varied build with its tests (and no nocheck of the caller's), which must hold
# there too; the first build without them, which the Debian releases' builds ran already. The
# bytes are the same either way, or the comparison says so. Nobody else to build as (no users
# are added), and the host's name is set only by root.
parallel="parallel=$(nproc)"
variations=(--verbosity=1 --vary=-user_group '--vary=time.faketimes+=+400days'
    "--vary=environment.variables+=DEB_BUILD_OPTIONS=$parallel")
[ "$(id -u)" -eq 0 ] || variations+=(--vary=-domain_host)
dsc=$(find "$packages" -maxdepth 1 -name '*.dsc' -print -quit)
# reprotest's faketime wrapper fails on what a killed one of the same process id left.
# shellcheck source=tests/faked_clock.sh
source tests/faked_clock.sh
clear_faked_clock_leftovers
# Debian's tools before any other of the same name on the PATH: pybuild runs python3.X, which
# must be Debian's.
if ! (cd "$other" && PATH="/usr/sbin:/usr/bin:/sbin:/bin:$PATH" \
    DEB_BUILD_OPTIONS="nocheck $parallel" reprotest "${variations[@]}" \
    --store-dir "$other/reprotest" "$dsc" -- null >"$other/reprotest.log" 2>&1); then
    tail -n 80 "$other/reprotest.log" >&2
    echo "reproducible: reprotest found the .debs differ, or could not build them" >&2
    status=1
elif ! grep -q '^100% tests passed, 0 tests failed' "$other/reprotest.log"; then
    echo "reproducible: reprotest's varied build ran no tests" >&2
    status=1
else
    echo "reproducible: reprotest built the .debs twice, the second time with their tests," \
        "and found no" \
        "difference: $(grep -o '^INFO:reprotest.build:[A-Z_]* variation' "$other/reprotest.log" |
            sed 's/.*build:\([A-Z_]*\) variation/\1/' | sort -u | tr '[:upper:]' '[:lower:]' |
            paste -sd, - | sed 's/,/, /g') varied"
fi

wait "$archives" || status=1
cat "$other/archives.log"
exit "$status"
