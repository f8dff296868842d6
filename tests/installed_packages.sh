#!/usr/bin/env bash
# Runs the packages' own tests (packaging/debian/tests) with autopkgtest on this machine itself
# (its null runner: it installs this machine's .debs and what the tests need), then removes
# every package that it installed. Needs root.
#   tests/installed_packages.sh PACKAGE_FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
packages=$(realpath "${1:?usage: tests/installed_packages.sh PACKAGE_FOLDER}")
scripts/deps autopkgtest dpkg-dev

debian_version=$(dpkg-parsechangelog --file packaging/debian/changelog --show-field Version)
architecture=$(dpkg --print-architecture)
ours=(wakeup libwakeup-clock-dev)
for package in "${ours[@]}"; do
    ! dpkg-query -W "$package" >/dev/null 2>&1 ||
        { echo "installed_packages: $package is installed already; remove it first" >&2; exit 1; }
done

listed() { dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\n' | awk '$1 == "ii" { print $2 }' | sort; }
listed >build/packages-before
clean_up() {
    local added
    added=$(listed | comm -13 build/packages-before -)
    if [ -n "$added" ]; then
        # shellcheck disable=SC2086  # one package a word
        DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq $added >/dev/null
    fi
    rm -f build/packages-before
}
trap clean_up EXIT

debs=()
for package in "${ours[@]}"; do
    debs+=("$packages/${package}_${debian_version}_$architecture.deb")
done
if ! autopkgtest "$packages/wakeup_$debian_version.dsc" "${debs[@]}" -- null >build/autopkgtest.log 2>&1; then
    cat build/autopkgtest.log >&2
    echo "installed_packages: autopkgtest failed" >&2
    exit 1
fi
sed -n '/@@@@ summary/,$p' build/autopkgtest.log | grep -E ' (PASS|FAIL|SKIP)'
