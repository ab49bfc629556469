#!/usr/bin/env bash
# make dist's Windows zip: it holds tirven-update.exe, README-Windows.txt
# (CR LF line ends, this version) and LICENSE, and nothing else; the .exe is
# stripped and carries a version resource with this version, and under Wine
# it converts the sample configuration to the very bytes the Linux build
# writes.
#
#   dist_windows_zip.sh DIST_DIR VERSION SOURCE_DIR LINUX_PROGRAM SAMPLE_TOOL
set -euo pipefail
source "$(dirname "$0")/same_list.sh"
export LC_ALL=C
dist=$1
version=$2
source_dir=$3
linux=$4
sample=$5

for tool in unzip wine x86_64-w64-mingw32-objdump strings; do
  if ! command -v "$tool" >/dev/null; then
    why="$tool is not installed (apt-get install unzip wine wine64 binutils-mingw-w64-x86-64)"
    if [ "${TIRVEN_REQUIRE_WINE:-0}" = 1 ]; then
      echo "TIRVEN_REQUIRE_WINE=1, but $why"
      exit 1
    fi
    echo "skipped: $why"
    exit 77
  fi
done
zip=$dist/tirven-update-$version-windows-x86_64.zip
if [ ! -f "$zip" ]; then
  echo "skipped: no $zip (Dist.MakeDist made none)"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

held=$(unzip -Z1 "$zip" | sort)
expected=$(printf '%s\n' LICENSE README-Windows.txt tirven-update.exe)
same_list "the zip holds" "$held" "$expected" || failed=1
unzip -q "$zip" -d "$scratch/zip"
exe=$scratch/zip/tirven-update.exe
cmp "$scratch/zip/LICENSE" "$source_dir/LICENSE" || failed=1
readme=$scratch/zip/README-Windows.txt
if grep -qv $'\r$' "$readme"; then
  echo "README-Windows.txt has lines without CR LF"
  failed=1
fi
for said in "version $version" "PowerShell" "--yes" "/FORCE" "schtasks" "hatch.bak"; do
  grep -qF -- "$said" "$readme" || { echo "README-Windows.txt does not say $said"; failed=1; }
done

sections=$(x86_64-w64-mingw32-objdump -h "$exe")
if grep -qE '\.debug_' <<<"$sections"; then
  echo "tirven-update.exe is not stripped:"
  grep -E '\.debug_' <<<"$sections"
  failed=1
fi
# The version resource's strings are UTF-16.
resource=$(strings -el "$exe")
for name in FileVersion ProductVersion; do
  grep -A1 -x "$name" <<<"$resource" | tail -n 1 | grep -qx "$version" ||
    { echo "the version resource has no $name $version"; failed=1; }
done
grep -q 'the tirven-update developers' <<<"$resource" ||
  { echo "the version resource names no copyright"; failed=1; }

export WINEDEBUG=-all
shown=$(timeout 300 wine "$exe" --version 2>&1 | tr -d '\r' | head -n 1) || true
[[ "$shown" == "tirven-update $version"* ]] || { echo "wine tirven-update.exe --version: $shown"; failed=1; }
"$sample" "$scratch/windows" >/dev/null
"$sample" "$scratch/linux" >/dev/null
status=0
timeout 300 wine "$exe" --yes "$scratch/windows" >"$scratch/wine.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  echo "wine tirven-update.exe --yes ended with $status:"
  cat "$scratch/wine.log"
  failed=1
fi
"$linux" --yes "$scratch/linux" >/dev/null
diff -r "$scratch/windows" "$scratch/linux" || failed=1
[ -f "$scratch/linux/hatch.bak" ] || { echo "the Linux build converted nothing"; failed=1; }
exit $failed
