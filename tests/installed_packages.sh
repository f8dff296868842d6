#!/usr/bin/env bash
# Runs the packages' own tests (packaging/debian/tests) with autopkgtest, as Debian's CI does:
# in a fresh testbed of Debian 12 for this machine's architecture (a minimal system made by
# mmdebstrap, cached as build/testbed/bookworm-ARCH.tar and brought up to date at each run),
# which autopkgtest-virt-unshare unpacks in a user namespace of its own. The machine's own
# packages stay as they were, and the run checks that they did. The user namespace needs a
# range of subordinate ids for the user; where root has none, one is added to /etc/subuid and
# /etc/subgid for the run and taken out again.
#   tests/installed_packages.sh PACKAGE_FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
packages=$(realpath "${1:?usage: tests/installed_packages.sh PACKAGE_FOLDER}")
scripts/deps autopkgtest dpkg-dev mmdebstrap uidmap

fail() {
    echo "installed_packages: $*" >&2
    exit 1
}
debian_version=$(dpkg-parsechangelog --file packaging/debian/changelog --show-field Version)
architecture=$(dpkg --print-architecture)
release=bookworm
listed() { dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package} ${Version}\n' | LC_ALL=C sort; }
listed >build/packages-before

# A range of subordinate ids for the user, for the run alone where there is none.
added_ids=()
clean_up() {
    local file
    for file in "${added_ids[@]}"; do
        sed -i "/^$(id -un):$range_start:65536\$/d" "$file"
    done
}
trap clean_up EXIT
range_start=
for file in /etc/subuid /etc/subgid; do
    [ -f "$file" ] && grep -q "^$(id -un):" "$file" && continue
    [ "$(id -u)" -eq 0 ] ||
        fail "$file has no range of ids for $(id -un): add one, such as $(id -un):100000:65536"
    if [ -z "$range_start" ]; then
        # Past every range that either file gives out already.
        range_start=$(cat /etc/subuid /etc/subgid 2>/dev/null |
            awk -F: 'BEGIN { end = 100000 } $2 + $3 > end { end = $2 + $3 } END { print end }')
    fi
    echo "$(id -un):$range_start:65536" >>"$file"
    added_ids+=("$file")
done

testbed=build/testbed/$release-$architecture.tar
if [ ! -f "$testbed" ]; then
    mkdir -p build/testbed
    echo "Making a testbed of Debian's $release for $architecture in $testbed" >&2
    rm -rf "$testbed.part"
    scripts/quietly mmdebstrap --variant=apt --mode=unshare --format=tar \
        --architectures="$architecture" "$release" "$testbed.part"
    mv "$testbed.part" "$testbed"
fi

debs=()
for package in wakeup libwakeup-clock-dev; do
    debs+=("$packages/${package}_${debian_version}_$architecture.deb")
done
if ! autopkgtest --apt-upgrade "$packages/wakeup_$debian_version.dsc" "${debs[@]}" -- \
    unshare --release "$release" --arch "$architecture" --tarball "$PWD/$testbed" \
    >build/autopkgtest.log 2>&1; then
    cat build/autopkgtest.log >&2
    fail "autopkgtest failed"
fi
sed -n '/@@@@ summary/,$p' build/autopkgtest.log | grep -E ' (PASS|FAIL|SKIP)'

listed | diff build/packages-before - >&2 || fail "the machine's own packages changed (above)"
rm -f build/packages-before
echo "in a fresh testbed of $release; this machine's packages as they were"
