#!/usr/bin/env bash
# Checks the module's import and export tables from the built file itself.
#   check_module_tables.sh OBJDUMP MODULE.dll
set -euo pipefail
objdump=$1 module=$2
tables=$("$objdump" -p "$module")
fail=0
check() {  # description, then a command that must succeed
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; fail=1; fi
}

dlls=$(grep -E '^\s*DLL Name:' <<<"$tables" | awk '{print $3}')
check "imports IMGCTL.DLL and no other DLL" test "$dlls" = "IMGCTL.DLL"
imports=$(awk '/DLL Name: IMGCTL.DLL/{on=1; next} on && /^\s*$/{exit} on' <<<"$tables" | tail -n +2)
check "imports from IMGCTL.DLL only ordinal 42, with no name" \
  grep -qxE '\s*[0-9a-f]+\s+42\s+<none>' <<<"$imports"
check "one import from IMGCTL.DLL" test "$(grep -c . <<<"$imports")" -eq 1
check "export table records the module name" \
  grep -qE '^Name\s+[0-9a-f]+ Vemblor_MonoColorSetLoop\.dll$' <<<"$tables"
check "exports one function, at ordinal 1" \
  grep -qE '^\s*\[\s*0\] \+base\[\s*1\]' <<<"$tables"
names=$(awk '/\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^\s*$/{exit} on' <<<"$tables")
check "its one name is MonoColorSetLoop, undecorated" test "$(echo $names)" = "[ 0] MonoColorSetLoop"
exit $fail
