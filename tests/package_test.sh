#!/usr/bin/env bash
# Checks the packages that scripts/package made, as their users would meet them: the .zip holds
# wakeup.exe, which needs nothing beyond Windows, and the README; each .deb has the fields and
# files of its architecture; this machine's installs with apt-get, its wakeup runs (under
# libfaketime, so that its minute comes in a second or so), and apt-get removes it again; the
# ARM ones' wakeup, unpacked, runs under qemu-user on the wall clock. Installing needs root, or
# sudo.
#   tests/package_test.sh PACKAGE_FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
packages=$(realpath "${1:?usage: tests/package_test.sh PACKAGE_FOLDER}")
scripts/deps faketime libfaketime binutils-mingw-w64-x86-64 file qemu-user \
    libc6:arm64 libstdc++6:arm64 libc6:armhf libstdc++6:armhf

fail() {
    echo "package_test: $*" >&2
    exit 1
}
# apt-get as root, its chatter shown only when it fails.
apt_get() {
    local root=()
    [ "$(id -u)" -eq 0 ] || root=(sudo)
    scripts/quietly "${root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q "$@" ||
        fail "apt-get $* failed"
}
installed() {
    dpkg-query -W -f='${Status}' wakeup 2>/dev/null | grep -q 'install ok installed'
}

# Whatever happens, leave the machine as it was: no temporary folder, and wakeup not installed
# if this test installed it.
folder=$(mktemp -d)
installed_here=0
clean_up() {
    rm -rf "$folder"
    if [ "$installed_here" -eq 1 ] && installed; then
        apt_get remove wakeup
    fi
}
trap clean_up EXIT

version=$(sed -n 's/^project(wakeup VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip="$packages/wakeup-$version-win64.zip"
[ -f "$zip" ] || fail "no $zip"
# Each Debian architecture, as file(1) names its programs' machine, and the emulator that runs
# them here.
declare -A machines=([amd64]="x86-64" [arm64]="ARM aarch64" [armhf]="ARM, EABI5")
declare -A emulators=([arm64]=qemu-aarch64 [armhf]=qemu-arm)

# The .zip
(cd "$folder" && cmake -E tar xf "$zip")
top="$folder/wakeup-$version-win64"
contents=$(cd "$top" && find . -type f | sort)
[ "$contents" = $'./bin/wakeup.exe\n./doc/README.md' ] || fail "$zip holds: $contents"
cmp -s "$top/doc/README.md" README.md || fail "the README in $zip is not README.md"
bash tests/windows_imports.sh x86_64-w64-mingw32-objdump "$top/bin/wakeup.exe"
echo "$zip: bin/wakeup.exe, which imports only Windows' own DLLs, and doc/README.md"

# Each .deb: its fields, its files, and a program for its machine.
for architecture in "${!machines[@]}"; do
    deb="$packages/wakeup_${version}_$architecture.deb"
    [ -f "$deb" ] || fail "no $deb"
    for field in Package=wakeup Version="$version" Architecture="$architecture"; do
        value=$(dpkg-deb --field "$deb" "${field%%=*}")
        [ "$value" = "${field#*=}" ] || fail "$deb: ${field%%=*} is $value, not ${field#*=}"
    done
    # Read off its own binary: the libraries, each at the version that binary needs.
    depends=$(dpkg-deb --field "$deb" Depends)
    versioned='\(>= [0-9][0-9.]*\)'
    [[ $depends =~ ^libc6\ $versioned,\ libgcc-s1\ $versioned,\ libstdc\+\+6\ $versioned$ ]] ||
        fail "$deb: Depends is $depends"
    files=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
    [ "$files" = $'./usr/bin/wakeup\n./usr/share/doc/wakeup/README.md' ] ||
        fail "$deb holds: $files"
    dpkg-deb --extract "$deb" "$folder/$architecture"
    machine=$(file --brief "$folder/$architecture/usr/bin/wakeup")
    [[ $machine == *"${machines[$architecture]}"* ]] ||
        fail "$deb: usr/bin/wakeup is $machine, not for ${machines[$architecture]}"
    if [ "$architecture" = armhf ]; then
        bash tests/time64_imports.sh readelf "$folder/$architecture/usr/bin/wakeup"
    fi
    echo "$deb: Architecture $architecture, Depends $depends, usr/bin/wakeup and its README"
done

# This machine's .deb, installed
deb="$packages/wakeup_${version}_$(dpkg --print-architecture).deb"
installed && fail "wakeup is installed already; remove it first (apt-get remove wakeup)"
installed_here=1
apt_get install "$deb"
installed || fail "apt-get install $deb left wakeup uninstalled"
[ "$(command -v wakeup)" = /usr/bin/wakeup ] || fail "wakeup is not /usr/bin/wakeup"
[ -f /usr/share/doc/wakeup/README.md ] || fail "no /usr/share/doc/wakeup/README.md"

set +e
output=$(TZ=UTC0 faketime -f '@2026-12-22 10:00:58 x10' wakeup)
status=$?
set -e
[ "$status" -eq 0 ] || fail "the installed wakeup ended with status $status"
[ "$output" = $'zzz...\nwake up!!!\ngo to work...' ] || fail "the installed wakeup said: $output"
echo "$deb: installed /usr/bin/wakeup, which said the three lines and ended with status 0"

apt_get remove wakeup
installed_here=0
installed && fail "apt-get remove wakeup left it installed"
for path in /usr/bin/wakeup /usr/share/doc/wakeup; do
    [ ! -e "$path" ] || fail "apt-get remove wakeup left $path"
done
echo "$deb: removed, with nothing left behind"

# The ARM ones' wakeup, unpacked, under qemu-user on the wall clock: the two at once, so that
# they wait for the same second.
pids=()
for architecture in "${!emulators[@]}"; do
    bash tests/wall_clock_run.sh "$folder/$architecture/usr/bin/wakeup" \
        "${emulators[$architecture]}" >"$folder/$architecture.log" 2>&1 &
    pids+=("$!:$architecture")
done
for pid in "${pids[@]}"; do
    architecture=${pid#*:}
    wait "${pid%%:*}" || {
        cat "$folder/$architecture.log" >&2
        fail "the wakeup of wakeup_${version}_$architecture.deb failed on the wall clock"
    }
    echo "wakeup_${version}_$architecture.deb: $(tail -n 1 "$folder/$architecture.log")"
done
