#!/usr/bin/env bash
# The real-platform tests in a throwaway virtual machine, where they run as root and may set the
# wall clock and replace the system's zone, on the real kernel's timers: Debian's own kernel,
# from its package (downloaded, not installed), booted by qemu with an initramfs of busybox, the
# test programs and their libraries. With KVM where /dev/kvm serves; else emulated, slower, with
# the same tests. Nothing of the host's clock, zone or packages changes.
#   tests/machine.sh BUILD [PROGRAM [ARGUMENT …]]
# BUILD is a native Linux build folder of the tree. With no PROGRAM, each real-platform test
# program of it runs; with one, that one alone, with its arguments (--gtest_filter=…, say).
# WAKEUP_MACHINE_ACCEL=kvm or tcg chooses; its log is BUILD/machine.log.
set -euo pipefail
cd "$(dirname "$0")/.."
wakeup=$PWD
# shellcheck source=scripts/targets
source scripts/targets
scripts/deps qemu-system-x86 cpio
build=$(realpath "${1:?usage: tests/machine.sh BUILD [PROGRAM [ARGUMENT …]]}")
shift
if [ "$build_architecture" != amd64 ]; then
    echo "tests/machine.sh: a machine for amd64 only, not for $build_architecture" >&2
    exit 1
fi
work=$build/machine
mkdir -p "$work/debs"

# Debian's kernel, and a busybox that needs no library: from the release's packages, kept
# between runs.
unpack() {
    local package=$1 wanted=$2 deb
    deb=$(find "$work/debs" -name "${package}_*.deb" | sort | tail -n 1)
    if [ -z "$deb" ]; then
        (cd "$work/debs" && "$wakeup/scripts/quietly" apt-get download "$package")
        deb=$(find "$work/debs" -name "${package}_*.deb" | sort | tail -n 1)
    fi
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work/unpacked" --wildcards "$wanted"
}
if ! depends=$(LC_ALL=C apt-cache depends linux-image-amd64 2>/dev/null); then
    echo "tests/machine.sh: apt knows no linux-image-amd64: run apt-get update" >&2
    exit 1
fi
kernel_package=$(awk '/Depends: linux-image-[0-9]/ { print $2 }' <<<"$depends")
rm -rf "$work/unpacked"
mkdir -p "$work/unpacked"
unpack "$kernel_package" './boot/vmlinuz-*'
unpack busybox-static ./bin/busybox
kernel=$(find "$work/unpacked/boot" -name 'vmlinuz-*')

# What runs there: each program of the build whose tests need the real kernel, briefly told,
# but for two tests whose bounds of time are for a machine of hardware, which run on every
# target's suite (emulated and loaded, a thousand clocks took 1.9 s to go, and the zone's last
# watcher 17 ms), and are no matter of the kernel's timers.
# They run in rounds, a line of commands at once, as they mostly wait: those that leave the wall
# clock alone, the zone's in shares; then the one that sets it, alone, as a set clock reaches
# every other.
tests=(platform_test clocks_test zone_test wall_clock_set_test)
declare -A filters=([clocks_test]='-Clocks.AThousand*' [zone_test]='Zone/*')
declare -A shares=([zone_test]=3)
programs=("${tests[@]/#/$build/tests/}" "$build/app/wakeup")
rounds=()
if [ $# -gt 0 ]; then
    rounds+=("$(printf '%q ' "$(realpath "$1")" "${@:2}")")
    programs+=("$(realpath "$1")")
else
    round=()
    for test in "${tests[@]}"; do
        command="$build/tests/$test --gtest_brief=1"
        [ -z "${filters[$test]-}" ] || command+=" '--gtest_filter=${filters[$test]}'"
        if [ "$test" = wall_clock_set_test ]; then
            rounds+=("$(IFS=$'\t' && echo "${round[*]}")" "$command")
        elif [ -n "${shares[$test]-}" ]; then
            for ((share = 0; share < shares[$test]; share++)); do
                round+=("GTEST_TOTAL_SHARDS=${shares[$test]} GTEST_SHARD_INDEX=$share $command")
            done
        else
            round+=("$command")
        fi
    done
fi

# The root, in memory and writable (a build under /tmp stays in sight): busybox, the programs
# and the wakeup binary at their build paths (tests name it so), and the libraries that each
# needs, as ldd finds them here.
root=$work/root
rm -rf "$root"
mkdir -p "$root"/{bin,dev,etc,proc,sys,tmp}
cp "$work/unpacked/bin/busybox" "$root/bin/"
for program in "${programs[@]}"; do
    cp --parents "$program" "$root"
    libraries=$(ldd "$program")
    while read -r library; do
        cp -L --parents "$library" "$root"
    done < <(awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }' <<<"$libraries")
done
printf '%s\n' "${rounds[@]}" >"$root/rounds"
cat >"$root/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin HOME=/tmp WAKEUP_MAY_SET_THE_CLOCK=1
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
status=0
# Each round's commands at once, their tab-separated line's, each told whole when all ended.
while read -r line; do
    printf '%s\n' "$line" | tr '\t' '\n' >/tmp/round
    count=0
    while read -r command; do
        count=$((count + 1))
        (eval "$command" </dev/null >"/tmp/told.$count" 2>&1; echo $? >"/tmp/status.$count") &
    done </tmp/round
    wait
    i=0
    while read -r command; do
        i=$((i + 1))
        echo "machine: $command"
        cat "/tmp/told.$i"
        [ "$(cat "/tmp/status.$i")" = 0 ] || status=1
    done </tmp/round
done </rounds
echo "machine: status $status"
poweroff -f
INIT
chmod +x "$root/init"
(cd "$root" && find . | sort | cpio --quiet -o -H newc) | gzip -1 >"$work/initramfs.gz"

accel=${WAKEUP_MACHINE_ACCEL-}
if [ -z "$accel" ]; then
    accel=tcg
    # A /dev/kvm without the processor's virtualisation (a machine that is itself virtual, say)
    # does not serve: qemu hangs in its firmware.
    if [ -w /dev/kvm ] && grep -qwE 'vmx|svm' /proc/cpuinfo; then
        accel=kvm
    fi
fi
echo "tests/machine.sh: Debian's $kernel_package, booted by qemu ($accel)" >&2
started=$SECONDS
status=0
timeout 1200 qemu-system-x86_64 -machine accel="$accel" -smp 2 -m 2048 -nodefaults \
    -display none -serial stdio -no-reboot -kernel "$kernel" -initrd "$work/initramfs.gz" \
    -append "console=ttyS0 panic=-1 quiet" </dev/null >"$build/machine.log" 2>&1 || status=$?
told=$(tr -d '\r' <"$build/machine.log")
if [ "$status" -ne 0 ] || ! grep -qx 'machine: status 0' <<<"$told"; then
    printf '%s\n' "$told" >&2
    echo "tests/machine.sh: the tests in the machine failed (qemu's status $status)" >&2
    exit 1
fi
grep '^machine: ' <<<"$told" | grep -v '^machine: status' >&2
echo "tests/machine.sh: passed in the machine, in $((SECONDS - started)) s" >&2
