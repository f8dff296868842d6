#!/usr/bin/env bash
# Builds the example program examples/minutes as another project would take the minute clock:
# against an install of wakeup (moved elsewhere after the install, which must not matter), found
# by either of its names and by its component; through add_subdirectory of the source tree;
# through pkg-config; with Meson, by pkg-config and by the CMake package; a table of installs
# moved elsewhere, libdir lib and lib/<multiarch>, against pkg-config with and without
# --define-prefix and Meson both ways, and files of /usr found with a sysroot; in libstdc++'s
# debug mode; from an install with an absolute include folder and of the library alone. With
# --installed, against the clock installed on the system (libwakeup-clock-dev), with CMake (the
# shared clock), pkg-config (which must then name no folder), the static clock and Meson, from
# the example installed with the package, and a C program by pkg-config, CMake and Meson. Then the same of a project whose shared library is
# built on the clock (tests/taker), and of a C++17 one that takes the tree with FetchContent and
# installs and exports its own library on it; a shared clock (BUILD_SHARED_LIBS), its SONAME,
# what it exports and another project's shared library on it; a program of the other C++
# library, which must fail to link; and that a project's install folders and settings are the
# same with wakeup taken in. Each build runs under a faked clock and prints three full minutes;
# where that clock cannot reach a program with 64-bit time, the builds are made and checked, and
# the test ends skipped (77). The compiler is $CXX (g++ if unset), with $CXXFLAGS and $LDFLAGS,
# as CMake and Meson take them too.
#   tests/outside_builds.sh FOLDER [--installed]   (FOLDER made anew, for what the builds leave)
set -euo pipefail
export LC_ALL=C  # the tools' words, as this script reads them, in any locale
cd "$(dirname "$0")/.."
source_dir=$PWD
folder=${1:?usage: tests/outside_builds.sh FOLDER [--installed]}
installed=${2-}
rm -rf "$folder"
mkdir -p "$folder"
folder=$(realpath "$folder")
# Installed, what it needs comes with the test's own dependencies (debian/tests/control).
[ "$installed" = --installed ] ||
    scripts/deps cmake make g++ clang libc++-dev libc++abi-dev pkg-config faketime libfaketime \
        file meson ninja-build

fail() {
    echo "outside_builds: $*" >&2
    exit 1
}
# The example program: the tree's, or installed, the copy in the package's documents.
example=examples/minutes
if [ "$installed" = --installed ]; then
    example=/usr/share/doc/libwakeup-clock-dev/examples/minutes
    diff -r examples/minutes "$example" >&2 ||
        fail "the installed example $example is not examples/minutes"
fi
# Fails unless program $1 takes the shared clock, or with "static" as $2, has it inside.
takes_clock() {
    local needed=0
    grep -q 'NEEDED.*\[libwakeup-clock\.so\.1\]' <<<"$(readelf --dynamic "$1")" || needed=1
    if [ "${2-}" = static ]; then
        [ "$needed" -eq 1 ] || fail "$1 takes the shared clock, not the static one"
    else
        [ "$needed" -eq 0 ] || fail "$1 does not take the shared clock"
    fi
}
# Configures and builds the example in folder $1 with the CMake options that follow.
build_example() {
    build_project "$example" "$@"
}
# The same of the project in folder $1, in folder $2.
build_project() {
    scripts/quietly cmake -S "$1" -B "$2" "${@:3}"
    scripts/quietly cmake --build "$2" --parallel "$(nproc)"
}
# tests/taker with its library ticks shared, in folder $1, taking the clock as $2 says, with
# the CMake options that follow.
shared_taker() {
    build_project tests/taker "$1" -DTICKS_SHARED=ON "${@:3}"
    grep -q 'shared object' <<<"$(file --brief "$1/libticks.so")" ||
        fail "$1/libticks.so is no shared library"
    # The clock's mark of its C++ library stays inside each library that includes the header.
    local marks
    marks=$(nm --dynamic --defined-only --demangle "$1/libticks.so" | grep 'wakeup::abi::' || true)
    [ -z "$marks" ] || fail "$1/libticks.so exports the clock's mark: $marks"
    fires "$1/ticker" "$2: a shared library of another project on the clock"
}
# The example started at second 58 of a faked clock running 60 times as fast as real time;
# where that clock cannot reach it, built only, and the test skipped at its end (status 77).
# shellcheck source=tests/faked_clock.sh
source tests/faked_clock.sh
probe=$(build_faked_clock_probe "${CXX:-g++}" "$folder")
faked_clock_reaches "$probe" || true
fires() {
    local output
    if [ -n "$faked_clock_unreached" ]; then
        echo "$2: built; not run, as $faked_clock_unreached"
        return
    fi
    output=$(TZ=UTC0 under_faked_clock '@2026-12-22 10:00:58 x60' "$1" 3) ||
        fail "$1 ended with status $?"
    [ "$output" = $'10:01\n10:02\n10:03' ] || fail "$1 printed: $output"
    echo "$2: built, and printed 10:01, 10:02 and 10:03"
}

# The C taker (tests/c_finder), in C99 with every warning an error, that names no C++ runtime:
# by pkg-config from a plain C compiler's command ($CC), with the link options that follow $3,
# by a CMake project of C alone, with the CMake options that follow, and by Meson's, in folders
# under $2; each built and run. $1 says what it took.
# shellcheck disable=SC2317  # run from the ways, which run by name, below
c_taker_builds() {
    local what=$1 out=$2 link=$3 c_compiler=${CC:-gcc}
    read -ra flags <<<"$(pkg-config --cflags --libs wakeup-clock) $link ${LDFLAGS-}"
    "$c_compiler" -std=c99 -pedantic -Wall -Wextra -Werror tests/c_finder/c_taker.c \
        "${flags[@]}" -o "$out-pkg-config"
    "$out-pkg-config" >/dev/null || fail "$what: the C taker built by pkg-config failed"
    build_project tests/c_finder "$out-cmake" -DCMAKE_C_COMPILER="$c_compiler" "${@:4}"
    "$out-cmake/c_taker" >/dev/null || fail "$what: the C taker of a CMake project failed"
    CC=$c_compiler LDFLAGS="$link ${LDFLAGS-}" scripts/quietly meson setup "$out-meson" tests/c_finder
    scripts/quietly meson compile -C "$out-meson"
    "$out-meson/c_taker" >/dev/null || fail "$what: the C taker of a Meson project failed"
    echo "$what: a C taker, by $c_compiler \$(pkg-config …), by CMake and by Meson, of C alone"
}

# pkg-config, from a plain compiler command, with the options of pkg-config that follow $1; in
# C++ ${standard:-20}; the program is $pkg_config_program.
pkg_config_program=$folder/minutes-pkg-config
pkg_config_build() {
    local compiler=${CXX:-g++} flags what=$1 std=c++${standard:-20}
    shift
    # C++23 by its draft's name, where the compiler is older than the name (clang 14: c++2b).
    if [ "$std" = c++23 ] && ! "$compiler" -std=c++23 -fsyntax-only -x c++ /dev/null 2>/dev/null; then
        std=c++2b
    fi
    read -ra flags <<<"${CXXFLAGS-} $(pkg-config "$@" --cflags --libs wakeup-clock) ${LDFLAGS-}"
    "$compiler" -std="$std" "$example/minutes.cpp" "${flags[@]}" -o "$pkg_config_program"
    fires "$pkg_config_program" \
        "$what: $compiler -std=$std \$(pkg-config${*:+ $*} --cflags --libs wakeup-clock)"
}

# Meson, in folder $1, finding the clock by method $2 (pkg-config or cmake); it takes $CXXFLAGS
# and $LDFLAGS itself.
meson_build() {
    rm -rf "$1"
    CXX=${CXX:-g++} scripts/quietly meson setup "$1" "$example" -Dmethod="$2"
    scripts/quietly meson compile -C "$1"
    fires "$1/minutes" "$3: Meson, dependency('wakeup-clock', method: '$2')"
}

if [ "$installed" = --installed ]; then
    build_example "$folder/find_package"
    takes_clock "$folder/find_package/minutes"
    fires "$folder/find_package/minutes" "installed: find_package(wakeup), the shared clock"
    # The static clock, as the package's README.Debian says to take it.
    read -ra flags <<<"${CXXFLAGS-} -Wl,-Bstatic -lwakeup-clock -Wl,-Bdynamic -pthread ${LDFLAGS-}"
    "${CXX:-g++}" -std=c++20 "$example/minutes.cpp" "${flags[@]}" -o "$folder/minutes-static"
    takes_clock "$folder/minutes-static" static
    fires "$folder/minutes-static" "installed: the static clock, -Wl,-Bstatic -lwakeup-clock"
    # The system's own folders are the compiler's already: pkg-config leaves them out.
    # pkgconf pads the line with blanks, at its end or (from 2.5) at its start too.
    said=$(pkg-config --cflags --libs wakeup-clock | xargs)
    [ "$said" = "-lwakeup-clock -pthread" ] ||
        fail "pkg-config --cflags --libs wakeup-clock says $said, not -lwakeup-clock -pthread"
    for standard in 17 20 23; do
        pkg_config_build installed
        takes_clock "$folder/minutes-pkg-config"
    done
    meson_build "$folder/meson-pkg-config" pkg-config installed
    meson_build "$folder/meson-cmake" cmake installed
    takes_clock "$folder/meson-pkg-config/minutes"
    takes_clock "$folder/meson-cmake/minutes"
    shared_taker "$folder/taker" installed
    c_taker_builds "installed" "$folder/c-taker" ""
fi
finish() {
    [ -z "$faked_clock_unreached" ] || {
        echo "outside_builds: the builds passed; their runs skipped: $faked_clock_unreached"
        exit 77
    }
    exit 0
}
[ "$installed" != --installed ] || finish
[ -z "$installed" ] || fail "usage: tests/outside_builds.sh FOLDER [--installed]"

# Installed, then moved.
scripts/build "$folder/wakeup" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
scripts/quietly cmake --install "$folder/wakeup" --prefix "$folder/installed"
mv "$folder/installed" "$folder/moved"
build_example "$folder/find_package" -DCMAKE_PREFIX_PATH="$folder/moved"
takes_clock "$folder/find_package/minutes" static
fires "$folder/find_package/minutes" "an install moved elsewhere: find_package(wakeup)"

# Each way below builds in folders of its own, and the ways run side by side, each printing its
# lines when it is done, in this order; the first that fails fails the test.
# The static clock's install, moved: by each name, in the debug mode, in each C++, and a
# shared library on it.
# shellcheck disable=SC2317  # run by name, below
static_ways() {
    local pkg_config_program=$folder/minutes-pkg-config-static_ways
    # The package by either name, and its one component; another component is not there.
    for find in "wakeup-clock;1.0" "wakeup;1.0;COMPONENTS;clock"; do
        build_project tests/finder "$folder/finder" -DCMAKE_PREFIX_PATH="$folder/moved" "-DFIND=$find"
        fires "$folder/finder/minutes" "an install moved elsewhere: find_package(${find//;/ })"
    done
    if cmake -S tests/finder -B "$folder/finder-unknown" -DCMAKE_PREFIX_PATH="$folder/moved" \
        "-DFIND=wakeup;COMPONENTS;calendar" >/dev/null 2>&1; then
        fail "find_package(wakeup COMPONENTS calendar) found a component that is not there"
    fi

    # A program built in the C++ library's debug mode, whose containers are laid out otherwise.
    build_example "$folder/debug-mode" -DCMAKE_PREFIX_PATH="$folder/moved" \
        -DCMAKE_CXX_FLAGS="${CXXFLAGS-} -D_GLIBCXX_DEBUG"
    fires "$folder/debug-mode/minutes" "a program in libstdc++'s debug mode, on the static clock"

    # The header's contract, the context form included, in each C++ from 17 on.
    for standard in 17 20 23; do
        PKG_CONFIG_PATH="$folder/moved/lib/pkgconfig" pkg_config_build "an install moved elsewhere"
    done

    # A shared library on the clock, from an install and from the tree.
    shared_taker "$folder/taker-package" "an install moved elsewhere" -DCMAKE_PREFIX_PATH="$folder/moved"

    PKG_CONFIG_PATH="$folder/moved/lib/pkgconfig" c_taker_builds "the static clock" \
        "$folder/c-taker-static" "" -DCMAKE_PREFIX_PATH="$folder/moved"
}
# An install moved elsewhere, the folder it was installed into gone, as each way finds it in
# folder $1: pkg-config plainly and with pkgconf's --define-prefix, and Meson by pkg-config and
# by CMake; with the libraries in libdir $2.
# shellcheck disable=SC2317  # run from the ways, which run by name, below
relocated_builds() {
    local relocated=$1 libdir=$2
    export PKG_CONFIG_PATH="$relocated/$libdir/pkgconfig" CMAKE_PREFIX_PATH="$relocated"
    for option in "" --define-prefix; do
        pkg_config_build "libdir $libdir, moved" ${option:+"$option"}
    done
    meson_build "$folder/meson-pkg-config-${libdir//\//-}" pkg-config "libdir $libdir, moved"
    meson_build "$folder/meson-cmake-${libdir//\//-}" cmake "libdir $libdir, moved"
    unset PKG_CONFIG_PATH CMAKE_PREFIX_PATH
}
# The libraries in lib: the first install, moved.
# shellcheck disable=SC2317  # run by name, below
relocated_lib_ways() {
    local pkg_config_program=$folder/minutes-pkg-config-relocated_lib_ways
    relocated_builds "$folder/moved" lib
}
# The libraries in lib/<multiarch>, as Debian has them: the first build again, only its install
# folders told otherwise, which compiles nothing anew.
# shellcheck disable=SC2317  # run by name, below
relocated_multiarch_ways() {
    local pkg_config_program=$folder/minutes-pkg-config-relocated_multiarch_ways
    local multiarch libdir relocated=$folder/relocated-multiarch
    multiarch=$("${CXX:-g++}" -print-multiarch 2>/dev/null || true)
    [ -n "$multiarch" ] || multiarch=$("${CXX:-g++}" -dumpmachine)
    libdir=lib/$multiarch
    scripts/build "$folder/wakeup" -DCMAKE_INSTALL_LIBDIR="$libdir"
    scripts/quietly cmake --install "$folder/wakeup" --prefix "$relocated/installed"
    mv "$relocated/installed" "$relocated/moved"
    relocated_builds "$relocated/moved" "$libdir"
    # Under /usr, where pkg-config leaves out the system's folders, the file names them as they
    # are: a copy of it elsewhere (a Debian package unpacked, say) is found with the sysroot.
    unpacked="$folder/unpacked"
    DESTDIR=$unpacked scripts/quietly cmake --install "$folder/wakeup" --prefix /usr
    grep -qx 'prefix=/usr' "$unpacked/usr/$libdir/pkgconfig/wakeup-clock.pc" ||
        fail "an install under /usr does not name its prefix as it is"
    PKG_CONFIG_SYSROOT_DIR=$unpacked PKG_CONFIG_LIBDIR="$unpacked/usr/$libdir/pkgconfig" \
        pkg_config_build "files of /usr unpacked elsewhere, found with PKG_CONFIG_SYSROOT_DIR"
    PKG_CONFIG_SYSROOT_DIR=$unpacked PKG_CONFIG_LIBDIR="$unpacked/usr/$libdir/pkgconfig" \
        meson_build "$unpacked/meson" pkg-config "files of /usr unpacked elsewhere, with the sysroot"
}
# shellcheck disable=SC2317  # run by name, below
absolute_ways() {
    local pkg_config_program=$folder/minutes-pkg-config-absolute_ways
    # Outside the source tree, where CMake takes no absolute include folder of an install.
    absolute=$(mktemp -d)
    trap 'rm -rf "$absolute"' EXIT
    scripts/build "$folder/wakeup-absolute" -DCMAKE_BUILD_TYPE=Release -DWAKEUP_PROGRAM=OFF \
        -DCMAKE_INSTALL_INCLUDEDIR="$absolute/headers"
    scripts/quietly cmake --install "$folder/wakeup-absolute" --prefix "$absolute"
    [ -f "$absolute/headers/wakeup/clock.h" ] || fail "no clock.h in the absolute include folder"
    [ ! -e "$absolute/bin" ] || fail "a build of the library alone installed a program"
    build_example "$folder/absolute-find" -DCMAKE_PREFIX_PATH="$absolute"
    fires "$folder/absolute-find/minutes" "an install with an absolute include folder: find_package"
    PKG_CONFIG_PATH="$absolute/lib/pkgconfig" \
        pkg_config_build "an install with an absolute include folder"
}
# The source tree, by add_subdirectory and FetchContent.
# shellcheck disable=SC2317  # run by name, below
tree_ways() {
    local pkg_config_program=$folder/minutes-pkg-config-tree_ways
    # The source tree taken in: the clock and nothing else of wakeup's.
    build_example "$folder/add_subdirectory" -DWAKEUP_SOURCE_DIR="$source_dir"
    fires "$folder/add_subdirectory/minutes" "the source tree: add_subdirectory"
    [ ! -e "$folder/add_subdirectory/wakeup/app" ] || fail "add_subdirectory built wakeup's program"
    tests=$(ctest --test-dir "$folder/add_subdirectory" --show-only=json-v1 |
        grep -c '"name"' || true)
    [ "$tests" -eq 0 ] || fail "add_subdirectory brought $tests tests along"

    shared_taker "$folder/taker-tree" "the source tree: FetchContent" -DWAKEUP_SOURCE_DIR="$source_dir"

    # FetchContent into a C++17 project, and an install of the taker's own static library,
    # exported on the clock's. The clock is C++17, whatever wakeup's own code is.
    build_project tests/taker "$folder/taker-fetched" -DWAKEUP_SOURCE_DIR="$source_dir" \
        -DCMAKE_CXX_STANDARD=17 -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    for source in clock/clock.cpp platform/linux.cpp; do
        grep -E "\"command\": .*-std=(c|gnu)\+\+17 .*$source\"" "$folder/taker-fetched/compile_commands.json" \
            >/dev/null || fail "a C++17 taker does not compile $source as C++17"
    done
    compiled=$(grep -c '"file": ".*/clock/clock\.cpp"' "$folder/taker-fetched/compile_commands.json" || true)
    [ "$compiled" -eq 1 ] || fail "a FetchContent taker compiles clock.cpp $compiled times, not once"
    echo "FetchContent into a C++17 project: the clock and its platform layer compiled once, as C++17"
    scripts/quietly cmake --install "$folder/taker-fetched" --prefix "$folder/taker-installed"
    exported=$(find "$folder/taker-installed" -name 'taker*.cmake' -exec cat {} +)
    grep -q 'wakeup::clock' <<<"$exported" || fail "the taker's export does not name wakeup::clock"
    grep -q . <<<"$(find "$folder/taker-installed" -name wakeupConfig.cmake)" ||
        fail "the taker's install has no wakeup package for its export to find"
    echo "FetchContent: the taker's own library installed and exported, on wakeup::clock"
}
# shellcheck disable=SC2317  # run by name, below
shared_ways() {
    local pkg_config_program=$folder/minutes-pkg-config-shared_ways
    # A shared clock: its SONAME, the clock's API alone exported, and the example built on it.
    scripts/build "$folder/wakeup-shared" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DBUILD_SHARED_LIBS=ON
    scripts/quietly cmake --install "$folder/wakeup-shared" --prefix "$folder/shared"
    library=$(find "$folder/shared" -name 'libwakeup-clock.so.1.*' -type f)
    [ -n "$library" ] || fail "no libwakeup-clock.so.1.* in the shared install"
    lib=$(dirname "$library")
    if [ "$(readlink "$lib/libwakeup-clock.so.1")" != "$(basename "$library")" ] ||
        [ "$(readlink "$lib/libwakeup-clock.so")" != libwakeup-clock.so.1 ]; then
        fail "the shared clock's links are not libwakeup-clock.so -> .so.1 -> $(basename "$library")"
    fi
    soname=$(readelf --dynamic "$library" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
    [ "$soname" = libwakeup-clock.so.1 ] || fail "the shared clock's SONAME is $soname"
    # The list of clock/exports.map exactly, each function under its node (and the nodes themselves,
    # and the marks some linkers add, _end); nothing of its platform layer.
    # shellcheck source=tests/exports.sh
    source tests/exports.sh
    exports=$(nm --dynamic --defined-only --demangle "$library" | sed 's/^[0-9a-f]* //')
    others="" functions=0
    while read -r kind symbol; do
        if [ "$kind" = A ] && [[ $symbol == WAKEUP_CLOCK_* ]] ||
            [[ $symbol =~ ^(__bss_start|_edata|_end)$ ]]; then
            continue
        fi
        if [[ $symbol == *@@WAKEUP_CLOCK_* ]] && listed "${symbol##*@@}" "${symbol%@@*}"; then
            functions=$((functions + 1))
        else
            others+=" $symbol;"
        fi
    done <<<"$exports"
    [ -z "$others" ] || fail "the shared clock exports what clock/exports.map does not list:$others"
    while IFS=$'\t' read -r node named; do
        found=false
        while read -r _ symbol; do
            if [ "${symbol##*@@}" = "$node" ] && matches "${symbol%@@*}" "$named"; then
                found=true
            fi
        done <<<"$exports"
        $found || fail "the shared clock lacks $named at $node"
    done < <(map_exports)
    # A plugin that takes the clock is unloaded with it: the C library keeps a library that has a
    # unique symbol loaded for good, and with it the zone's watch.
    unique=$(readelf --dyn-syms --wide "$library" | awk '$5 == "UNIQUE" { print $8 }' | sort -u)
    [ -z "$unique" ] || fail "the shared clock has unique symbols, which keep it loaded: $unique"
    build_example "$folder/minutes-shared" -DCMAKE_PREFIX_PATH="$folder/shared"
    takes_clock "$folder/minutes-shared/minutes"
    grep -q 'Name: WAKEUP_CLOCK_1\.1' <<<"$(readelf --version-info "$folder/minutes-shared/minutes")" ||
        fail "the example, which takes 1.1's functions, does not ask for WAKEUP_CLOCK_1.1"
    fires "$folder/minutes-shared/minutes" \
        "a shared clock ($soname, exporting $functions versioned symbols, the list of clock/exports.map)"
    build_example "$folder/debug-mode-shared" -DCMAKE_PREFIX_PATH="$folder/shared" \
        -DCMAKE_CXX_FLAGS="${CXXFLAGS-} -D_GLIBCXX_DEBUG"
    fires "$folder/debug-mode-shared/minutes" "a program in libstdc++'s debug mode, on the shared clock"
    shared_taker "$folder/taker-on-shared" "a shared clock" -DCMAKE_PREFIX_PATH="$folder/shared"
    PKG_CONFIG_PATH="$lib/pkgconfig" c_taker_builds "the shared clock" "$folder/c-taker-shared" \
        "-Wl,-rpath,$lib" -DCMAKE_PREFIX_PATH="$folder/shared"

    # A program of the other C++ library (libc++ for a clock built with libstdc++, or the reverse),
    # whose std::error_code the clock would misread, fails to link against either clock.
    read -ra flags <<<"${CXXFLAGS-}"
    macros=$("${CXX:-g++}" "${flags[@]}" -dM -E -x c++ - <<<'#include <ciso646>')
    if grep -q _LIBCPP_VERSION <<<"$macros"; then
        other=(g++) mark=built_with_libstdcxx
    else
        other=(clang++ -stdlib=libc++) mark=built_with_libcxx
    fi
    # The static clock with a linker that drops unused sections, which must keep the reference.
    for install in "$folder/moved" "$folder/shared"; do
        gc=()
        [ "$install" != "$folder/moved" ] || gc=(-ffunction-sections -fdata-sections "-Wl,--gc-sections")
        if "${other[@]}" -std=c++17 "${gc[@]}" examples/minutes/minutes.cpp -I"$install/include" \
            -L"$install/lib" -lwakeup-clock -pthread -o "$folder/other-library" \
            2>"$folder/other-library.log"; then
            fail "${other[*]} linked a program against the clock in $install, of another C++ library"
        fi
        grep -q "undefined reference to .wakeup::abi::$mark()" "$folder/other-library.log" || {
            cat "$folder/other-library.log" >&2
            fail "${other[*]} failed to link against the clock in $install, but not for its C++ library"
        }
    done
    echo "a program of another C++ library (${other[*]}): refused by the linker, static and shared"
}
# shellcheck disable=SC2317  # run by name, below
install_dirs() {
    local pkg_config_program=$folder/minutes-pkg-config-install_dirs
    # A project's install folders and settings, with wakeup taken in and without (each cross
    # target checks its own toolchain so).
    bash tests/install_dirs.sh "$folder/install_dirs"
}
pids=()
for way in static_ways relocated_lib_ways relocated_multiarch_ways absolute_ways tree_ways \
    shared_ways install_dirs; do
    "$way" >"$folder/$way.log" 2>&1 &
    pids+=("$way:$!")
done
failed=""
for job in "${pids[@]}"; do
    status=0
    wait "${job#*:}" || status=$?
    cat "$folder/${job%%:*}.log"
    [ "$status" -eq 0 ] || failed+=" ${job%%:*}"
done
[ -z "$failed" ] || fail "failed:$failed"
finish
