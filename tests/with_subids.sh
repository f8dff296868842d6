#!/usr/bin/env bash
# scripts/with-subids as root on machines laid out as installers leave them, each made in a
# private mount namespace of this test's, so that the host's files are never touched: /etc/subuid
# and /etc/subgid beginning with another user's range (as where the installer made a user), or
# missing (a minimal system). A user namespace mapped as the chroots' and testbeds' are
# (unshare --map-auto) must be had within it, the run's range be seen by no process outside it,
# and the files be as they were after it. Root only.
#   tests/with_subids.sh
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || {
    echo "with_subids: skipped: only root's range is added for a run"
    exit 77
}

# One layout, in a namespace of its own: `other` (another user's range first) or `missing`.
if [ -n "${WAKEUP_SUBIDS_LAYOUT-}" ]; then
    layout=$WAKEUP_SUBIDS_LAYOUT
    own=$(mktemp -d)
    trap 'rm -rf "$own"' EXIT
    # /etc as an overlay, so that the layout's files are this namespace's alone.
    mkdir "$own/upper" "$own/work"
    mount -t overlay wakeup-test-etc -o "lowerdir=/etc,upperdir=$own/upper,workdir=$own/work" /etc
    for file in /etc/subuid /etc/subgid; do
        if [ "$layout" = missing ]; then
            rm -f "$file"
        else
            lines=$(cat "$file" 2>/dev/null || true)
            printf '%s\n%s' "wakeup-test-user:100000:65536" "${lines:+$lines$'\n'}" >"$file"
        fi
    done
    before_uid=$(cat /etc/subuid 2>/dev/null || echo missing)
    before_gid=$(cat /etc/subgid 2>/dev/null || echo missing)
    # What the run sees of its files, and what this process, outside it, sees meanwhile.
    # shellcheck disable=SC2016  # expanded by the inner shell
    if ! errors=$(scripts/with-subids bash -c '
        unshare --map-auto --map-root-user true &&
            head -n 1 /etc/subuid >"$1/inside" &&
            { cat "/proc/$2/root/etc/subuid" 2>/dev/null || echo missing; } >"$1/outside"
        ' seen "$own" "$$" 2>&1); then
        echo "with_subids ($layout): no user namespace: $errors" >&2
        exit 1
    fi
    if [ "$(cut -d: -f1 "$own/inside")" != root ]; then
        echo "with_subids ($layout): the run's /etc/subuid did not begin with root's range" >&2
        exit 1
    fi
    if [ "$(cat "$own/outside")" != "$before_uid" ]; then
        echo "with_subids ($layout): a process outside the run saw its range" >&2
        exit 1
    fi
    if [ "$(cat /etc/subuid 2>/dev/null || echo missing)" != "$before_uid" ] ||
        [ "$(cat /etc/subgid 2>/dev/null || echo missing)" != "$before_gid" ]; then
        echo "with_subids ($layout): /etc/subuid or /etc/subgid is not as it was after the run" >&2
        exit 1
    fi
    exit 0
fi

host_uid=$(cat /etc/subuid 2>/dev/null || echo missing)
host_gid=$(cat /etc/subgid 2>/dev/null || echo missing)
for layout in other missing; do
    WAKEUP_SUBIDS_LAYOUT=$layout unshare --mount --propagation private bash "$0"
done
if [ "$(cat /etc/subuid 2>/dev/null || echo missing)" != "$host_uid" ] ||
    [ "$(cat /etc/subgid 2>/dev/null || echo missing)" != "$host_gid" ]; then
    echo "with_subids: the host's /etc/subuid or /etc/subgid changed" >&2
    exit 1
fi
echo "with_subids: a user namespace behind another user's range and without the files," \
    "on copies that no one else saw"
