#!/usr/bin/env bash
# The layers' rules, checked on the include paths each layer's library is
# compiled with:
#   - with a layer's include path, the headers of that layer and the layers
#     below it are found, a header of a layer above is not;
#   - only platform/ includes the operating system's headers: everywhere
#     else an include in angle brackets names a C++ standard header.
#
#   include_direction.sh COMPILER SOURCE_DIR LAYER=DIR[:DIR...]...
#
# The layers come lowest first, each with the include directories of its
# library. Only the preprocessor runs, on every header of a layer at once.
set -u
compiler=$1 source=$(cd "$2" && pwd)
shift 2
# From an empty directory: a quoted include looks beside its file first.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1

layers=() paths=()
for arg; do
  layers+=("${arg%%=*}")
  paths+=("${arg#*=}")
done

# Every header of a layer, as the sources include it; the Windows-only ones
# are left out, as they may need the Windows headers.
headers_of() {
  (cd "$source" && find "$1" -name '*.h' -not -path 'platform/win32/*' | sort)
}

status=0
for ((l = 0; l < ${#layers[@]}; l++)); do
  flags=()
  IFS=: read -ra dirs <<<"${paths[l]}"
  for dir in "${dirs[@]}"; do flags+=(-I"$dir"); done
  for ((h = 0; h < ${#layers[@]}; h++)); do
    headers=$(headers_of "${layers[h]}")
    if [ -z "$headers" ]; then
      echo "no header in ${layers[h]}/"
      status=1
      continue
    fi
    if sed 's/.*/#include "&"/' <<<"$headers" |
      "$compiler" -std=c++20 -E -o /dev/null "${flags[@]}" -x c++ - 2>"$scratch/errors"; then
      found=yes
    else
      found=no
    fi
    if ((h <= l)); then want=yes; else want=no; fi
    # Not found means a header of that layer is what is missing.
    if [ "$found" = no ] && ! grep -q "${layers[h]}/[^ ]*\.h" "$scratch/errors"; then
      found="no, for another reason"
    fi
    if [ "$found" != "$want" ]; then
      echo "${layers[l]} including the headers of ${layers[h]}: found=$found, expected $want"
      [ "$found" != yes ] && head -n 5 "$scratch/errors"
      status=1
    fi
  done
done

# Above platform/, no header of the operating system: a C++ standard header's
# name has no "." and no "/".
for ((l = 1; l < ${#layers[@]}; l++)); do
  if (cd "$source" && grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<[^>]*[./][^>]*>' \
    --include='*.h' --include='*.cpp' "${layers[l]}"); then
    echo "above platform/, the lines above include a header of the operating system"
    status=1
  fi
done
exit $status
