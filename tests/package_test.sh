#!/usr/bin/env bash
# Checks the packages that scripts/package made, as their users would meet them:
# - the .zip holds wakeup.exe, which needs nothing beyond Windows, the README and the licence;
# - each .deb has the fields and files of its architecture and passes lintian;
# - this machine's two install with apt-get, its wakeup runs (under libfaketime, so that its
#   minute comes in a second or so), the example program builds against its
#   libwakeup-clock-dev and fires, and apt-get removes them again;
# - each portable archive holds a wakeup that takes no shared library;
# - the ARM packages' and the archives' wakeup, unpacked, run on the wall clock (under qemu-user
#   for ARM), the archives' with nothing in their environment but TZ.
# Installing needs root, or sudo.
#   tests/package_test.sh PACKAGE_FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/targets
source scripts/targets
packages=$(realpath "${1:?usage: tests/package_test.sh PACKAGE_FOLDER}")
needed=(faketime libfaketime binutils-mingw-w64-x86-64 file lintian pkg-config)
for target in "${cross_targets[@]}"; do
    read -ra target_packages <<<"${build_packages[$target]} ${run_packages[$target]}"
    needed+=("${target_packages[@]}")
done
scripts/deps "${needed[@]}"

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
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}
# The fields of package $1 that must read as the NAME=VALUE pairs that follow.
fields() {
    local field value
    for field in "${@:2}"; do
        value=$(dpkg-deb --field "$1" "${field%%=*}")
        [ "$value" = "${field#*=}" ] || fail "$1: ${field%%=*} is $value, not ${field#*=}"
    done
}
# The files (not folders) of package $1, one a line, each with its leading ./usr/.
files() {
    dpkg-deb --contents "$1" | awk '$1 !~ /^d/ { print $6 }' | sort
}

# Whatever happens, leave the machine as it was: no temporary folder, and no package installed
# that this test installed.
folder=$(mktemp -d)
ours=(wakeup libwakeup-clock-dev)
installed_here=0
clean_up() {
    rm -rf "$folder"
    if [ "$installed_here" -eq 1 ]; then
        for package in "${ours[@]}"; do
            if installed "$package"; then
                apt_get remove "$package"
            fi
        done
    fi
}
trap clean_up EXIT

version=$(sed -n 's/^project(wakeup VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip="$packages/wakeup-$version-${archive_machines[windows]}.zip"
[ -f "$zip" ] || fail "no $zip"

# Every package is of a target of the table, and is checked below.
for package in "$packages"/*.deb "$packages"/*.tar.gz "$packages"/*.zip; do
    name=$(basename "$package")
    case "$name" in
        *.deb) architecture=${name%.deb} architecture=${architecture##*_}
            (target_of_architecture "$architecture" >/dev/null) ||
                fail "$name: for no target of scripts/targets" ;;
        *.tar.gz | *.zip) machine=${name%.tar.gz} machine=${machine%.zip}
            machine=${machine#wakeup-"$version"-} machine=${machine#linux-}
            known=0
            for target in "${targets[@]}"; do
                [ "${archive_machines[$target]}" != "$machine" ] || known=1
            done
            [ "$known" -eq 1 ] || fail "$name: for no target of scripts/targets" ;;
    esac
done

# Programs to run on the wall clock once the rest is checked, each with the command it runs under.
wall_clock_programs=()
wall_clock_commands=()
on_the_wall_clock() {
    wall_clock_programs+=("$1")
    wall_clock_commands+=("$2")
}

# The .zip
(cd "$folder" && cmake -E tar xf "$zip")
top="$folder/wakeup-$version-win64"
contents=$(cd "$top" && find . -type f | sort)
[ "$contents" = $'./bin/wakeup.exe\n./doc/LICENSE\n./doc/README.md' ] || fail "$zip holds: $contents"
cmp -s "$top/doc/README.md" README.md || fail "the README in $zip is not README.md"
cmp -s "$top/doc/LICENSE" LICENSE || fail "the licence in $zip is not LICENSE"
bash tests/windows_imports.sh x86_64-w64-mingw32-objdump "$top/bin/wakeup.exe"
echo "$zip: bin/wakeup.exe, which imports only Windows' own DLLs, doc/README.md and doc/LICENSE"

# Each .deb: its fields, its files, and a program for its machine.
for target in "${debian_targets[@]}"; do
    architecture=${debian_architectures[$target]}
    deb="$packages/wakeup_${version}_$architecture.deb"
    [ -f "$deb" ] || fail "no $deb"
    fields "$deb" Package=wakeup Version="$version" Architecture="$architecture" Section=utils
    # Read off its own binary: the libraries, each at the version that binary needs.
    depends=$(dpkg-deb --field "$deb" Depends)
    versioned='\(>= [0-9][0-9.]*\)'
    [[ $depends =~ ^libc6\ $versioned,\ libgcc-s1\ $versioned,\ libstdc\+\+6\ $versioned$ ]] ||
        fail "$deb: Depends is $depends"
    files=$(files "$deb")
    [ "$files" = "$(printf './usr/%s\n' bin/wakeup share/doc/wakeup/README.md \
        share/doc/wakeup/changelog.gz share/doc/wakeup/copyright share/man/man1/wakeup.1.gz)" ] ||
        fail "$deb holds: $files"
    unpacked="$folder/$architecture"
    dpkg-deb --extract "$deb" "$unpacked"
    machine=$(file --brief "$unpacked/usr/bin/wakeup")
    [[ $machine == *"${machines[$target]}"* && $machine == *"dynamically linked"* ]] ||
        fail "$deb: usr/bin/wakeup is $machine, not a dynamic program for ${machines[$target]}"
    if [ "$architecture" = armhf ]; then
        bash tests/time64_imports.sh readelf "$unpacked/usr/bin/wakeup"
    fi
    grep -q 'License: Expat' "$unpacked/usr/share/doc/wakeup/copyright" ||
        fail "$deb: its copyright file does not give the licence"
    zcat "$unpacked/usr/share/man/man1/wakeup.1.gz" | cmp -s - doc/wakeup.1 ||
        fail "$deb: its manual page is not doc/wakeup.1"
    lintian --fail-on error,warning "$deb" 2>/dev/null || fail "lintian finds fault with $deb"
    [ -z "${toolchains[$target]}" ] ||
        on_the_wall_clock "$unpacked/usr/bin/wakeup" "${emulators[$target]}"
    echo "$deb: Architecture $architecture, Depends $depends, its files, clean to lintian"

    # The clock's development files, for the same architecture.
    dev="$packages/libwakeup-clock-dev_${version}_$architecture.deb"
    [ -f "$dev" ] || fail "no $dev"
    fields "$dev" Package=libwakeup-clock-dev Version="$version" Architecture="$architecture" \
        Multi-Arch=same Section=libdevel
    multiarch=$(dpkg-architecture --host-arch "$architecture" --query DEB_HOST_MULTIARCH 2>/dev/null)
    files=$(files "$dev")
    [ "$files" = "$(printf './usr/%s\n' include/wakeup/clock{,_export}.h \
        "lib/$multiarch/cmake/wakeup/"wakeup{Config,ConfigVersion,Targets-release,Targets}.cmake \
        "lib/$multiarch/"{libwakeup-clock.a,pkgconfig/wakeup-clock.pc} \
        share/doc/libwakeup-clock-dev/{changelog.gz,copyright})" ] || fail "$dev holds: $files"
    lintian --fail-on error,warning "$dev" 2>/dev/null || fail "lintian finds fault with $dev"
    echo "$dev: Multi-Arch same, its files under lib/$multiarch, clean to lintian"
done

# Each portable archive: its files, and a program that takes no shared library at all.
for target in "${debian_targets[@]}"; do
    name="wakeup-$version-linux-${archive_machines[$target]}"
    archive="$packages/$name.tar.gz"
    [ -f "$archive" ] || fail "no $archive"
    tar -xzf "$archive" -C "$folder"
    top="$folder/$name"
    contents=$(cd "$top" && find . -type f | sort)
    [ "$contents" = "$(printf './%s\n' bin/wakeup share/doc/wakeup/LICENSE \
        share/doc/wakeup/README.md share/man/man1/wakeup.1)" ] || fail "$archive holds: $contents"
    cmp -s "$top/share/doc/wakeup/LICENSE" LICENSE || fail "the licence in $archive is not LICENSE"
    machine=$(file --brief "$top/bin/wakeup")
    [[ $machine == *"${machines[$target]}"* && $machine == *"statically linked"* ]] ||
        fail "$archive: bin/wakeup is $machine, not a static program for ${machines[$target]}"
    ! readelf --dynamic "$top/bin/wakeup" | grep -q NEEDED ||
        fail "$archive: bin/wakeup needs shared libraries"
    # A static program cannot take libfaketime: it runs on the wall clock, with nothing in its
    # environment but the time zone.
    on_the_wall_clock "$top/bin/wakeup" "--clean-environment ${emulators[$target]}"
    echo "$archive: a static bin/wakeup, its manual page, README and licence"
done

# This machine's .debs, installed
architecture=$(dpkg --print-architecture)
deb="$packages/wakeup_${version}_$architecture.deb"
dev="$packages/libwakeup-clock-dev_${version}_$architecture.deb"
for package in "${ours[@]}"; do
    ! installed "$package" ||
        fail "$package is installed already; remove it first (apt-get remove $package)"
done
installed_here=1
apt_get install "$deb" "$dev"
for package in "${ours[@]}"; do
    installed "$package" || fail "apt-get install left $package uninstalled"
done
[ "$(command -v wakeup)" = /usr/bin/wakeup ] || fail "wakeup is not /usr/bin/wakeup"
[ -f /usr/share/doc/wakeup/README.md ] || fail "no /usr/share/doc/wakeup/README.md"

set +e
output=$(TZ=UTC0 faketime -f '@2026-12-22 10:00:58 x10' wakeup)
status=$?
set -e
[ "$status" -eq 0 ] || fail "the installed wakeup ended with status $status"
[ "$output" = $'zzz...\nwake up!!!\ngo to work...' ] || fail "the installed wakeup said: $output"
echo "$deb: installed /usr/bin/wakeup, which said the three lines and ended with status 0"

bash tests/outside_builds.sh "$folder/outside" --installed

apt_get remove "${ours[@]}"
installed_here=0
for package in "${ours[@]}"; do
    ! installed "$package" || fail "apt-get remove $package left it installed"
done
for path in /usr/bin/wakeup /usr/share/doc/wakeup /usr/include/wakeup \
    "/usr/lib/$(dpkg-architecture --query DEB_HOST_MULTIARCH)/cmake/wakeup"; do
    [ ! -e "$path" ] || fail "apt-get remove left $path"
done
echo "$deb and $dev: removed, with nothing left behind"

# The unpacked programs on the wall clock, all at once, so that they wait for the same second.
pids=()
for i in "${!wall_clock_programs[@]}"; do
    read -ra command <<<"${wall_clock_commands[$i]}"
    options=()
    if [ "${command[0]-}" = --clean-environment ]; then
        options=(--clean-environment)
        command=("${command[@]:1}")
    fi
    bash tests/wall_clock_run.sh "${options[@]}" "${wall_clock_programs[$i]}" "${command[@]}" \
        >"$folder/wall_clock.$i.log" 2>&1 &
    pids+=("$!")
done
for i in "${!pids[@]}"; do
    program=${wall_clock_programs[$i]#"$folder/"}
    wait "${pids[$i]}" || {
        cat "$folder/wall_clock.$i.log" >&2
        fail "$program failed on the wall clock"
    }
    grep -o '^[^ ]*: zzz\.\.\. at .*' "$folder/wall_clock.$i.log" | sed "s|^|$program: |"
done
