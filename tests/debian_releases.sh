#!/usr/bin/env bash
# Builds the source package of the tree as it stands (scripts/source-package) for this machine's
# architecture in a clean chroot of each Debian release it supports, as Debian's build daemons
# would: by sbuild, with its tests, and with warnings as errors (debian/rules makes them so on
# its targets alone, which changes no byte of what it builds), then that release's lintian on
# what it built (no error, no warning), then the packages' own tests (autopkgtest) in a fresh
# testbed of that release. The releases build at once, each into FOLDER/RELEASE, with its log
# there; one line says how each went, with the compiler and CMake that it was built with.
# Nothing is installed on this machine, and the run checks that its packages stayed as they
# were. Run within scripts/with-subids.
#   tests/debian_releases.sh FOLDER [RELEASE …]
set -euo pipefail
export LC_ALL=C  # the tools' words, as this script reads them, in any locale
cd "$(dirname "$0")/.."
folder=${1:?usage: tests/debian_releases.sh FOLDER [RELEASE …]}
shift
[ $# -gt 0 ] || set -- bookworm trixie unstable
declare -A names=([bookworm]="Debian 12" [trixie]="Debian 13" [forky]="Debian 14" [sid]=unstable
    [unstable]=unstable)
architecture=$(dpkg --print-architecture)
rm -rf "$folder"
mkdir -p "$folder"
folder=$(realpath "$folder")
dsc=$(realpath "$(scripts/source-package "$folder/upstream")")
# Bound for the distribution that the changelog names, as lintian expects of the .changes.
distribution=$(dpkg-parsechangelog --file packaging/debian/changelog --show-field Distribution)

# Release $1, built, linted and tested in folder $folder/$1.
build_on() {
    local release=$1 image
    image=$(scripts/debian-image "$release" "$architecture")
    mkdir -p "$folder/$release"
    cd "$folder/$release"
    DEB_BUILD_OPTIONS="noddebs parallel=$(nproc)" WAKEUP_WARNINGS_AS_ERRORS=1 \
        SBUILD_CONFIG="$OLDPWD/scripts/sbuild.conf" \
        sbuild --chroot="$image" --dist="$distribution" --arch="$architecture" --source \
        --run-lintian --lintian-opt=--fail-on=error,warning --lintian-opt=--info \
        --run-autopkgtest --autopkgtest-opt=--apt-upgrade --autopkgtest-opt=-- \
        --autopkgtest-opt=unshare --autopkgtest-opt=--release="$release" \
        --autopkgtest-opt=--arch="$architecture" --autopkgtest-opt=--tarball="$image" \
        "$dsc" >build.log 2>&1
}

# What release $1's build was made with, and what its tests said, as its folder tells.
report() {
    local release=$1 buildinfo tools tests
    buildinfo=$(find "$folder/$release" -name '*.buildinfo' | head -n 1)
    tools=$([ -z "$buildinfo" ] || sed -n 's/^ \(g++-[0-9]*\|cmake\) (= \([^)]*\)).*/\1 \2/p' "$buildinfo" |
        paste -sd, - | sed 's/,/, /g')
    tests=$(sed -n '/@@@@ summary/,$p' "$folder/$release/build.log" |
        grep -oE ' (PASS|FAIL|SKIP|FLAKY)' | sort | uniq -c | awk '{ printf "%s%d %s", s, $1, $2; s = ", " }')
    echo "${names[$release]:-$release} ($release): ${tools:-no build}; autopkgtest: ${tests:-none}"
}

listed() { dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package} ${Version}\n' | sort; }
listed >"$folder/packages-before"

pids=()
for release in "$@"; do
    build_on "$release" &
    pids+=($!)
done
status=0 releases=("$@")
for i in "${!pids[@]}"; do
    release=${releases[$i]}
    if wait "${pids[$i]}"; then
        echo "$(report "$release"); built, tested and lintian-clean"
    else
        tail -n 60 "$folder/$release/build.log" >&2
        echo "$(report "$release"); FAILED: $folder/$release/build.log" >&2
        status=1
    fi
done
listed | diff "$folder/packages-before" - >&2 || {
    echo "debian_releases: this machine's own packages changed (above)" >&2
    status=1
}
exit "$status"
