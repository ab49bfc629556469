#!/usr/bin/env bash
# Each layer's sources see only the headers of their own layer and the ones
# below it: a header of a higher layer does not compile there, one of the
# layer itself or a lower one does. Run with the C++ compiler and the build
# directory that holds layer-headers/.
set -u
compiler=$1 build=$(cd "$2" && pwd)
# From an empty directory: a quoted include looks beside its file first.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
layers=(platform textui errors update)
header_of() {
  case $1 in
    platform) echo platform/process.h ;;
    textui) echo textui/draw.h ;;
    errors) echo errors/runtime_error.h ;;
    update) echo update/program_state.h ;;
  esac
}
status=0
for ((l = 0; l < ${#layers[@]}; l++)); do
  layer=${layers[l]}
  for ((h = 0; h < ${#layers[@]}; h++)); do
    header=$(header_of "${layers[h]}")
    if printf '#include "%s"\n' "$header" |
      "$compiler" -std=c++20 -fsyntax-only -I"$build/layer-headers/$layer" -x c++ - 2>/dev/null; then
      compiles=yes
    else
      compiles=no
    fi
    if ((h <= l)); then want=yes; else want=no; fi
    if [ "$compiles" != "$want" ]; then
      echo "$layer including $header: compiles=$compiles, expected $want"
      status=1
    fi
  done
done
exit $status
