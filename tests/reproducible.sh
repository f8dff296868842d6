#!/usr/bin/env bash
# Packages the committed tree once more, in another folder, under umask 077, in another time
# zone and locale, and later, without the tests, and checks that every package has the same
# bytes as those in PACKAGE_FOLDER: all but the .buildinfo and .changes files, which name the
# builder's folder and time. The clean chroots are this tree's images, unpacked afresh.
#   tests/reproducible.sh PACKAGE_FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
packages=$(realpath "${1:?usage: tests/reproducible.sh PACKAGE_FOLDER}")
other=$(mktemp -d)
trap 'rm -rf "$other"' EXIT

(
    umask 077
    git clone --quiet "$PWD" "$other/elsewhere"
    cd "$other/elsewhere"
    WAKEUP_DEBIAN_IMAGES=$OLDPWD/build/debian-images TZ=Pacific/Chatham LANG=de_DE.UTF-8 \
        LC_ALL=POSIX DEB_BUILD_OPTIONS=nocheck scripts/package >/dev/null
)
again=$other/elsewhere/build/packages

compared=0 status=0
for file in "$packages"/*; do
    name=$(basename "$file")
    case "$name" in
        *.buildinfo | *.changes) continue ;;
    esac
    if ! cmp -s "$file" "$again/$name"; then
        echo "reproducible: $name differs when packaged elsewhere" >&2
        status=1
    fi
    compared=$((compared + 1))
done
[ "$(find "$again" -type f | grep -cv '\.\(buildinfo\|changes\)$')" -eq "$compared" ] || {
    echo "reproducible: the second packaging made other files: $(ls "$again")" >&2
    status=1
}
[ "$status" -ne 0 ] || echo "reproducible: the same $compared files, byte for byte, packaged elsewhere"
exit "$status"
