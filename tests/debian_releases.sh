#!/usr/bin/env bash
# Builds the source package of the tree as it stands (scripts/source-package) for this machine's
# architecture in a clean chroot of each Debian release it supports, as Debian's build daemons
# would: by sbuild, with its tests, none of which may be skipped, and with warnings as errors
# (debian/rules makes them so on its targets alone, which changes no byte of what it builds),
# then that release's lintian on what it built (no error, no warning), then the packages' own
# tests (autopkgtest) in a fresh testbed of that release. The releases build at once, each into
# FOLDER/RELEASE, with its log there; one line says how each went, with the compiler and CMake
# that it was built with. Nothing is installed on this machine, and the run checks that its
# packages stayed as they were. The base release also cross-builds the first foreign
# architecture of the targets, as the release's packages are built, and one whose programs this
# machine runs (i386 on amd64), with its tests. Run within
# scripts/with-subids.
#   tests/debian_releases.sh FOLDER [RELEASE …]
set -euo pipefail
export LC_ALL=C  # the tools' words, as this script reads them, in any locale
cd "$(dirname "$0")/.."
# shellcheck source=scripts/targets
source scripts/targets
folder=${1:?usage: tests/debian_releases.sh FOLDER [RELEASE …]}
shift
[ $# -gt 0 ] || set -- "${debian_releases[@]}"
architecture=$build_architecture
# The first foreign architecture of the targets, cross-built on the base release as the
# release's packages are.
cross_architecture=
for target in "${debian_targets[@]}"; do
    if [ "${debian_architectures[$target]}" != "$architecture" ]; then
        cross_architecture=${debian_architectures[$target]}
        break
    fi
done
# An architecture whose programs this machine runs as they are, cross-built with its tests as
# debhelper runs them then (crossbuildcanrunhostbinaries): none where there is none.
declare -A runs_natively=([amd64]=i386 [arm64]=armhf)
tested_cross_architecture=${runs_natively[$architecture]-}
# The builds at once, as many as the machine's memory has room for (2 GiB each, which a build
# with its tests stays well within), and each build's share of the processors, so that all
# together compile with about as many jobs as there are processors.
builds=$#
[[ " $* " != *" $debian_base_release "* ]] || builds=$((builds + 2))
available_kib=$(awk '$1 == "MemAvailable:" { print $2 }' /proc/meminfo)
slots=$((available_kib / (2 * 1024 * 1024)))
[ "$slots" -le "$builds" ] || slots=$builds
[ "$slots" -ge 1 ] || slots=1
share=$(($(nproc) / slots))
[ "$share" -ge 1 ] || share=1
rm -rf "$folder"
mkdir -p "$folder"
folder=$(realpath "$folder")
dsc=$(realpath "$(scripts/source-package "$folder/upstream")")
# Bound for the distribution that the changelog names, as lintian expects of the .changes.
distribution=$(dpkg-parsechangelog --file packaging/debian/changelog --show-field Distribution)

# Release $1, built, linted and tested in folder $folder/$1.
# shellcheck disable=SC2317  # called through start_build
build_on() {
    local release=$1 image
    image=$(scripts/debian-image "$release" "$architecture")
    mkdir -p "$folder/$release"
    cd "$folder/$release"
    DEB_BUILD_OPTIONS="noddebs parallel=$share" WAKEUP_WARNINGS_AS_ERRORS=1 \
        SBUILD_CONFIG="$OLDPWD/scripts/sbuild.conf" \
        sbuild --chroot="$image" --dist="$distribution" --arch="$architecture" --source \
        --run-lintian --lintian-opt=--fail-on=error,warning --lintian-opt=--info \
        --run-autopkgtest --autopkgtest-opt=--apt-upgrade --autopkgtest-opt=-- \
        --autopkgtest-opt=unshare --autopkgtest-opt=--release="$release" \
        --autopkgtest-opt=--arch="$architecture" --autopkgtest-opt=--tarball="$image" \
        "$dsc" >build.log 2>&1
    # Every test runs there: none is skipped, as the host's own packages cannot be missed.
    if grep -q '^The following tests did not run:' build.log; then
        sed -n '/^The following tests did not run:/,/^[^[:space:]]/p' build.log >&2
        echo "debian_releases: tests were skipped in the build on $release" >&2
        return 1
    fi
}

# The base release's cross build for architecture $1, in folder $folder/$debian_base_release-$1:
# without its tests, or with them where $2 says that this machine runs its programs.
# shellcheck disable=SC2317  # called through start_build
cross_build() {
    local image options=(noddebs "parallel=$share") profiles=cross
    if [ "${2-}" = tested ]; then
        options+=(crossbuildcanrunhostbinaries)
    else
        options+=(nocheck)
        profiles+=,nocheck
    fi
    image=$(scripts/debian-image "$debian_base_release" "$architecture")
    mkdir -p "$folder/$debian_base_release-$1"
    cd "$folder/$debian_base_release-$1"
    DEB_BUILD_OPTIONS="${options[*]}" WAKEUP_WARNINGS_AS_ERRORS=1 \
        SBUILD_CONFIG="$OLDPWD/scripts/sbuild.conf" \
        sbuild --chroot="$image" --dist="$distribution" --host="$1" --profiles="$profiles" \
        "$dsc" >build.log 2>&1
}

# What release $1's build was made with, and what its tests said, as its folder tells.
report() {
    local release=$1 buildinfo tools tests
    buildinfo=$(find "$folder/$release" -name '*.buildinfo' -print -quit)
    tools=$([ -z "$buildinfo" ] || sed -n 's/^ \(g++-[0-9]*\|cmake\) (= \([^)]*\)).*/\1 \2/p' "$buildinfo" |
        paste -sd, - | sed 's/,/, /g')
    tests=$(sed -n '/@@@@ summary/,$p' "$folder/$release/build.log" |
        grep -oE ' (PASS|FAIL|SKIP|FLAKY)' | sort | uniq -c | awk '{ printf "%s%d %s", s, $1, $2; s = ", " }')
    echo "${debian_release_names[$release]:-$release} ($release): ${tools:-no build};" \
        "autopkgtest: ${tests:-none}"
}

listed() { dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package} ${Version}\n' | sort; }
listed >"$folder/packages-before"

# The builds run no more at once than the machine has room for (see slots), so that a build's
# steps that compile nothing (its chroot, apt, lintian, autopkgtest) run beside the others'.
declare -A running=() ended=()  # a build's process id and its name; a name and its status
# Starts build $1, the command that follows, once a place is free.
start_build() {
    while [ ${#running[@]} -ge "$slots" ]; do
        reap_build
    done
    "${@:2}" &
    running[$!]=$1
}
reap_build() {
    local pid status=0
    wait -n -p pid "${!running[@]}" || status=$?
    ended[${running[$pid]}]=$status
    unset "running[$pid]"
}
for release in "$@"; do
    start_build "$release" build_on "$release"
done
crosses=()
if [[ " $* " == *" $debian_base_release "* ]]; then
    [ -z "$cross_architecture" ] || crosses+=("$cross_architecture")
    [ -z "$tested_cross_architecture" ] || crosses+=("$tested_cross_architecture")
fi
for cross in "${crosses[@]}"; do
    how=""
    [ "$cross" != "$tested_cross_architecture" ] || how=tested
    start_build "$debian_base_release-$cross" cross_build "$cross" ${how:+"$how"}
done
while [ ${#running[@]} -gt 0 ]; do
    reap_build
done

status=0
for release in "$@"; do
    if [ "${ended[$release]}" -eq 0 ]; then
        echo "$(report "$release"); built, tested and lintian-clean"
    else
        tail -n 60 "$folder/$release/build.log" >&2
        echo "$(report "$release"); FAILED: $folder/$release/build.log" >&2
        status=1
    fi
done
base_name="${debian_release_names[$debian_base_release]} ($debian_base_release)"
for cross in "${crosses[@]}"; do
    what="cross-built for $cross"
    [ "$cross" != "$tested_cross_architecture" ] || what+=", and tested"
    if [ "${ended[$debian_base_release-$cross]}" -eq 0 ]; then
        echo "$base_name: $what"
    else
        tail -n 60 "$folder/$debian_base_release-$cross/build.log" >&2
        echo "$base_name: FAILED, $what: $folder/$debian_base_release-$cross/build.log" >&2
        status=1
    fi
done
listed | diff "$folder/packages-before" - >&2 || {
    echo "debian_releases: this machine's own packages changed (above)" >&2
    status=1
}
exit "$status"
