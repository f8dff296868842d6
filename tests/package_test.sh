#!/usr/bin/env bash
# Checks the packages that scripts/package made, as their users would meet them:
# - every package is of a target of scripts/targets, and in every one each folder is 0755,
#   each file 0644 or 0755, and the owner root;
# - lintian finds no error and no warning in the source package and every .deb;
# - every .buildinfo says that the build ran in a clean system: no Build-Tainted-By;
# - the .zip holds wakeup.exe, which needs nothing beyond Windows, the README and the licence;
# - each .deb has the fields and files of its architecture, a hardened wakeup and shared clock,
#   and the shared clock's package its symbols file; the Python package, for all of them, its
#   module, on the shared clock of its release;
# - each portable archive holds a wakeup that takes no shared library;
# - the ARM packages' and the archives' wakeup, unpacked, run on the wall clock (under qemu-user
#   for ARM), the archives' with nothing in their environment but TZ.
# What the installed packages do, autopkgtest checks (packaging/debian/tests).
#   tests/package_test.sh PACKAGE_FOLDER
set -euo pipefail
export LC_ALL=C  # the tools' words, as this script reads them, in any locale
cd "$(dirname "$0")/.."
# shellcheck source=scripts/targets
source scripts/targets
needed=(binutils-mingw-w64-x86-64 devscripts dpkg-dev file lintian unzip)
for target in "${cross_targets[@]}"; do
    read -ra target_packages <<<"${build_packages[$target]} ${run_packages[$target]}"
    needed+=("${target_packages[@]}")
done
scripts/deps "${needed[@]}"
packages=$(realpath "${1:?usage: tests/package_test.sh PACKAGE_FOLDER}")

fail() {
    echo "package_test: $*" >&2
    exit 1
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
    dpkg-deb --contents "$1" | awk '$1 !~ /^d/ { print $6 }' | LC_ALL=C sort
}
# Fails unless each entry of the listing on standard input (mode first, in ls -l's form; owner
# second, where archive $1 has one) is a folder 0755, a file 0644 or 0755 or a symbolic link,
# of root (by name, or by number as dpkg-source writes it).
modes_of() {
    local entry owner
    while read -r entry owner _; do
        [[ $entry =~ ^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x|lrwxrwxrwx)$ ]] ||
            fail "$1 holds an entry $entry"
        [[ -z $owner || $owner == root/root || $owner == 0/0 ]] || fail "$1 holds an entry of $owner"
    done
}

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT

changelog=packaging/debian/changelog
debian_version=$(dpkg-parsechangelog --file "$changelog" --show-field Version)
version=${debian_version%-*}
# The manual page of this release: the changelog's version and date.
release_date=$(LC_ALL=C date --utc --date="@$(dpkg-parsechangelog --file "$changelog" \
    --show-field Timestamp)" '+%B %-d, %Y')
sed -e "s/@PROJECT_VERSION@/$version/" -e "s/@WAKEUP_RELEASE_DATE@/$release_date/" \
    doc/wakeup.1.in >"$folder/wakeup.1"
zip="$packages/wakeup-$version-${archive_machines[windows]}.zip"
[ -f "$zip" ] || fail "no $zip"

# Every package is of a target of the table, and is made as a release is.
for package in "$packages"/*.{deb,tar.gz,tar.xz,zip}; do
    name=$(basename "$package")
    case "$name" in
        *.deb)
            architecture=${name%.deb} architecture=${architecture##*_}
            [ "$architecture" = all ] || (target_of_architecture "$architecture" >/dev/null) ||
                fail "$name: for no target of scripts/targets"
            dpkg-deb --contents "$package" | modes_of "$name" ;;
        wakeup_*.tar.*) tar --list --verbose --file "$package" | modes_of "$name" ;;
        *.tar.gz | *.zip)
            machine=${name%.tar.gz} machine=${machine%.zip}
            machine=${machine#wakeup-"$version"-} machine=${machine#linux-}
            known=0
            for target in "${targets[@]}"; do
                [ "${archive_machines[$target]}" != "$machine" ] || known=1
            done
            [ "$known" -eq 1 ] || fail "$name: for no target of scripts/targets"
            if [[ $name == *.zip ]]; then
                zipinfo -l "$package" | awk '$1 ~ /^[-d]/ { print $1 }' | modes_of "$name"
            else
                tar --list --verbose --file "$package" | modes_of "$name"
            fi ;;
    esac
done
echo "every package: of a target, its folders 0755, its files 0644 or 0755, all of root"

# The packages that the README names, made for every target: its names with <version>, and
# <architecture> or <machine> for each Debian target's.
mapfile -t named < <(grep -oE '(lib|python3-)?wakeup[-_a-z0-9]*[_-]<version>[^ `]*\.(deb|dsc|tar\.gz|zip)' \
    README.md | LC_ALL=C sort -u)
[ ${#named[@]} -gt 0 ] || fail "README.md names no package"
for name in "${named[@]}"; do
    name=${name//<version>/$version}
    for target in "${debian_targets[@]}"; do
        file=${name//<architecture>/${debian_architectures[$target]}}
        file=${file//<machine>/${archive_machines[$target]}}
        [ -f "$packages/$file" ] || fail "README.md names $file, which scripts/package did not make"
    done
done
echo "README.md's packages: each made ($(printf '%s ' "${named[@]}"))"

# The source package, and each architecture's, as lintian sees them.
dsc="$packages/wakeup_$debian_version.dsc"
[ -f "$dsc" ] || fail "no $dsc"
for checked in "$dsc" "$packages"/*.changes; do
    lintian --fail-on error,warning "$checked" >"$folder/lintian" 2>&1 || {
        cat "$folder/lintian" >&2
        fail "lintian finds fault with $checked"
    }
done
echo "$(basename "$dsc") and every .changes with its .debs: clean to lintian"

# Built where nothing of the builder's own system reaches the build, as dpkg-genbuildinfo sees.
buildinfos=("$packages"/*.buildinfo)
[ -e "${buildinfos[0]}" ] || fail "no .buildinfo in $packages"
for buildinfo in "${buildinfos[@]}"; do
    tainted=$(awk '/^Build-Tainted-By:/ { on = 1; sub(/^[^:]*:/, ""); print; next }
        on && /^ / { print; next } { on = 0 }' "$buildinfo" | xargs)
    [ -z "$tainted" ] || fail "$(basename "$buildinfo") says Build-Tainted-By: $tainted"
done
echo "${#buildinfos[@]} .buildinfo files: none tainted by the builder's system"

# Programs to run on the wall clock once the rest is checked, each with the command it runs under.
wall_clock_programs=()
wall_clock_commands=()
on_the_wall_clock() {
    wall_clock_programs+=("$1")
    wall_clock_commands+=("$2")
}

# The .zip
(cd "$folder" && cmake -E tar xf "$zip")
top="$folder/$(basename "$zip" .zip)"
contents=$(cd "$top" && find . -type f | LC_ALL=C sort)
[ "$contents" = $'./bin/wakeup.exe\n./doc/LICENSE\n./doc/README.md' ] || fail "$zip holds: $contents"
cmp -s "$top/doc/README.md" README.md || fail "the README in $zip is not README.md"
cmp -s "$top/doc/LICENSE" LICENSE || fail "the licence in $zip is not LICENSE"
bash tests/windows_imports.sh x86_64-w64-mingw32-objdump "$top/bin/wakeup.exe"
echo "$zip: bin/wakeup.exe, which imports only Windows' own DLLs, doc/README.md and doc/LICENSE"

# Each .deb: its fields, its files, and a hardened program for its machine.
for target in "${debian_targets[@]}"; do
    architecture=${debian_architectures[$target]}
    deb="$packages/wakeup_${debian_version}_$architecture.deb"
    [ -f "$deb" ] || fail "no $deb"
    fields "$deb" Package=wakeup Version="$debian_version" Architecture="$architecture" \
        Multi-Arch=foreign Section=utils
    # Read off its own binary: the libraries, each at the version that binary needs.
    depends=$(dpkg-deb --field "$deb" Depends)
    versioned='\(>= [0-9][0-9.]*\)'
    [[ $depends =~ ^libc6\ $versioned,\ libgcc-s1\ $versioned,\ libstdc\+\+6\ $versioned$ ]] ||
        fail "$deb: Depends is $depends"
    files=$(files "$deb")
    [ "$files" = "$(printf './usr/%s\n' bin/wakeup \
        share/doc/wakeup/changelog.Debian.gz share/doc/wakeup/copyright \
        share/lintian/overrides/wakeup share/man/man1/wakeup.1.gz)" ] ||
        fail "$deb holds: $files"
    unpacked="$folder/$architecture"
    dpkg-deb --extract "$deb" "$unpacked"
    program=$unpacked/usr/bin/wakeup
    machine=$(file --brief "$program")
    [[ $machine == *"${machines[$target]}"* && $machine == *"dynamically linked"* ]] ||
        fail "$deb: usr/bin/wakeup is $machine, not a dynamic program for ${machines[$target]}"
    # Fortify may find no call that it could check at compile time: that is no fault.
    hardening=$(hardening-check "$program" 2>/dev/null || true)
    for feature in "Position Independent Executable" "Stack protected" "Read-only relocations" \
        "Immediate binding"; do
        grep -q "^ $feature: yes" <<<"$hardening" || fail "$deb: usr/bin/wakeup: $hardening"
    done
    # Where the C library still offers a 32-bit time_t.
    if [ "$(dpkg-architecture --host-arch "$architecture" --query DEB_HOST_ARCH_BITS \
        2>/dev/null)" = 32 ]; then
        bash tests/time64_imports.sh readelf "$program"
    fi
    grep -q 'License: Expat' "$unpacked/usr/share/doc/wakeup/copyright" ||
        fail "$deb: its copyright file does not give the licence"
    zcat "$unpacked/usr/share/man/man1/wakeup.1.gz" | cmp -s - "$folder/wakeup.1" ||
        fail "$deb: its manual page is not doc/wakeup.1.in of version $version, $release_date"
    [ "$architecture" = "$build_architecture" ] ||
        on_the_wall_clock "$program" "$(emulator_here "$target")"
    echo "$deb: Architecture $architecture, Depends $depends, its files, a hardened wakeup"

    # The shared clock and its symbols, for the same architecture.
    multiarch=$(dpkg-architecture --host-arch "$architecture" --query DEB_HOST_MULTIARCH 2>/dev/null)
    runtime="$packages/libwakeup-clock1_${debian_version}_$architecture.deb"
    [ -f "$runtime" ] || fail "no $runtime"
    fields "$runtime" Package=libwakeup-clock1 Version="$debian_version" \
        Architecture="$architecture" Multi-Arch=same Section=libs
    files=$(files "$runtime")
    [ "$files" = "$(printf './usr/%s\n' "lib/$multiarch/libwakeup-clock.so."{1,"$version"} \
        share/doc/libwakeup-clock1/{changelog.Debian.gz,copyright} \
        share/lintian/overrides/libwakeup-clock1 | LC_ALL=C sort)" ] ||
        fail "$runtime holds: $files"
    unpacked_runtime="$folder/runtime-$architecture"
    dpkg-deb --extract "$runtime" "$unpacked_runtime"
    hardening=$(hardening-check "$unpacked_runtime/usr/lib/$multiarch/libwakeup-clock.so.$version" \
        2>/dev/null || true)
    for feature in "Stack protected" "Read-only relocations" "Immediate binding"; do
        grep -q "^ $feature: yes" <<<"$hardening" || fail "$runtime: the shared clock: $hardening"
    done
    symbols=$(dpkg-deb --info "$runtime" symbols)
    if ! grep -q "^libwakeup-clock.so.1 libwakeup-clock1 " <<<"$symbols" ||
        ! grep -q '^ _ZN6wakeup5Clock5startEv@WAKEUP_CLOCK_1\.0 1\.2\.0$' <<<"$symbols"; then
        fail "$runtime: its symbols file is: $symbols"
    fi
    echo "$runtime: Multi-Arch same, libwakeup-clock.so.1 and its symbols file"

    # The clock's development files, for the same architecture: its headers those of the tree,
    # and the two that its build makes.
    mapfile -t headers < <(cd clock && printf '%s\n' include/wakeup/*.h \
        include/wakeup/clock_{export,version}.h)
    dev="$packages/libwakeup-clock-dev_${debian_version}_$architecture.deb"
    [ -f "$dev" ] || fail "no $dev"
    fields "$dev" Package=libwakeup-clock-dev Version="$debian_version" \
        Architecture="$architecture" Multi-Arch=same Section=libdevel \
        Depends="libwakeup-clock1 (= $debian_version)"
    files=$(files "$dev")
    [ "$files" = "$(printf './usr/%s\n' "${headers[@]}" \
        "lib/$multiarch/cmake/wakeup/"wakeup{Config,ConfigVersion,Targets-none,Targets}.cmake \
        "lib/$multiarch/cmake/wakeup-clock/"wakeup-clock{Config,ConfigVersion}.cmake \
        "lib/$multiarch/"{libwakeup-clock.a,libwakeup-clock.so,pkgconfig/wakeup-clock.pc} \
        share/doc/libwakeup-clock-dev/{README.Debian,changelog.Debian.gz,copyright} \
        share/doc/libwakeup-clock-dev/examples/minutes/{CMakeLists.txt,meson.build} \
        share/doc/libwakeup-clock-dev/examples/minutes/{meson_options.txt,minutes.cpp} \
        share/doc/libwakeup-clock-dev/examples/loops/{CMakeLists.txt,display.h,poll_loop.cpp} \
        share/doc/libwakeup-clock-dev/examples/loops/{glib_loop.cpp,asio_loop.cpp} \
        share/doc/libwakeup-clock-dev/examples/loops/windows_loop.cpp \
        share/doc/libwakeup-clock-dev/examples/loops/{seconds.cpp,date.cpp,c_loop.c} \
        share/lintian/overrides/libwakeup-clock-dev | LC_ALL=C sort)" ] || fail "$dev holds: $files"
    # The export header of the shared clock, whose API a taker must see exported (the static
    # build's makes it hidden).
    dpkg-deb --extract "$dev" "$folder/dev-$architecture"
    grep -q '^# *define WAKEUP_CLOCK_EXPORT __attribute__((visibility("default")))' \
        "$folder/dev-$architecture/usr/include/wakeup/clock_export.h" ||
        fail "$dev: its clock_export.h is not the shared clock's"
    echo "$dev: Multi-Arch same, on libwakeup-clock1, its files under lib/$multiarch"
done

# The clock for Python, one package for every architecture: its module, on the runtime library
# of its release.
python="$packages/python3-wakeup-clock_${debian_version}_all.deb"
[ -f "$python" ] || fail "no $python"
fields "$python" Package=python3-wakeup-clock Version="$debian_version" Architecture=all \
    Section=python Depends="libwakeup-clock1 (>= $debian_version), python3:any"
files=$(files "$python")
[ "$files" = "$(printf './usr/%s\n' lib/python3/dist-packages/wakeup_clock/{__init__.py,py.typed} \
    "lib/python3/dist-packages/wakeup_clock-$version.dist-info/"{METADATA,RECORD,WHEEL} \
    "lib/python3/dist-packages/wakeup_clock-$version.dist-info/top_level.txt" \
    share/doc/python3-wakeup-clock/{changelog.Debian.gz,copyright} \
    share/lintian/overrides/python3-wakeup-clock | LC_ALL=C sort)" ] || fail "$python holds: $files"
dpkg-deb --extract "$python" "$folder/python"
cmp -s "$folder/python/usr/lib/python3/dist-packages/wakeup_clock/__init__.py" \
    python/wakeup_clock/__init__.py || fail "$python: its module is not python/wakeup_clock's"
echo "$python: Architecture all, on libwakeup-clock1 of its release, the module wakeup_clock"

# Each portable archive: its files, and a program that takes no shared library at all.
for target in "${debian_targets[@]}"; do
    name="wakeup-$version-linux-${archive_machines[$target]}"
    archive="$packages/$name.tar.gz"
    [ -f "$archive" ] || fail "no $archive"
    tar -xzf "$archive" -C "$folder"
    top="$folder/$name"
    contents=$(cd "$top" && find . -type f | LC_ALL=C sort)
    [ "$contents" = "$(printf './%s\n' bin/wakeup share/doc/wakeup/LICENSE \
        share/doc/wakeup/README.md share/man/man1/wakeup.1)" ] || fail "$archive holds: $contents"
    cmp -s "$top/share/doc/wakeup/LICENSE" LICENSE || fail "the licence in $archive is not LICENSE"
    cmp -s "$top/share/man/man1/wakeup.1" "$folder/wakeup.1" ||
        fail "the manual page in $archive is not doc/wakeup.1.in of version $version, $release_date"
    machine=$(file --brief "$top/bin/wakeup")
    [[ $machine == *"${machines[$target]}"* && $machine =~ static(ally|-pie)\ linked ]] ||
        fail "$archive: bin/wakeup is $machine, not a static program for ${machines[$target]}"
    ! grep -q NEEDED <<<"$(readelf --dynamic "$top/bin/wakeup")" ||
        fail "$archive: bin/wakeup needs shared libraries"
    # A static program cannot take libfaketime: it runs on the wall clock, with nothing in its
    # environment but the time zone.
    on_the_wall_clock "$top/bin/wakeup" "--clean-environment $(emulator_here "$target")"
    echo "$archive: a static bin/wakeup ($(grep -o 'static[a-z-]* linked' <<<"$machine")), its" \
        "manual page, README and licence"
done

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
