#!/usr/bin/env bash
# Runs the packages' own tests (packaging/debian/tests) with autopkgtest, as Debian's CI does:
# in a fresh testbed of Debian 12 for this machine's architecture (scripts/debian-image, brought
# up to date at each run), which autopkgtest-virt-unshare unpacks in a user namespace of its own
# (scripts/with-subids). The machine's own packages stay as they were, and the run checks that
# they did.
#   tests/installed_packages.sh PACKAGE_FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
packages=$(realpath "${1:?usage: tests/installed_packages.sh PACKAGE_FOLDER}")
scripts/deps autopkgtest dpkg-dev mmdebstrap uidmap
[ -n "${WAKEUP_WITH_SUBIDS-}" ] || exec scripts/with-subids "$0" "$@"

fail() {
    echo "installed_packages: $*" >&2
    exit 1
}
debian_version=$(dpkg-parsechangelog --file packaging/debian/changelog --show-field Version)
architecture=$(dpkg --print-architecture)
release=bookworm
listed() { dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package} ${Version}\n' | LC_ALL=C sort; }
listed >build/packages-before
testbed=$(scripts/debian-image testbed "$release" "$architecture")

debs=()
for package in wakeup libwakeup-clock-dev; do
    debs+=("$packages/${package}_${debian_version}_$architecture.deb")
done
if ! autopkgtest --apt-upgrade "$packages/wakeup_$debian_version.dsc" "${debs[@]}" -- \
    unshare --release "$release" --arch "$architecture" --tarball "$testbed" \
    >build/autopkgtest.log 2>&1; then
    cat build/autopkgtest.log >&2
    fail "autopkgtest failed"
fi
sed -n '/@@@@ summary/,$p' build/autopkgtest.log | grep -E ' (PASS|FAIL|SKIP)'

listed | diff build/packages-before - >&2 || fail "the machine's own packages changed (above)"
rm -f build/packages-before
echo "in a fresh testbed of $release; this machine's packages as they were"
