#!/usr/bin/env bash
# Checks that a Windows program imports only DLLs that every Windows has, so that it runs with
# nothing installed beside it (no libstdc++-6.dll, libgcc_s_seh-1.dll or libwinpthread-1.dll);
# and that it imports each FUNCTION named, which a run under Wine cannot tell apart from another.
#   tests/windows_imports.sh OBJDUMP PROGRAM.exe [FUNCTION …]
set -euo pipefail
export LC_ALL=C  # the tools' words, as this script reads them, in any locale
objdump=$1 program=$2
shift 2

table=$("$objdump" -p "$program")
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$table")
if [ -z "$imports" ]; then
    echo "$program: no imported DLLs found: not a Windows program?" >&2
    exit 1
fi
status=0
while IFS= read -r dll; do
    case "${dll,,}" in
        kernel32.dll | advapi32.dll | msvcrt.dll) echo "imports $dll (part of Windows)" ;;
        *) echo "$program: imports $dll, which Windows does not have" >&2; status=1 ;;
    esac
done <<<"$imports"
# The import table lists each function by its hint and name.
for function in "$@"; do
    if grep -Eq "^[[:space:]]+([0-9a-f]+[[:space:]]+)+$function\$" <<<"$table"; then
        echo "imports $function"
    else
        echo "$program: does not import $function" >&2
        status=1
    fi
done
exit "$status"
