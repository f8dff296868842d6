#!/usr/bin/env bash
# The README's two commands on a fresh machine: a minimal system of the base Debian release
# (mmdebstrap's minbase, with git added and nothing else), the tree's commit cloned into it, and
# scripts/run, then scripts/test, run there as root, as a new user would run them; each must
# install all that it needs. So a missing install step fails here, not on a user's machine. The
# system is made anew each time in FOLDER; the machine's downloaded packages are lent to it, to
# spare the mirror, and nothing of it outlives the run (its own mount and process namespaces).
# Needs root, for the mounts and the chroot.
#   tests/fresh_machine.sh FOLDER [ENVIRONMENT …]   (NAME=VALUE for both commands)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/targets
source scripts/targets
scripts/deps mmdebstrap git
folder=${1:?usage: tests/fresh_machine.sh FOLDER [NAME=VALUE …]}
shift
if [ "$(id -u)" -ne 0 ]; then
    echo "tests/fresh_machine.sh: needs root, to make and enter a system of its own" >&2
    exit 1
fi
folder=$(realpath -m "$folder")
root=$folder/root
rm -rf "$folder"
mkdir -p "$folder"

started=$SECONDS
echo "A fresh $debian_base_release system in $root" >&2
scripts/quietly mmdebstrap --mode=root --variant=minbase --include=git \
    --aptopt='Acquire::Check-Valid-Until "false"' "$debian_base_release" "$root"
git clone --quiet --no-hardlinks "$PWD" "$root/wakeup"
# A locale of the machine's own making (LOCPATH=DIR) goes in with the commands.
environment=()
for setting in "$@"; do
    if [[ $setting == LOCPATH=* ]]; then
        cp -r "${setting#LOCPATH=}" "$root/locale"
        setting=LOCPATH=/locale
    fi
    environment+=("$setting")
done
echo "made in $((SECONDS - started)) s" >&2

# In namespaces of its own: its mounts go with it, and so does every process it leaves (a Wine
# server, say).
unshare --mount --pid --fork --kill-child bash -s -- "$root" "${environment[@]}" <<'INSIDE'
set -euo pipefail
root=$1
shift
mount --make-rprivate /
# Its root a mount point of its own, as a system's is: so that a mount namespace made in it can
# make its mounts private (unshare --propagation, in the zone's tests).
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/dev/shm"
mount -t tmpfs tmpfs "$root/tmp"
mount --bind /var/cache/apt/archives "$root/var/cache/apt/archives"
run() {
    local started=$SECONDS status=0
    echo "in the fresh system: $*" >&2
    chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@" || status=$?
    echo "$*: status $status, $((SECONDS - started)) s" >&2
    return "$status"
}
run "$@" /wakeup/scripts/run
run "$@" /wakeup/scripts/test
INSIDE
