#!/usr/bin/env bash
# One check: every program of the Windows build starts without the MinGW
# runtime DLLs beside it (no lib*.dll among its imports); 64-bit and 32-bit
# builds alike (this objdump reads both). The copies CPack stages are left
# out. Counted by count_results.py into RESULTS (default "-": none).
#   check-static.sh WIN_BUILD_DIR [RESULTS]
set -uo pipefail

scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
win_dir=$1 results=${2:--}
bad=0 count=0
while IFS= read -r exe; do
  count=$((count + 1))
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | grep -oiE 'DLL Name: lib[^ ]+' || true)
  [[ -z $dlls ]] || { echo "$exe needs: $dlls"; bad=1; }
done < <(find "$win_dir" -name '*.exe' -not -path '*/CMakeFiles/*' -not -path '*/_CPack_Packages/*')
((count > 0)) || { echo "check-static: no program in $win_dir"; bad=1; }
python3 "$scripts/count_results.py" stage "static linking" "$bad" "$results"
if ((bad)); then
  echo "static linking: FAILED"
  exit 1
fi
echo "static linking: $count programs need no MinGW runtime DLL"
