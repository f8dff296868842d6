#!/usr/bin/env bash
# Builds the whole tree for Windows with a shared clock (BUILD_SHARED_LIBS), with the toolchain
# given, and installs it: the DLL must take the C++ runtime from its DLLs, as the programs that
# call it do, so that one runtime serves both sides of its API (one std::generic_category, to
# which the errors that start returns belong), while wakeup.exe stays whole with nothing beside
# it, and the install brings those DLLs. Then builds examples/minutes and the loop example
# (examples/loops, a WaitForMultipleObjects loop) on the installed DLL, as the README says, and
# runs each under the emulator with the install's DLLs beside it, in a zone in which the next
# second is a minute's 57th: each prints one full minute within a few seconds.
#   tests/windows_dll.sh TOOLCHAIN OBJDUMP FOLDER [EMULATOR …]   (FOLDER made anew)
set -euo pipefail
export LC_ALL=C  # the tools' words, as this script reads them, in any locale
cd "$(dirname "$0")/.."
toolchain=$(realpath "$1") objdump=$2 folder=$3
shift 3
emulator=("$@")
rm -rf "$folder"
mkdir -p "$folder"
folder=$(realpath "$folder")

fail() {
    echo "windows_dll: $*" >&2
    exit 1
}
imports() {
    "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]'
}

scripts/build "$folder/build" --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DBUILD_SHARED_LIBS=ON
scripts/quietly cmake --install "$folder/build" --prefix "$folder/installed"
dll="$folder/installed/bin/libwakeup-clock.dll"
[ -f "$dll" ] || fail "no bin/libwakeup-clock.dll in the install"
[ -f "$folder/installed/lib/libwakeup-clock.dll.a" ] || fail "no import library in the install"
for runtime in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    [ -f "$folder/installed/bin/$runtime" ] || fail "the install does not bring $runtime"
done
grep -qx 'libstdc++-6.dll' <(imports "$dll") ||
    fail "the DLL does not take the C++ runtime's DLL: it imports $(imports "$dll" | paste -sd' ')"
if grep -qvxE 'kernel32.dll|advapi32.dll|msvcrt.dll' <(imports "$folder/installed/bin/wakeup.exe"); then
    fail "wakeup.exe of a shared build needs DLLs: $(imports "$folder/installed/bin/wakeup.exe")"
fi
echo "a shared build for Windows: built and installed; the DLL takes the C++ runtime's DLLs"

# Built and run as the README says: found by -DCMAKE_PREFIX_PATH, and run beside the DLLs of
# the install's bin/.
run="$folder/run"
mkdir "$run"
cp "$folder/installed/bin/"*.dll "$run/"
for example in minutes loops; do
    scripts/quietly cmake -S "examples/$example" -B "$folder/$example" --toolchain "$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$folder/installed"
    scripts/quietly cmake --build "$folder/$example"
done
cp "$folder/minutes/minutes.exe" "$folder/loops/windows_loop.exe" "$run/"
for program in minutes windows_loop; do
    grep -qx 'libwakeup-clock.dll' <(imports "$run/$program.exe") ||
        fail "$program.exe does not take the clock's DLL"
done

# The emulator's first start may set itself up for many seconds: done before the timed run.
scripts/quietly "${emulator[@]}" cmd.exe /c exit || fail "the emulator cannot run a Windows program"
for program in minutes windows_loop; do
    # The zone in which the next second of the wall clock is second 57 of its minute.
    now=$(date +%s)
    east=$(((57 - (now + 1) % 60 + 60) % 60))
    sleep "0.$(printf '%03d' $((1000 - 10#$(date +%N | cut -c1-3))))"
    start=$(date +%s%N)
    output=$(TZ=$(printf 'XXX-00:00:%02d' "$east") "${emulator[@]}" "$run/$program.exe" 1 |
        tr -d '\r') || fail "$program.exe on the DLL ended with status $?"
    took_ms=$((($(date +%s%N) - start) / 1000000))
    [[ $output =~ ^[0-9][0-9]:[0-9][0-9]$ ]] || fail "$program.exe on the DLL printed: $output"
    ((took_ms < 8000)) || fail "$program.exe on the DLL took $took_ms ms for its full minute"
    echo "$program.exe on the installed DLL: printed the full minute $output after $took_ms ms"
done
