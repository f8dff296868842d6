#!/usr/bin/env bash
# The shared clock's exports have one list, clock/exports.map: each function's name, as the
# linker and nm --demangle write it, under its release's version node (a name may end in `*`).
# Sourced, this gives that list to a test (map_exports); run, it checks the Debian symbols file
# against it: the same functions at the same nodes, each at its node's release (or 1.2.0, the
# first that Debian had), and the same nodes.
#   tests/exports.sh
set -euo pipefail

# The list, a line per function: NODE, a tab, NAME; the C++ names in a node's `extern "C++"`
# block, the C names beside it.
map_exports() {
    awk '
        /^WAKEUP_CLOCK_[0-9.]+ *[{]/ { node = $1; local = 0; next }
        /extern "C\+\+" *[{]/ { in_names = 1; next }
        /^ *}/ { in_names = 0; next }
        /^ *(global|local):/ { local = ($1 == "local:"); next }
        node != "" && !local && /;/ {
            name = $0
            sub(/^ */, "", name)
            sub(/; *$/, "", name)
            gsub(/^"|"$/, "", name)
            print node "\t" name
        }' "$(dirname "${BASH_SOURCE[0]}")/../clock/exports.map"
}

# Whether NAME is the list's name NAMED: the same, or, where NAMED is a plain name ending in
# `*`, one that begins as it does (a function's signature holds `*`s of its own).
matches() {
    local name=$1 named=$2
    if [[ $named == *'*' && $named != *'('* ]]; then
        [[ $name == "${named%'*'}"* ]]
    else
        [ "$name" = "$named" ]
    fi
}

# Whether NAME at NODE is on the list.
listed() {
    local node=$1 name=$2 listed_node named
    while IFS=$'\t' read -r listed_node named; do
        [ "$node" = "$listed_node" ] && matches "$name" "$named" && return 0
    done < <(map_exports)
    return 1
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    cd "$(dirname "$0")/.."
    symbols_file=packaging/debian/libwakeup-clock1.symbols
    fail() {
        echo "exports: $symbols_file: $*" >&2
        exit 1
    }
    list=$(map_exports)
    [ -n "$list" ] || fail "clock/exports.map lists nothing"
    symbols=$(sed -n -e 's/^ (c++)"\(.*\)@\(WAKEUP_CLOCK_[0-9.]*\)" \([0-9.]*\)$/\2\t\1\t\3/p' \
        -e 's/^ \(wakeup_[a-z_]*\)@\(WAKEUP_CLOCK_[0-9.]*\) \([0-9.]*\)$/\2\t\1\t\3/p' \
        "$symbols_file")
    while IFS=$'\t' read -r node name version; do
        listed "$node" "$name" || fail "$name at $node, which clock/exports.map does not list there"
        minor=${node#WAKEUP_CLOCK_1.}
        expected=1.$((minor > 2 ? minor : 2)).0
        [ "$version" = "$expected" ] || fail "$name at $version, not its release's $expected"
    done <<<"$symbols"
    while IFS=$'\t' read -r node named; do
        found=false
        while IFS=$'\t' read -r symbol_node name _; do
            if [ "$symbol_node" = "$node" ] && matches "$name" "$named"; then
                found=true
            fi
        done <<<"$symbols"
        $found || fail "no $named at $node, which clock/exports.map lists"
    done <<<"$list"
    nodes=$(cut -f1 <<<"$list" | sort -u)
    symbol_nodes=$(sed -n 's/^ \(WAKEUP_CLOCK_[0-9.]*\)@\1 .*/\1/p' "$symbols_file" | sort -u)
    [ "$nodes" = "$symbol_nodes" ] ||
        fail "the version nodes are $(paste -sd' ' <<<"$symbol_nodes"), not the list's" \
            "$(paste -sd' ' <<<"$nodes")"
    echo "exports: $(wc -l <<<"$list") functions at $(wc -l <<<"$nodes") nodes, alike in" \
        "clock/exports.map and $symbols_file"
fi
