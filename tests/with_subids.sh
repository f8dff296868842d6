#!/usr/bin/env bash
# scripts/with-subids as root on a machine whose installer made a user: /etc/subuid and
# /etc/subgid begin with another user's range. A user namespace mapped as the chroots' and
# testbeds' are (unshare --map-auto) must still be had within it, and both files must be as
# they were after it. Changes the two files for its run alone; root only.
#   tests/with_subids.sh
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || {
    echo "with_subids: skipped: only root's range is added for a run"
    exit 77
}
saved=$(mktemp -d)
# shellcheck disable=SC2317  # run by the trap
restore() {
    cat "$saved/subuid" >/etc/subuid
    cat "$saved/subgid" >/etc/subgid
    rm -rf "$saved"
}
for file in /etc/subuid /etc/subgid; do
    touch "$file"
    cp -p "$file" "$saved/$(basename "$file")"
done
trap restore EXIT
for file in /etc/subuid /etc/subgid; do
    lines=$(cat "$file")
    printf '%s\n%s' "wakeup-test-user:100000:65536" "${lines:+$lines$'\n'}" >"$file"
done
changed_uid=$(cat /etc/subuid) changed_gid=$(cat /etc/subgid)

if ! errors=$(scripts/with-subids unshare --map-auto --map-root-user true 2>&1); then
    echo "with_subids: no user namespace behind another user's range: $errors" >&2
    exit 1
fi
if [ "$(cat /etc/subuid)" != "$changed_uid" ] || [ "$(cat /etc/subgid)" != "$changed_gid" ]; then
    echo "with_subids: /etc/subuid or /etc/subgid is not as it was after the run" >&2
    exit 1
fi
echo "with_subids: a user namespace behind another user's range, and the files as they were"
