#!/usr/bin/env bash
# Checks that a Windows program imports only DLLs that every Windows has, so that it runs with
# nothing installed beside it (no libstdc++-6.dll, libgcc_s_seh-1.dll or libwinpthread-1.dll).
#   tests/windows_imports.sh OBJDUMP PROGRAM.exe
set -euo pipefail
export LC_ALL=C  # the tools' words, as this script reads them, in any locale
objdump=$1 program=$2

imports=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
if [ -z "$imports" ]; then
    echo "$program: no imported DLLs found: not a Windows program?" >&2
    exit 1
fi
status=0
while IFS= read -r dll; do
    case "${dll,,}" in
        kernel32.dll | msvcrt.dll) echo "imports $dll (part of Windows)" ;;
        *) echo "$program: imports $dll, which Windows does not have" >&2; status=1 ;;
    esac
done <<<"$imports"
exit "$status"
